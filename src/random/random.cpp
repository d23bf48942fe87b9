// The random number generator: ARCFOUR keyed from the clock or a seed, and
// a predictable counter for small seeds.
#include "random/random.h"

#include <ctime>

#include "vm/vm.h"

namespace nurlo::core {

static uint32_t clock_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// One ARCFOUR output step on the state in `machine`.
static uint8_t arcfour_step(machine_state& m) {
    m.arcfour_i = static_cast<uint8_t>(m.arcfour_i + 1);
    uint8_t si = m.arcfour_state[m.arcfour_i];
    m.arcfour_j = static_cast<uint8_t>(m.arcfour_j + si);
    uint8_t sj = m.arcfour_state[m.arcfour_j];
    m.arcfour_state[m.arcfour_i] = sj;
    m.arcfour_state[m.arcfour_j] = si;
    return m.arcfour_state[static_cast<uint8_t>(si + sj)];
}

// Seeds 1-999 keep the ARCFOUR state as it is: only the counter runs, and a
// later large seed rebuilds the state from scratch.
void random_seed(machine_state& m, uint16_t seed) {
    m.clock_seeded = seed == 0;
    m.predictable_counter = 0;
    if (seed >= 1 && seed <= 999) {
        m.predictable_range = seed;
        return;
    }
    m.predictable_range = 0;
    uint32_t key = seed == 0 ? clock_seconds() : seed;
    uint16_t key16 = static_cast<uint16_t>(key);
    for (int k = 0; k < 256; k++) m.arcfour_state[k] = static_cast<uint8_t>(k);
    m.arcfour_i = 0;
    m.arcfour_j = static_cast<uint8_t>(key);
    // The key schedule of an 8-byte key whose byte k is key16 >> k; its
    // accumulator is separate from arcfour_j.
    uint8_t j = 0;
    for (int k = 0; k < 256; k++) {
        uint8_t s = m.arcfour_state[k];
        j = static_cast<uint8_t>(j + s + (key16 >> (k % 8)));
        m.arcfour_state[k] = m.arcfour_state[j];
        m.arcfour_state[j] = s;
    }
    for (int k = 0; k < 3; k++) random_draw(m, 4);
}

// Every attempt takes three steps and drops the first byte; candidates at
// or above n are rejected, and the mask keeps that below half of them.
int random_draw(machine_state& m, int n) {
    if (m.predictable_range != 0) {
        m.predictable_counter = static_cast<uint16_t>((m.predictable_counter + 1) % m.predictable_range);
        return m.predictable_counter % n + 1;
    }
    unsigned mask = static_cast<unsigned>(n - 1);
    mask |= mask >> 1;
    mask |= mask >> 2;
    mask |= mask >> 4;
    mask |= mask >> 8;
    if (m.clock_seeded) m.arcfour_i = static_cast<uint8_t>(m.arcfour_i ^ clock_seconds());
    unsigned r;
    do {
        arcfour_step(m);
        unsigned high = arcfour_step(m);
        unsigned low = arcfour_step(m);
        r = ((high << 8) | low) & mask;
    } while (r >= static_cast<unsigned>(n));
    return static_cast<int>(r) + 1;
}

// random range -> result. A range of 0 or below (as a signed word) reseeds
// with its negation and stores 0.
void op_random(machine_state& m) {
    int16_t range = static_cast<int16_t>(m.operands[0]);
    if (range > 0) {
        store_result(m, static_cast<uint16_t>(random_draw(m, range)));
    } else {
        random_seed(m, static_cast<uint16_t>(-static_cast<int>(range)));
        store_result(m, 0);
    }
}

}  // namespace nurlo::core
