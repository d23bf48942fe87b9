// Snapshots: damaged ones must be refused with the machine unchanged, and
// any the checks let through must run without a fault of the host. The
// first byte picks a good snapshot (of two stories, at a line, a key and
// a budget stop) and how the rest damages it: as a whole snapshot of its
// own; as bytes laid over it; or cut or extended at a point. For the last
// two the size field and the checksum are made right again, so that the
// checks behind them are reached.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "api/api.h"
#include "harness.h"

using namespace nurlo::core;

namespace {

std::string source_path(const char* path) { return std::string(NURLO_SOURCE_DIR) + "/" + path; }

nurlo::story load(const char* path) {
    std::ifstream file(source_path(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    return nurlo::story::from_bytes(bytes.data(), bytes.size());
}

// A budget on every machine: a state the checks let through may loop.
nurlo::options bounded(uint64_t budget) {
    nurlo::options o;
    o.budget = budget;
    return o;
}

struct fixture {
    nurlo::story driven = load("tests/stories/api/driven.z5");
    nurlo::story tea = load("demo/teatime.z5");
    nurlo::machine driven_machine{driven, bounded(200000)};
    nurlo::machine tea_machine{tea, bounded(200000)};
    std::vector<std::vector<uint8_t>> snapshots;  // even: driven's, odd: the demo's

    fixture() {
        nurlo::machine stopped(driven, bounded(3000));
        stopped.start();
        driven_machine.start();
        tea_machine.start();
        snapshots.push_back(driven_machine.snapshot());
        tea_machine.step("look under mat");
        snapshots.push_back(tea_machine.snapshot());
        driven_machine.step("key");
        snapshots.push_back(driven_machine.snapshot());
        tea_machine.step("save");
        snapshots.push_back(tea_machine.snapshot());
        stopped.step("loop");
        snapshots.push_back(stopped.snapshot());
        snapshots.push_back(snapshots[1]);
    }
};

void seal(std::vector<uint8_t>& s) {
    if (s.size() < 24) return;
    auto size = static_cast<uint32_t>(s.size());
    std::memcpy(s.data() + 12, &size, sizeof size);
    uint64_t sum = nurlo::detail::hash_bytes(s.data(), s.size() - 8);
    std::memcpy(s.data() + s.size() - 8, &sum, sizeof sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fixture f;
    if (size < 1) return 0;
    size_t pick = data[0] % f.snapshots.size();
    int mode = (data[0] / f.snapshots.size()) % 3;
    const uint8_t* rest = data + 1;
    size_t left = size - 1;
    std::vector<uint8_t> damaged;
    if (mode == 0) {
        damaged.assign(rest, rest + left);
    } else if (mode == 1) {
        // Pairs of a 16-bit offset and a byte to XOR there.
        damaged = f.snapshots[pick];
        for (size_t i = 0; i + 3 <= left; i += 3) {
            size_t at = (static_cast<size_t>(rest[i]) << 8 | rest[i + 1]) * 7919 % damaged.size();
            damaged[at] ^= rest[i + 2];
        }
        seal(damaged);
    } else {
        damaged = f.snapshots[pick];
        if (left >= 2) {
            size_t at = (static_cast<size_t>(rest[0]) << 8 | rest[1]) % damaged.size();
            damaged.resize(at);
            damaged.insert(damaged.end(), rest + 2, rest + left);
            damaged.resize(damaged.size() + 8);
        }
        seal(damaged);
    }
    nurlo::machine& m = pick % 2 == 0 ? f.driven_machine : f.tea_machine;
    m.restore(f.snapshots[pick]);
    std::vector<uint8_t> before = m.snapshot();
    try {
        m.restore(damaged);
    } catch (const nurlo::bad_snapshot&) {
        if (m.snapshot() != before) std::abort();  // a refused snapshot changed the machine
        return 0;
    }
    // Let through: it must run as any state does.
    try {
        if (m.state() == nurlo::waiting::line) m.step("look");
        else if (m.state() == nurlo::waiting::key) m.key(' ');
        else m.resume(200000);
    } catch (const nurlo::error&) {
    }
    return 0;
}
