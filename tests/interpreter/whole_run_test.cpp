// Whole runs through the main loop's cases against the same runs with
// every instruction through the handler table: each story, run in this
// process from start-up to the end of the run, must leave the same
// exit status, standard output and error, memory, usage table and stack.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "interpreter/compared_stories.h"
#include "interpreter/interpreter.h"
#include "support/in_process_run.h"
#include "support/run_nurlo.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

struct whole_run {
    int status;
    std::string out;
    std::string err;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> usage;
    int stack_pointer;
    int frame_index;
};

whole_run run_whole(const std::string& story, const std::string& input, bool through_table) {
    std::string dir = make_temp_dir();
    in_process_files files;
    files.input = input;
    files.output = dir + "/out";
    files.error = dir + "/err";
    whole_run r;
    r.status = run_in_process(story, through_table, files, [] { return interpreter_loop(machine); });
    r.out = read_file(files.output);
    r.err = read_file(files.error);
    r.memory.assign(machine.story_memory, machine.story_memory + memory_size);
    r.usage.assign(machine.usage_table, machine.usage_table + sizeof machine.usage_table);
    r.stack_pointer = machine.stack_pointer;
    r.frame_index = machine.frame_index;
    return r;
}

// The story run by the nurlo binary under pipes, seeded as the runs here.
run_result run_binary(const std::string& story, const std::string& input) {
    const char* before = std::getenv("NURLO_SEED");
    std::string kept = before ? before : "";
    setenv("NURLO_SEED", "1234", 1);
    run_result r = run_nurlo({story}, read_file(input));
    if (before) setenv("NURLO_SEED", kept.c_str(), 1);
    else unsetenv("NURLO_SEED");
    return r;
}

struct whole_case {
    std::string story;  // from the source folder
    std::string input;  // standard input, from the source folder or absolute
    int status;         // how the story ends
    std::string shown;  // text its output must hold
};

void PrintTo(const whole_case& c, std::ostream* out) { *out << c.story; }

std::vector<whole_case> whole_cases() {
    std::vector<whole_case> cases;
    for (const char* story : compared_stories) cases.push_back({story, "/dev/null", 0, ""});
    // The walkthrough ends at the question after the last move: the input
    // ends there.
    cases.push_back({"demo/teatime.z5", "demo/walkthrough.txt", 1, "*** You have won ***"});
    return cases;
}

class whole_run_test : public testing::TestWithParam<whole_case> {};

TEST_P(whole_run_test, through_the_table_is_the_same_run) {
    const std::string root = NURLO_SOURCE_DIR;
    const whole_case& c = GetParam();
    std::string input = c.input[0] == '/' ? c.input : root + "/" + c.input;
    whole_run cases = run_whole(root + "/" + c.story, input, false);
    whole_run table = run_whole(root + "/" + c.story, input, true);
    // The run reached the story's own end.
    ASSERT_EQ(cases.status, c.status);
    ASSERT_GT(cases.out.size(), 1u);
    ASSERT_NE(cases.out.find(c.shown), std::string::npos);
    EXPECT_EQ(cases.status, table.status);
    EXPECT_EQ(cases.out, table.out);
    EXPECT_EQ(cases.err, table.err);
    EXPECT_TRUE(cases.memory == table.memory);
    EXPECT_TRUE(cases.usage == table.usage);
    EXPECT_EQ(cases.stack_pointer, table.stack_pointer);
    EXPECT_EQ(cases.frame_index, table.frame_index);
    // And both are the run of the binary under pipes.
    run_result binary = run_binary(root + "/" + c.story, input);
    EXPECT_EQ(cases.status, binary.status);
    EXPECT_EQ(cases.out, binary.out);
    EXPECT_EQ(cases.err, binary.err);
}

std::string case_name(const testing::TestParamInfo<whole_case>& info) {
    std::string name;
    for (char ch : info.param.story) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(stories, whole_run_test, testing::ValuesIn(whole_cases()), case_name);

}  // namespace
