// Runs nurlo's start-up and a story inside the test process, so that a test
// can look at the machine the run leaves behind. The machine's input,
// output and error streams are files for the run, so it behaves as under a
// pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>


#include "support/test_machine.h"

namespace nurlo_test {

struct in_process_files {
    std::string input = "/dev/null";
    std::string output = "/dev/null";  // created or emptied
    std::string error = "/dev/null";
};

// Starts the story at path as `nurlo path` does, then seeds the random
// generator with 1234 and, when through_table is set, switches
// breakpoints on (none is set), which sends every instruction through the
// handler table; then runs body, which gives the run's status. Returns
// the status the run ended with (start-up's, when it ended there). The machine is
// left as the run left it; the story file is closed. Throws when one of
// the files cannot be opened.
int run_in_process(const std::string& path, bool through_table, const in_process_files& files,
                   const std::function<int()>& body);

// What a run on a machine of its own left behind.
struct machine_run {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<uint8_t> memory;  // the whole story memory at the end
};

// Runs `nurlo args` on a machine made for the run and destroyed after it,
// with the input as its input and its output and errors kept in memory,
// and the random generator seeded with 1234 after start-up. Safe to call
// from several threads at once.
machine_run run_on_own_machine(const std::vector<std::string>& args, const std::string& input);

// A machine of its own, started on the story at path as `nurlo path`
// does (input, output and errors going nowhere, the generator seeded with
// 1234, every instruction through the handler table when through_table is
// set), which a test steps one instruction at a time; several can be
// stepped side by side.
struct stepped_machine {
    machine_state* m = nullptr;
    int end = -1;  // the status the run ended with, once it has ended

    stepped_machine(const std::string& path, bool through_table);
    ~stepped_machine();
    stepped_machine(const stepped_machine&) = delete;
    stepped_machine& operator=(const stepped_machine&) = delete;
    // Runs one instruction; false once the run has ended.
    bool step();
};

}  // namespace nurlo_test
