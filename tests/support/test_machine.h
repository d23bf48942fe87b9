// The machine the in-process tests work on: one for the whole test
// program, made as new again by reset_machine_state where a test starts.
#pragma once

#include "vm/machine_state.h"

using namespace nurlo::core;

extern machine_state& machine;
