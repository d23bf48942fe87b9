// The interpreter: the instruction list and the main loop. It sits above
// every other subsystem, since it dispatches to the handlers of all of them.
#pragma once

// --- loop.cpp: the handler table and the main loop -------------------------
// Fills the 256-entry handler table for the story's version.
void build_handler_table();
// Executes one instruction at pc.
void execute_instruction();
// Executes the story until the process ends.
[[noreturn]] void interpreter_loop();
void op_invalid();
void op_quit();
