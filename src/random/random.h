// Random numbers: the ARCFOUR generator and its predictable mode.
#pragma once

#include <cstdint>

namespace nurlo::core {

struct machine_state;

// --- random.cpp -----------------------------------------------------------
// 0 seeds from the clock, 1-999 selects the predictable mode.
void random_seed(machine_state& m, uint16_t seed);
// n from 1 to 32767; returns 1..n.
int random_draw(machine_state& m, int n);
void op_random(machine_state& m);

}  // namespace nurlo::core
