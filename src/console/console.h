// Console input and output: the output streams, the screen line, line
// input, key codes and meta-commands.
#pragma once

#include <cstdint>

// --- output.cpp: the output sink and the screen line ----------------------
void output_char(uint8_t code);
void flush_line();
// Before a line is read: the pending text is placed as flush_line places
// it, then becomes the prompt of the line (begin_console_line).
void prompt_with_pending_text();
void screen_newline();
// Writes spaces until cursor_column reaches left_margin.
void write_spaces_to_margin();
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

// --- terminal.cpp: standard input and output, the line editor ------------
// Learns whether standard input and output are terminals; when both are,
// sets up the line editor. Runs at start-up.
void open_console();
// With the line editor, keeps the text of the console line as it is
// written, so that the editor can draw it again; a byte it cannot draw the
// same way makes the line's look unknown.
void note_shown_text(const uint8_t* bytes, int count);
// Starts reading a line: writes the prompt and flushes standard output.
// With the line editor, the prompt's last line, after the text already on
// the screen line, is the editor's own, drawn again on every redraw;
// remember puts the line into the history.
void begin_console_line(const char* prompt, bool remember);
// The next byte of standard input, or EOF at its end or on a read error.
int console_byte();
// Gives back the byte console_byte just returned.
void console_unread(int c);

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
