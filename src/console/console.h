// Console input and output: the output streams, the screen line, line
// input, key codes and meta-commands.
#pragma once

#include <csignal>
#include <cstdint>

// The line editor's records (editline's EditLine and HistoryW).
struct editline;
struct historyW;

namespace nurlo::core {

struct machine_state;

// --- output.cpp: the output sink and the screen line ----------------------
void output_char(machine_state& m, uint8_t code);
// What the screen line shows for ZSCII 128-255 (up to four bytes, into
// out): the UTF-8 of its character where the console speaks UTF-8 ('?' for
// 155-251 without one), plain ASCII otherwise; returns the count.
int extra_character_text(machine_state& m, uint8_t code, uint8_t* out);
void flush_line(machine_state& m);
// Before a line is read: the pending text is placed as flush_line places
// it, then becomes the prompt of the line (begin_console_line).
void prompt_with_pending_text(machine_state& m);
void screen_newline(machine_state& m);
// Writes spaces until cursor_column reaches left_margin.
void write_spaces_to_margin(machine_state& m);
// Selects or deselects an output stream as output_stream does (table is
// used by stream 3). Shared with the debugger.
void select_output_stream(machine_state& m, int16_t number, uint16_t table);

// --- screen.cpp: output and screen instructions ---------------------------
void op_ignored(machine_state& m);
void op_set_font(machine_state& m);
void op_set_margins(machine_state& m);
void op_new_line(machine_state& m);
void op_print_char(machine_state& m);
void op_print_num(machine_state& m);
void op_set_window(machine_state& m);
void op_erase_window(machine_state& m);
void op_get_cursor(machine_state& m);
void op_buffer_mode(machine_state& m);
void op_output_stream(machine_state& m);
void op_sound_effect(machine_state& m);
void op_print_table(machine_state& m);

// --- terminal.cpp: standard input and output, the line editor ------------
// The line editor's state, made with the editor by open_console (the
// machine's editor; null without a terminal or without editline) and
// freed with it by close_console, the console's release hook.
struct line_editor_state {
    ::editline* editor;
    ::historyW* history;
    char prompt[1536];  // what the editor draws before the line
    // The console line so far, which the editor draws again as part of its
    // prompt; the length is -1 when it is not known.
    char shown_text[512];
    int shown_length;
    bool remember_line;         // the line being read goes into the history
    const wchar_t* typed_text;  // the rest of the editor's last line, not yet read
    int typed_left;
    bool typed_ended;  // the editor met the end of input, which then lasts
    sig_atomic_t resizes_seen;
};
// The console line has ended: what the editor draws again starts afresh.
void console_line_ended(machine_state& m);
// Learns whether standard input and output are terminals; when both are,
// sets up the line editor, takes the screen's size from the terminal
// (without -g) and speaks UTF-8 when the locale does (as -U does anywhere).
// Runs at start-up.
void open_console(machine_state& m);
// Gives the terminal back from the line editor.
void close_console(machine_state& m);
// With the line editor, keeps the text of the console line as it is
// written, so that the editor can draw it again; a byte it cannot draw the
// same way makes the line's look unknown.
void note_shown_text(machine_state& m, const uint8_t* bytes, int count);
// Starts reading a line: writes the prompt and flushes standard output.
// With the line editor, the prompt's last line, after the text already on
// the screen line, is the editor's own, drawn again on every redraw;
// remember puts the line into the history.
void begin_console_line(machine_state& m, const char* prompt, bool remember);
// The next character of standard input, or EOF at its end or on a read
// error: a byte, or a Unicode character when the console speaks UTF-8.
int console_character(machine_state& m);
// Gives back the character console_character just returned.
void console_unread_character(machine_state& m, int c);
// The next byte of standard input (the UTF-8 of each character when the
// console speaks it), or EOF.
int console_byte(machine_state& m);
// Ends the run for the signal the program's handler noted, with status
// 128 + its number: writes out the pending text, the transcript and the
// command log and gives the terminal back.
[[noreturn]] void end_by_signal(machine_state& m);
// A signal noted: SIGINT that the debugger takes (m.hooks.interrupted)
// stops the story in it, and the run goes on; any other ends the run.
void end_or_interrupt(machine_state& m);

// --- unicode.cpp: ZSCII and Unicode -----------------------------------------
// The Unicode character of ZSCII 155-251 (the story's translation table or
// the standard one), 0 for a code without one.
uint16_t zscii_to_unicode(machine_state& m, uint8_t code);
// The ZSCII code of a character: itself below 128, a code of the table, or
// '?' when it has none.
uint8_t unicode_to_zscii(machine_state& m, uint32_t character);
// The lower-case letter of ZSCII 155-251, or the code itself.
uint8_t zscii_lower_case(machine_state& m, uint8_t code);
// Writes the UTF-8 of a character (up to four bytes); returns the count.
int encode_utf8(uint32_t character, uint8_t* out);
// The character whose UTF-8 begins with the byte first, the rest taken
// from next_byte (-1 at the end); '?' for a sequence that is not UTF-8
// (a lone continuation byte, an overlong form, a surrogate, a character
// above U+10FFFF, a sequence cut short, whose cutting byte is kept in
// pushed_back_byte).
int decode_utf8(machine_state& m, int first, int (*next_byte)(machine_state&));

// --- input.cpp: line input, input replay and the input instructions ------
// Reads a line (running meta-commands); returns its key code and points
// text at the zero-terminated text that goes with it, inside line_buffer.
// Ends the run at the end of its input. A library machine given no line
// records the wait and gets -1.
int read_line(machine_state& m, const uint8_t** text);
void op_read(machine_state& m);
void op_read_char(machine_state& m);
void op_input_stream(machine_state& m);

// --- meta_commands.cpp: lines that begin with the escape character --------
// Runs the meta-command held in line_buffer (its first byte is
// escape_char). Returns the key it stands for and sets text, or returns -1
// when it is a control and the next line is wanted.
int run_meta_command(machine_state& m, const uint8_t** text);
// The status line of meta-command y.
void show_status_line(machine_state& m);
// Meta-command U: prints ".%02X.\n" for every dispatch code that has run,
// or writes the 256 bytes of the usage table to a file (nothing happens
// when it cannot be created).
void list_usage(machine_state& m);
void write_usage_file(machine_state& m, const char* path);

}  // namespace nurlo::core
