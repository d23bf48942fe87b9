// Runs nurlo_bounded (nurlo with an instruction bound) as a child process
// for the robustness tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nurlo_robustness {

constexpr int bound_status = 3;  // nurlo_bounded's status at its bound

struct bounded_result {
    int status = -1;  // exit status, -1 when ended by a signal or the timeout
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `nurlo_bounded limit args...` in directory cwd with the input as
// standard input.
bounded_result run_bounded(unsigned long limit, const std::vector<std::string>& args, const std::string& input,
                           const std::string& cwd, int timeout_seconds = 30);

// True when the run ended as nurlo may: status 0 or 1 or the bound, with
// no sanitizer report (a sanitizer build reports a fault and exits 1).
bool ended_soundly(const bounded_result& r);

// A short description for failure messages.
std::string describe(const bounded_result& r);

}  // namespace nurlo_robustness
