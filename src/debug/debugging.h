// Debugging aids: the debugger console, breakpoints, the usage table.
//
// The console writes to standard output directly: nothing it prints goes
// through output_char, so none of it reaches the transcript, a memory
// stream or the screen line.
#pragma once

#include <cstdint>

struct machine_state;

// --- debugger.cpp: the console --------------------------------------------
// Stops the story and runs commands until "c" (which returns) or "q" (which
// ends the run). Entered from -b, from a breakpoint (pc at the start of
// the stopped instruction) and from the input line's "b".
void debugger_console(machine_state& m);
// Shows the prompt and reads one command line into machine.debugger_line;
// false at end of input. A longer line comes in pieces, the rest as the
// next line.
bool read_debugger_line(machine_state& m, const char* prompt);

// --- debugger_commands.cpp: the commands ----------------------------------
// Each takes the text after the command letter.
void debug_dump_text(machine_state& m, const char* argument);      // a
void debug_set_breakpoint(machine_state& m, const char* argument); // b
void debug_delete_breakpoint(machine_state& m, const char* argument); // d
void debug_encode(machine_state& m, const char* argument);         // e
void debug_fetch(machine_state& m, const char* argument);          // f
void debug_opcode_breakpoint(machine_state& m, const char* argument, bool set);  // h, i
void debug_jump(machine_state& m, const char* argument);           // j
void debug_list_breakpoints(machine_state& m);                   // l
void debug_system_data(machine_state& m);                        // m
void debug_output_stream(machine_state& m, const char* argument);  // o
void debug_push(machine_state& m, const char* argument);           // p
void debug_random(machine_state& m, const char* argument);         // r
void debug_store(machine_state& m, const char* argument);          // s
void debug_frame_trace(machine_state& m);                        // t
void debug_undo(machine_state& m, const char* argument);           // u
void debug_write_memory(machine_state& m, const char* argument);   // w
void debug_exit_routine(machine_state& m, const char* argument);   // x
void debug_dump_hex(machine_state& m, const char* argument);       // y
void debug_restart(machine_state& m);                            // z

// --- usage.cpp: the instruction usage table -------------------------------
// Prints ".%02X.\n" for every dispatch code that has run.
void list_usage(machine_state& m);
// Writes the 256 bytes of the table; nothing happens if the file cannot
// be created.
void write_usage_file(machine_state& m, const char* path);
