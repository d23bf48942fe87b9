// nurlo_bench_world [story [debug_file]]: the world's facts at speed:
// valid_actions candidates tried per second from the start, world_key and
// objects() in microseconds (the little world fixture by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nurlo/nurlo.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : std::string(NURLO_SOURCE_DIR) + "/tests/stories/world/world.z5";
    nurlo::options o;
    if (argc > 2) o.debug_file = argv[2];
    nurlo::machine m(nurlo::story::from_file(path), o);
    m.start();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> candidates = m.candidate_actions();  // learns the facts
    std::printf("learning: %.1f ms, %zu candidates\n", seconds_since(t0) * 1e3, candidates.size());
    std::vector<uint8_t> from = m.snapshot();
    double best = 1e9;
    size_t kept = 0;
    int repeats = std::getenv("NURLO_BENCH_ROUNDS") ? std::atoi(std::getenv("NURLO_BENCH_ROUNDS")) : 3;
    for (int round = 0; round < repeats; round++) {
        t0 = std::chrono::steady_clock::now();
        kept = m.valid_actions(from).size();
        double s = seconds_since(t0);
        if (s < best) best = s;
    }
    std::printf("valid_actions: %zu candidates in %.1f ms: %.0f candidates/s, %zu kept\n", candidates.size(), best * 1e3,
                static_cast<double>(candidates.size()) / best, kept);
    // The floor: the same lines by plain restore and step, and the story's
    // own instructions per line.
    uint64_t instructions = 0;
    t0 = std::chrono::steady_clock::now();
    for (const std::string& line : candidates) {
        m.restore(from);
        try {
            instructions += m.step(line).instructions;
        } catch (const nurlo::error&) {
        }
    }
    double plain = seconds_since(t0);
    std::printf("restore and step alone: %.0f lines/s, %.0f instructions a line (%.0f million a second)\n",
                static_cast<double>(candidates.size()) / plain, static_cast<double>(instructions) / candidates.size(),
                static_cast<double>(instructions) / plain / 1e6);
    m.restore(from);
    constexpr int rounds = 20000;
    t0 = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (int i = 0; i < rounds; i++) sum += m.world_key();
    std::printf("world_key: %.2f us\n", seconds_since(t0) * 1e6 / rounds);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) sum += m.objects().size();
    std::printf("objects(): %d entries in %.2f us\n", m.object_count(), seconds_since(t0) * 1e6 / rounds);
    return sum == 0;  // keeps the loops
}
