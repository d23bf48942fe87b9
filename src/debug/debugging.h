// Debugging aids: the debugger console, breakpoints, the usage table.
#pragma once

#include <cstdint>

// --- debugger.cpp: the console --------------------------------------------
void debugger_console();

// --- usage.cpp: the instruction usage table -------------------------------
// Prints ".%02X.\n" for every dispatch code that has run.
void list_usage();
// Writes the 256 bytes of the table; nothing happens if the file cannot
// be created.
void write_usage_file(const char* path);
