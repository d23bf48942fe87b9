// Runs the built nurlo binary on a pseudo-terminal, as a person at a
// terminal would meet it: keys are typed into the terminal and what the
// terminal shows is read back, raw and as screen rows.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nurlo_test {

struct terminal_run {
    pid_t child = -1;
    int master = -1;
    std::string output;  // every byte the terminal has received so far
    size_t seen = 0;     // where the next wait_for_output looks from
    int signal = 0;      // the signal that ended the run, after wait_for_exit
};

// The terminal a run starts on, and the locale of its environment.
struct terminal_shape {
    int rows = 25;
    int columns = 80;
    std::string locale = "C";  // LC_ALL
};

// Starts nurlo with the arguments in the directory cwd on a new terminal
// (TERM=xterm). A file named for standard input or output takes the
// terminal's place for that stream.
terminal_run start_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                               const std::string& stdin_file = "", const std::string& stdout_file = "",
                               const terminal_shape& shape = {});
// Gives the terminal a new size, as a window being resized does: the
// run gets SIGWINCH.
void resize_terminal(terminal_run& run, int rows, int columns);
// Types the keys, reading the terminal meanwhile so that a long typed
// line cannot fill both directions of the terminal. First waits (up to 20
// seconds) until the line editor has taken the terminal out of its line
// mode: keys typed before that would also be echoed by the terminal. In a
// build without line editing nurlo reads in line mode, and keys go at once.
void type_keys(terminal_run& run, const std::string& keys);
// Types the keys at once, for a run that has no line editor.
void type_keys_now(terminal_run& run, const std::string& keys);
// Reads until the output after `seen` contains text, and moves `seen`
// past it. False after timeout_seconds without it.
bool wait_for_output(terminal_run& run, const std::string& text, int timeout_seconds = 20);
// Reads to the end of the run and returns its exit status (-1 when a
// signal ended it, which run.signal then names, or it was still running
// after timeout_seconds).
int wait_for_exit(terminal_run& run, int timeout_seconds = 20);

// The rows the output leaves on a screen of that many columns, one string
// each without trailing spaces, from the first row on (nothing scrolls
// away). Knows the few controls the line editor sends for an xterm:
// carriage return, line feed, backspace, cursor moves and erasing to the
// line end. A UTF-8 letter takes one column.
std::vector<std::string> screen_rows(const std::string& output, int columns = 80);

}  // namespace nurlo_test
