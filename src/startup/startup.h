// Start-up: the command line, the files it names, the header.
#pragma once

// --- startup.cpp ----------------------------------------------------------
// Runs the whole start-up and then the story; never returns.
[[noreturn]] void start_nurlo(int argc, char** argv);
// The usage text on standard output, then exit status 1.
[[noreturn]] void print_usage();
// Reads the words of the command line into option_values and story_path.
void scan_command_line(int argc, char** argv);
// Writes the interpreter's fields into the 64 header bytes.
void write_interpreter_header();
