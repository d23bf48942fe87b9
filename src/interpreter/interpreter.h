// The interpreter: the instruction list and the main loop. It sits above
// every other subsystem, since it dispatches to the handlers of all of them.
#pragma once

#include <cstdint>

namespace nurlo::core {

struct machine_state;

// --- loop.cpp: the handler table and the main loop -------------------------
// A new machine with its cache of decoded code, or null when there is no
// memory for it. Its memory comes zeroed from the system, so a page is
// touched only when the machine uses it.
machine_state* make_machine();
// Closes what the machine has open and gives its memory back.
void destroy_machine(machine_state* m);
// Fills the 256-entry handler table for the story's version.
void build_handler_table(machine_state& m);
// Executes one instruction at pc.
void execute_instruction(machine_state& m);
// Executes the story until the run ends (by unwinding to its boundary).
[[noreturn]] void interpreter_loop(machine_state& m);
// Runs the main loop for at most this many instructions, or until the
// run ends; only a build with NURLO_STEP_LIMIT (the fuzz harnesses) stops
// at the bound.
void run_steps(machine_state& m, uint64_t steps);
// Runs the main loop for at most budget instructions in any build, by a
// loop of its own that counts down steps_left; returns when they are
// spent (steps_left is then 0), and otherwise ends as any run does.
void run_budgeted(machine_state& m, uint64_t budget);
// With the profile (-P): adds the times each decoded instruction ran to
// the profile's counts by address.
void fold_profile_hits(machine_state& m);
void op_invalid(machine_state& m);
void op_quit(machine_state& m);

}  // namespace nurlo::core
