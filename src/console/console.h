// Console input and output: the output streams, the screen line, line
// input, key codes and meta-commands.
#pragma once

#include <cstdint>

// --- output.cpp: the output sink and the screen line ----------------------
void output_char(uint8_t code);
void flush_line();
void screen_newline();
// Selects or deselects an output stream as output_stream does (table is
// used by stream 3). Shared with the debugger.
void select_output_stream(int16_t number, uint16_t table);

// --- screen.cpp: output and screen instructions ---------------------------
void op_ignored();
void op_set_font();
void op_set_margins();
void op_new_line();
void op_print_char();
void op_print_num();
void op_set_window();
void op_erase_window();
void op_get_cursor();
void op_buffer_mode();
void op_output_stream();
void op_sound_effect();
void op_print_table();

// --- input.cpp: line input, input replay and the input instructions ------
// Reads a line (running meta-commands); returns its key code and points
// text at the zero-terminated text that goes with it, inside line_buffer.
// Ends the process at the end of standard input.
int read_line(const uint8_t** text);
void op_read();
void op_read_char();
void op_input_stream();

// --- meta_commands.cpp: lines that begin with the escape character --------
// Runs the meta-command held in line_buffer (its first byte is
// escape_char). Returns the key it stands for and sets text, or returns -1
// when it is a control and the next line is wanted.
int run_meta_command(const uint8_t** text);
// The status line of meta-command y.
void show_status_line();
