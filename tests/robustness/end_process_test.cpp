// Every end of a run goes through end_process, so that a harness that sets
// end_process_hook keeps control: the meta-command q and the debugger's q
// once called exit directly, which ended a fuzzing process at the first
// input holding them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo_test;

namespace {

constexpr int hook_base = 100;  // the child's status: hook_base + nurlo's status
constexpr int no_end = 99;      // the instruction bound came first

// Runs nurlo in a child process of this test with the hook set; gives the
// child's exit status.
int status_through_hook(const std::vector<std::string>& args, const std::string& input) {
    std::string dir = make_temp_dir();
    write_file(dir + "/stdin", input);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (!std::freopen((dir + "/stdin").c_str(), "rb", stdin) || !std::freopen("/dev/null", "wb", stdout) ||
            !std::freopen("/dev/null", "wb", stderr)) {
            _exit(2);
        }
        end_process_hook = [](int status) { _exit(hook_base + status); };
        std::vector<std::string> words = {"nurlo"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        reset_machine_state(machine);
        prepare_story(machine, static_cast<int>(words.size()), argv.data());
        for (int i = 0; i < 100000; i++) execute_instruction(machine);
        _exit(no_end);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(robustness_end_process, every_end_of_a_run_reaches_the_hook) {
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
        EXPECT_EQ(status_through_hook(c.args, c.input), hook_base + c.status) << c.what;
    }
}

}  // namespace
