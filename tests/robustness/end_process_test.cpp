// Every end of a run comes back to its caller with the run's status: the
// meta-command q and the debugger's q once called exit directly, which
// ended a fuzzing process at the first input holding them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "support/test_machine.h"
#include "vm/vm.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

// Runs nurlo in this process on the test machine, its input the text and
// its output thrown away; gives the status the run returned.
int status_of_run(const std::vector<std::string>& args, const std::string& input) {
    std::string dir = make_temp_dir();
    write_file(dir + "/stdin", input);
    reset_machine_state(machine);
    machine.in = std::fopen((dir + "/stdin").c_str(), "rb");
    machine.out = std::fopen("/dev/null", "wb");
    machine.err = std::fopen("/dev/null", "wb");
    std::vector<std::string> words = {"nurlo"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = run_nurlo(machine, static_cast<int>(words.size()), argv.data());
    for (FILE* file : {machine.in, machine.out, machine.err}) std::fclose(file);
    reset_machine_state(machine);
    return status;
}

TEST(robustness_end_process, every_end_of_a_run_returns_its_status) {
    const std::string story = std::string(NURLO_SOURCE_DIR) + "/tests/stories/input/input.z5";
    struct end_case {
        const char* what;
        std::vector<std::string> args;
        const char* input;
        int status;
    };
    const end_case cases[] = {
        {"meta-command q", {"-e", "\\", story}, "\\q\n", 0},
        {"debugger q", {"-b", story}, "q\n", 0},
        {"debugger q after the meta-command b", {"-e", "\\", story}, "\\b\nq\n", 0},
        {"end of input", {story}, "", 1},
        {"missing story", {"no-such-story.z5"}, "", 1},
    };
    for (const end_case& c : cases) {
        EXPECT_EQ(status_of_run(c.args, c.input), c.status) << c.what;
    }
}

}  // namespace
