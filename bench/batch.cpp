// nurlo_bench_batch [steps] [story]: steps per second of N machines (1, 2,
// 4, 8) on N threads, as one batch and as one machine per thread of the
// caller's own, on the light command list ("look" and "inventory" in turn,
// the demo story by default); then the cost of a new machine and of
// copy().
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "nurlo/nurlo.h"

namespace {

const std::string demo = std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5";
const std::string light[] = {"look", "inventory"};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns steps per second summed over the machines: n = 4 and 50000 steps in 2 s give 4 * 50000 /
// 2 = 100000. The batch is built and started before the clock, so neither is timed.
double batch_rate(const nurlo::story& s, std::size_t n, int steps) {
    nurlo::batch b(s, n, {}, static_cast<unsigned>(n));
    b.start();
    // One line per machine in each inner vector, made ahead so that the timed loop builds no
    // strings; i & 1 picks "look" on even steps and "inventory" on odd ones.
    std::vector<std::vector<std::string>> lines{std::vector<std::string>(n, light[0]),
                                                std::vector<std::string>(n, light[1])};
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; i++) b.step(lines[i & 1]);
    return static_cast<double>(n) * steps / seconds_since(start);
}

double thread_rate(const nurlo::story& s, std::size_t n, int steps) {
    std::vector<nurlo::machine> machines;
    // All machines exist before the first thread starts: growing the vector later could move them
    // and break the references the threads hold.
    for (std::size_t i = 0; i < n; i++) {
        machines.emplace_back(s);
        machines.back().start();
    }
    // Unlike the machines' setup, creating and joining the threads counts in the time.
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& m : machines) {
        threads.emplace_back([&m, steps] {
            for (int i = 0; i < steps; i++) m.step(light[i & 1]);
        });
    }
    // The join must come before the clock is read and before the machines go out of scope.
    for (auto& t : threads) t.join();
    return static_cast<double>(n) * steps / seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    int steps = argc > 1 ? std::atoi(argv[1]) : 50000;
    nurlo::story s = nurlo::story::from_file(argc > 2 ? argv[2] : demo);
    std::printf("%d steps a machine, %u cores\n", steps, std::thread::hardware_concurrency());
    // The one-machine rates are measured once and reused in the first row, so its ratios are
    // exactly 1.
    double one = batch_rate(s, 1, steps);
    double one_thread = thread_rate(s, 1, steps);
    std::printf("machines  batch/s     x one    threads/s   x one\n");
    for (std::size_t n : {1, 2, 4, 8}) {
        double b = n == 1 ? one : batch_rate(s, n, steps);
        double t = n == 1 ? one_thread : thread_rate(s, n, steps);
        std::printf("%8zu  %9.0f  %6.2f  %10.0f  %6.2f\n", n, b, b / one, t, t / one_thread);
    }
    constexpr int count = 2000;
    auto start = std::chrono::steady_clock::now();
    // Each machine dies at the end of its iteration, so the figure includes destruction.
    for (int i = 0; i < count; i++) nurlo::machine m(s);
    double made = seconds_since(start) / count * 1e6;
    nurlo::machine m(s);
    m.start();
    // Copies are taken of a machine already in play, not of a new one.
    m.step("look");
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) nurlo::machine twin = m.copy();
    double copied = seconds_since(start) / count * 1e6;
    std::printf("new machine %.1f us, copy() %.1f us\n", made, copied);
}
