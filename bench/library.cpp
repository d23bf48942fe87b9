// nurlo_bench_library [steps]: the library against the nurlo program on a
// light command list ("look" and "inventory" in turn on the demo story):
// steps per second in-process, through a pipe in lockstep (write a line,
// wait for the prompt) and as one stream; restore alone, restore plus step
// and try_actions per candidate; resident memory per machine; snapshot size.
//
// nurlo_bench_library steps STORY COUNT [LINE...]: COUNT steps of the lines
// in turn on STORY, and nothing else: instructions a step and steps per
// second. Under callgrind (--instr-atstart=no) only the steps are counted
// (bench/library.sh).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "nurlo/nurlo.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

// Times one list of commands through several routes to the same interpreter and prints the rates
// side by side. The in-process timings share one machine and one snapshot taken just after its
// start. The pipe timings fork the program, feed it either a line at a time or from a temporary
// file, and read its output back. Memory is measured last, as the growth in resident size while a
// vector of started machines stays alive.
const std::string demo = std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5";
const char* const light[] = {"look", "inventory"};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Linux only: takes the number after the six characters of "VmRSS:", or gives -1 if the file or
// line is absent.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// nurlo on the demo with pipes for its standard input and output.
struct child {
    pid_t pid;
    // `to` is -1 when the child reads from a file instead of a pipe.
    int to, from;
};

// A negative input_fd asks for a new input pipe. The caller must close the returned descriptors
// and wait for the pid.
child start_nurlo(const char* binary, int input_fd) {
    int in[2], out[2];
    if (input_fd < 0 && pipe(in) != 0) std::exit(1);
    if (pipe(out) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input_fd >= 0 ? input_fd : in[0], 0);
        dup2(out[1], 1);
        // Only the parent may hold the write end: the child's input ends when it closes it.
        if (input_fd < 0) close(in[1]);
        close(out[0]);
        setenv("NURLO_SEED", "1234", 1);
        execl(binary, binary, demo.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // While the parent held this write end, reading the output would never reach end of file.
    close(out[1]);
    if (input_fd < 0) close(in[0]);
    return {pid, input_fd < 0 ? in[1] : -1, out[0]};
}

// Reads until the output so far ends with the prompt.
bool read_to_prompt(int fd) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        if (buffer[got - 1] == '>') return true;
    }
}

double lockstep_rate(const char* binary, int steps) {
    child c = start_nurlo(binary, -1);
    // Takes the opening text before the clock starts, so start-up is not timed and each later read
    // pairs with its own command.
    read_to_prompt(c.from);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; i++) {
        std::string line = std::string(light[i % 2]) + "\n";
        if (write(c.to, line.data(), line.size()) < 0) std::exit(1);
        read_to_prompt(c.from);
    }
    double t = seconds_since(start);
    // The child sees end of input only after this close, so it must come before waitpid.
    close(c.to);
    close(c.from);
    waitpid(c.pid, nullptr, 0);
    return steps / t;
}

double stream_rate(const char* binary, int steps) {
    char name[] = "/tmp/nurlo-bench-XXXXXX";
    int fd = mkstemp(name);
    std::string input;
    for (int i = 0; i < steps; i++) input += std::string(light[i % 2]) + "\n";
    if (write(fd, input.data(), input.size()) < 0) std::exit(1);
    // The child inherits this descriptor's file offset; without the rewind it would start at the
    // end and read nothing.
    lseek(fd, 0, SEEK_SET);
    // Unlike the lockstep timing, this one includes the child's start-up and exit.
    auto start = std::chrono::steady_clock::now();
    child c = start_nurlo(binary, fd);
    char buffer[65536];
    // Draining keeps the child from blocking on a full pipe; the loop ends once the write end is
    // closed.
    while (read(c.from, buffer, sizeof buffer) > 0) {
    }
    waitpid(c.pid, nullptr, 0);
    double t = seconds_since(start);
    close(fd);
    close(c.from);
    unlink(name);
    return steps / t;
}

int steps_only(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: nurlo_bench_library steps STORY COUNT [LINE...]\n", stderr);
        return 2;
    }
    std::vector<std::string> lines(argv + 4, argv + argc);
    if (lines.empty()) lines = {"look", "inventory"};
    int steps = std::atoi(argv[3]);
    nurlo::machine m(nurlo::story::from_file(argv[2]), {});
    m.start();
    uint64_t instructions = 0;
    auto start = std::chrono::steady_clock::now();
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < steps; i++) instructions += m.step(lines[static_cast<size_t>(i) % lines.size()]).instructions;
    CALLGRIND_STOP_INSTRUMENTATION;
    double t = seconds_since(start);
    std::printf("%d steps, %.1f Z-instructions a step, %.0f steps/s\n", steps,
                static_cast<double>(instructions) / steps, steps / t);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "steps") return steps_only(argc, argv);
    int steps = argc > 1 ? std::atoi(argv[1]) : 20000;
    const char* binary = argc > 2 ? argv[2] : NURLO_BINARY;
    nurlo::story tea = nurlo::story::from_file(demo);

    nurlo::machine m(tea, {});
    m.start();
    std::vector<uint8_t> saved = m.snapshot();
    auto start = std::chrono::steady_clock::now();
    uint64_t instructions = 0;
    for (int i = 0; i < steps; i++) instructions += m.step(light[i % 2]).instructions;
    double in_process = steps / seconds_since(start);

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; i++) m.restore(saved);
    double restore = steps / seconds_since(start);

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; i++) {
        m.restore(saved);
        m.step(light[i % 2]);
    }
    double restore_step = steps / seconds_since(start);

    start = std::chrono::steady_clock::now();
    int candidates = 0;
    for (int i = 0; i < steps / 3; i++) candidates += static_cast<int>(m.try_actions(saved, {"look", "inventory", "north"}).size());
    double per_candidate = candidates / seconds_since(start);

    double streamed = stream_rate(binary, steps);
    double lockstep = lockstep_rate(binary, steps / 4);

    const int machine_count = 1000;
    long before = resident_kib();
    std::vector<nurlo::machine> machines;
    machines.reserve(machine_count);
    for (int i = 0; i < machine_count; i++) {
        machines.emplace_back(tea);
        machines.back().start();
        machines.back().step("look");
    }
    long per_machine = (resident_kib() - before) / machine_count;

    std::printf("light list (look, inventory) on the demo, %d steps, %.0f instructions a step\n", steps,
                static_cast<double>(instructions) / steps);
    std::printf("  in-process step           %10.0f /s  (%.0f%% of the stream, %.1fx lockstep)\n", in_process,
                100 * in_process / streamed, in_process / lockstep);
    std::printf("  nurlo through a pipe, lockstep %7.0f /s\n", lockstep);
    std::printf("  nurlo as a whole stream   %10.0f /s\n", streamed);
    std::printf("  restore                   %10.0f /s  (%.2f us)\n", restore, 1e6 / restore);
    std::printf("  restore + step            %10.0f /s  (%.0f%% of step)\n", restore_step, 100 * restore_step / in_process);
    std::printf("  try_actions               %10.0f candidates/s\n", per_candidate);
    std::printf("  resident memory           %10ld KiB a machine (started, one step)\n", per_machine);
    std::printf("  snapshot                  %10zu bytes\n", saved.size());
    return 0;
}
