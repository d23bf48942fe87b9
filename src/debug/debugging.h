// Debugging aids: the debugger console, breakpoints, the usage table.
//
// The console writes to standard output directly: nothing it prints goes
// through output_char, so none of it reaches the transcript, a memory
// stream or the screen line.
#pragma once

#include <cstdint>

// --- debugger.cpp: the console --------------------------------------------
// Stops the story and runs commands until "c" (which returns) or "q" (which
// ends the process). Entered from -b, from a breakpoint (pc at the start of
// the stopped instruction) and from the input line's "b".
void debugger_console();
// Shows the prompt and reads one command line into machine.debugger_line;
// false at end of input. A longer line comes in pieces, the rest as the
// next line.
bool read_debugger_line(const char* prompt);

// --- debugger_commands.cpp: the commands ----------------------------------
// Each takes the text after the command letter.
void debug_dump_text(const char* argument);      // a
void debug_set_breakpoint(const char* argument); // b
void debug_delete_breakpoint(const char* argument); // d
void debug_encode(const char* argument);         // e
void debug_fetch(const char* argument);          // f
void debug_opcode_breakpoint(const char* argument, bool set);  // h, i
void debug_jump(const char* argument);           // j
void debug_list_breakpoints();                   // l
void debug_system_data();                        // m
void debug_output_stream(const char* argument);  // o
void debug_push(const char* argument);           // p
void debug_random(const char* argument);         // r
void debug_store(const char* argument);          // s
void debug_frame_trace();                        // t
void debug_undo(const char* argument);           // u
void debug_write_memory(const char* argument);   // w
void debug_exit_routine(const char* argument);   // x
void debug_dump_hex(const char* argument);       // y
void debug_restart();                            // z

// --- usage.cpp: the instruction usage table -------------------------------
// Prints ".%02X.\n" for every dispatch code that has run.
void list_usage();
// Writes the 256 bytes of the table; nothing happens if the file cannot
// be created.
void write_usage_file(const char* path);
