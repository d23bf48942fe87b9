// Many machines in one process: each has its own state, streams and
// files, so that machines run side by side on threads, and one run leaves
// nothing behind for the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/interpreter.h"
#include "support/in_process_run.h"
#include "support/run_nurlo.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

struct job {
    std::vector<std::string> args;
    std::string input;
};

// The arguments and input of an end-to-end case.
job case_job(const std::string& name) {
    std::string dir = std::string(NURLO_SOURCE_DIR) + "/tests/e2e/cases/" + name;
    job j;
    std::istringstream args(read_file(dir + "/args"));
    for (std::string arg; std::getline(args, arg);) {
        if (arg.rfind("$SRC", 0) == 0) arg = NURLO_SOURCE_DIR + arg.substr(4);
        j.args.push_back(arg);
    }
    if (file_exists(dir + "/stdin")) j.input = read_file(dir + "/stdin");
    return j;
}

void expect_same(const machine_run& got, const machine_run& alone, const std::string& what) {
    EXPECT_EQ(got.status, alone.status) << what;
    EXPECT_EQ(got.out, alone.out) << what;
    EXPECT_EQ(got.err, alone.err) << what;
    EXPECT_TRUE(got.memory == alone.memory) << what << ": story memory differs";
}

// Eight machines on eight threads at once, three of them on the same
// story, each give what the same run gives alone.
TEST(machines, eight_threads_run_as_each_run_alone) {
    const std::vector<std::string> names = {
        "demo_walkthrough", "demo_walkthrough", "demo_walkthrough", "core_arith_v5",
        "objects_tree_v8",  "text_story_v5",    "input_story_v5_keys", "input_accents_utf8",
    };
    std::vector<job> jobs;
    std::vector<machine_run> alone;
    for (const std::string& name : names) {
        jobs.push_back(case_job(name));
        alone.push_back(run_on_own_machine(jobs.back().args, jobs.back().input));
        ASSERT_FALSE(alone.back().out.empty()) << name;
    }
    for (int round = 0; round < 3; round++) {
        std::vector<machine_run> together(jobs.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < jobs.size(); i++) {
            threads.emplace_back([&, i] { together[i] = run_on_own_machine(jobs[i].args, jobs[i].input); });
        }
        for (std::thread& t : threads) t.join();
        for (size_t i = 0; i < jobs.size(); i++) expect_same(together[i], alone[i], names[i]);
    }
}

// The same story run twice, with another run between, gives the same run
// both times: nothing of a run stays behind in the process.
TEST(machines, a_run_leaves_nothing_for_the_next) {
    job demo = case_job("demo_walkthrough");
    job trace = case_job("objects_trace_v5");
    machine_run first = run_on_own_machine(demo.args, demo.input);
    machine_run between = run_on_own_machine(trace.args, trace.input);
    machine_run again = run_on_own_machine(demo.args, demo.input);
    EXPECT_FALSE(between.err.empty());
    expect_same(again, first, "demo after another story");
}

size_t open_descriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count++;
    return count;
}

// Ten thousand machines made and destroyed, every thousandth after a run
// with a transcript, a command log and an auxiliary file open: no file
// stays open (and the sanitizer build's leak check finds no memory kept).
TEST(machines, ten_thousand_machines_come_and_go) {
    size_t before = open_descriptors();
    std::string dir = make_temp_dir();
    job demo = case_job("demo_walkthrough");
    std::vector<std::string> args = {"-s", dir + "/t", "-o", dir + "/o", "-a", dir + "/a"};
    args.insert(args.end(), demo.args.begin(), demo.args.end());
    for (int i = 0; i < 10000; i++) {
        if (i % 1000 == 0) {
            EXPECT_EQ(run_on_own_machine(args, demo.input).status, 0);
        } else {
            machine_state* m = make_machine();
            ASSERT_NE(m, nullptr);
            destroy_machine(m);
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
