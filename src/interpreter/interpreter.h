// The interpreter: the instruction list and the main loop. It sits above
// every other subsystem, since it dispatches to the handlers of all of them.
#pragma once

#include <cstdint>

namespace nurlo::core {

struct machine_state;
enum class run_stop : uint8_t;

// --- loop.cpp: the handler table and the main loop -------------------------
// A new machine with its cache of decoded code, or null when there is no
// memory for it. Its memory comes zeroed from the system, so a page is
// touched only when the machine uses it.
machine_state* make_machine();
// Closes what the machine has open and gives its memory back.
void destroy_machine(machine_state* m);
// Closes what the machine has open and makes it as new for another machine
// of the same story, its pages kept (renew_machine_state); where it cannot,
// destroys it and gives false.
bool recycle_machine(machine_state* m);
// Fills the 256-entry handler table for the story's version.
void build_handler_table(machine_state& m);
// The ways into the main loop. Each runs to a stop and returns it: the
// pending stop a handler recorded (a wait, the end of the story, a fault,
// whose record is in m.fault), or none at a bound of steps; an end deep
// inside a procedure unwinds to here. Each begins with no stop pending.
// Executes one instruction at pc.
run_stop execute_instruction(machine_state& m);
// Executes the story until it ends; returns its exit status.
int interpreter_loop(machine_state& m);
// Runs the main loop for at most this many instructions, or until the
// run stops; only a build with NURLO_STEP_LIMIT (the fuzz harnesses) stops
// at the bound.
run_stop run_steps(machine_state& m, uint64_t steps);
// Runs the main loop for at most budget instructions in any build, by a
// loop of its own that counts down steps_left (0 when they are spent).
// With resume_input, the waiting input instruction (m.dispatch_code, its
// operands in the record) runs again first.
run_stop run_budgeted(machine_state& m, uint64_t budget, bool resume_input);
// Ends the run with the fault out_of_memory ("*** Not enough memory for
// the call", recorded, not written): the library's answer to an
// allocation that failed during a call.
void note_out_of_memory(machine_state& m);
// With the profile (-P): adds the times each decoded instruction ran to
// the profile's counts by address.
void fold_profile_hits(machine_state& m);
// The checking mode of the veneer routines' native forms (veneer.cpp),
// where a test sets m.veneer_check: the calls checked by kind (decoding.h's
// veneer_kind), how many the bytecode answered otherwise, and the first.
struct veneer_check_record {
    uint64_t checked[8];
    uint64_t differences;
    char first_difference[256];
};
void op_invalid(machine_state& m);
void op_quit(machine_state& m);

}  // namespace nurlo::core
