/*
 * Starts the bounded interpreter in a child process and judges how it ended. run_bounded feeds the
 * input through a file, sends both output streams to files and polls the child until it ends or
 * the deadline passes. The result it fills in can then go to ended_soundly for a verdict and to
 * describe for a failure message. The files have fixed names in cwd, so two runs at the same time
 * need separate directories.
 */
#include "robustness/bounded_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/run_nurlo.h"

namespace nurlo_robustness {

bounded_result run_bounded(unsigned long limit, const std::vector<std::string>& args, const std::string& input,
                           const std::string& cwd, int timeout_seconds) {
    const std::string in_path = cwd + "/.stdin", out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
    nurlo_test::write_file(in_path, input);
    std::vector<std::string> words = {NURLO_BOUNDED_BINARY, std::to_string(limit)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into words, which must not change before execv.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // _exit leaves the stdio buffers copied from the parent unflushed, so the parent's pending
        // text is not written twice.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    bounded_result r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Waits until the killed child is gone, so that no zombie stays behind and its output
            // has ended before the files are read.
            waitpid(child, &status, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!r.timed_out) {
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    }
    r.out = nurlo_test::read_file(out_path);
    r.err = nurlo_test::read_file(err_path);
    return r;
}

bool ended_soundly(const bounded_result& r) {
    if (r.timed_out || r.signal != 0) return false;
    if (r.status != 0 && r.status != 1 && r.status != bound_status) return false;
    // A sanitizer can report an error and let the run go on to a normal status, so the text is
    // searched too.
    return r.err.find("Sanitizer") == std::string::npos && r.err.find("runtime error") == std::string::npos;
}

std::string describe(const bounded_result& r) {
    std::string d = r.timed_out ? "timed out" : r.signal ? "signal " + std::to_string(r.signal)
                                                       : "status " + std::to_string(r.status);
    std::string tail = r.err.size() > 600 ? r.err.substr(0, 600) : r.err;
    return d + "; stderr: " + tail;
}

}  // namespace nurlo_robustness
