/*
 * Runs a program on the far side of a pseudo-terminal and gathers what it prints.
 * start_on_terminal forks the run, and the functions that type or wait then drive it through the
 * master descriptor, taking in output through read_some so that it collects in run.output while
 * they work. wait_for_exit has to come last, because it reaps the child and closes the master.
 * screen_rows needs no live run: it replays gathered bytes on a model screen.
 */
#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace nurlo_test {

namespace {

// Reads what the terminal has for up to wait_ms; false once the child has
// closed its side.
bool read_some(terminal_run& run, int wait_ms) {
    pollfd fd{run.master, POLLIN, 0};
    // A timeout or an interrupted poll counts as "still open", so each caller keeps a deadline of
    // its own.
    if (poll(&fd, 1, wait_ms) <= 0) return true;
    char buffer[4096];
    ssize_t got = read(run.master, buffer, sizeof buffer);
    if (got == 0) return false;
    // Linux reports the closed far side of a pseudo-terminal as the error EIO rather than as a
    // read of 0, so an error other than these two passing ones means the end.
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    run.output.append(buffer, static_cast<size_t>(got));
    return true;
}

}  // namespace

// The child never returns from here: it becomes the program or leaves through _exit, which skips
// the exit handlers and stream buffers copied from the test process.
terminal_run start_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                               const std::string& stdin_file, const std::string& stdout_file,
                               const terminal_shape& shape) {
    terminal_run run;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(shape.rows);
    size.ws_col = static_cast<unsigned short>(shape.columns);
    run.child = forkpty(&run.master, nullptr, nullptr, &size);
    if (run.child < 0) throw std::runtime_error("forkpty failed");
    if (run.child == 0) {
        // Status 126 marks a failed setup step and 127 a failed exec. The directory changes first,
        // so relative stream file names are looked up in cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm", 1);
        setenv("LC_ALL", shape.locale.c_str(), 1);
        if (!stdin_file.empty() && !std::freopen(stdin_file.c_str(), "rb", stdin)) _exit(126);
        if (!stdout_file.empty() && !std::freopen(stdout_file.c_str(), "wb", stdout)) _exit(126);
        std::vector<char*> argv;
        std::string program = NURLO_BINARY;
        argv.push_back(program.data());
        // execv takes pointers to writable characters, so the arguments are copied. The copy must
        // not change once its pointers are in argv.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With a full input queue a write now fails with EAGAIN instead of blocking, which lets
    // type_keys_now turn to reading.
    fcntl(run.master, F_SETFL, O_NONBLOCK);
    return run;
}

void resize_terminal(terminal_run& run, int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(run.master, TIOCSWINSZ, &size);
}

void type_keys(terminal_run& run, const std::string& keys) {
#ifdef NURLO_LINE_EDITING
    // The master side reports the terminal's modes.
    time_t deadline = std::time(nullptr) + 20;
    termios modes{};
    // Each read doubles as a pause of up to 10 ms between looks at the mode. When the deadline
    // passes the keys are typed anyway.
    while (tcgetattr(run.master, &modes) == 0 && (modes.c_lflag & ICANON) && std::time(nullptr) <= deadline) {
        if (!read_some(run, 10)) break;
    }
#endif
    type_keys_now(run, keys);
}

void type_keys_now(terminal_run& run, const std::string& keys) {
    size_t written = 0;
    time_t deadline = std::time(nullptr) + 60;
    while (written < keys.size() && std::time(nullptr) <= deadline) {
        ssize_t put = write(run.master, keys.data() + written, keys.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        else if (put < 0 && errno != EAGAIN && errno != EINTR) break;
        // After progress this only drains what is ready; after a refused write it waits up to 10
        // ms for the program to catch up.
        if (!read_some(run, put > 0 ? 0 : 10)) break;
    }
}

bool wait_for_output(terminal_run& run, const std::string& text, int timeout_seconds) {
    time_t deadline = std::time(nullptr) + timeout_seconds;
    for (;;) {
        // The search comes before the read, so text gathered by an earlier call is found at once,
        // even if the child has ended.
        size_t at = run.output.find(text, run.seen);
        if (at != std::string::npos) {
            run.seen = at + text.size();
            return true;
        }
        if (std::time(nullptr) > deadline || !read_some(run, 100)) return false;
    }
}

int wait_for_exit(terminal_run& run, int timeout_seconds) {
    time_t deadline = std::time(nullptr) + timeout_seconds;
    while (std::time(nullptr) <= deadline && read_some(run, 100)) {
    }
    // Without the kill, waitpid would block on a run that hangs. Such a run gives -1, with SIGKILL
    // in run.signal.
    if (std::time(nullptr) > deadline) kill(run.child, SIGKILL);
    int status = 0;
    waitpid(run.child, &status, 0);
    close(run.master);
    run.master = -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> screen_rows(const std::string& output, int screen_columns) {
    // A cell holds a character: one byte, or the bytes of a UTF-8 letter.
    std::vector<std::vector<std::string>> rows(1);
    size_t row = 0;
    int column = 0;
    bool wrap_pending = false;  // the last column was just written
    // Wrapping is put off as on an xterm: with 80 columns the 80th character leaves the column at
    // 79, and only the next character moves to column 0 of the row below.
    auto put = [&](char c) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
            // A continuation byte belongs to the character just written.
            int last = wrap_pending ? column : column - 1;
            if (last >= 0 && static_cast<size_t>(last) < rows[row].size()) rows[row][static_cast<size_t>(last)] += c;
            return;
        }
        if (wrap_pending) {
            row++;
            column = 0;
            wrap_pending = false;
        }
        if (rows.size() <= row) rows.resize(row + 1);
        std::vector<std::string>& line = rows[row];
        if (line.size() <= static_cast<size_t>(column)) line.resize(static_cast<size_t>(column) + 1, " ");
        line[static_cast<size_t>(column)] = std::string(1, c);
        if (column == screen_columns - 1) wrap_pending = true;
        else column++;
    };
    for (size_t i = 0; i < output.size(); i++) {
        char c = output[i];
        if (c == '\r') {
            column = 0;
            wrap_pending = false;
        } else if (c == '\n') {
            // A line feed keeps the column; only a carriage return goes back to 0.
            row++;
            wrap_pending = false;
        } else if (c == '\b') {
            if (column > 0 && !wrap_pending) column--;
            wrap_pending = false;
        } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            // A control sequence: parameters, then the final letter.
            size_t end = i + 2;
            while (end < output.size() && !(output[end] >= '@' && output[end] <= '~')) end++;
            if (end >= output.size()) break;
            std::string parameters = output.substr(i + 2, end - i - 2);
            // atoi stops at the first semicolon, so "12;5" gives 12. A missing or zero count means
            // 1.
            int n = parameters.empty() || parameters[0] == '?' ? 1 : std::atoi(parameters.c_str());
            if (n < 1) n = 1;
            wrap_pending = false;
            switch (output[end]) {
            case 'A': row = row >= static_cast<size_t>(n) ? row - n : 0; break;
            case 'B': row += static_cast<size_t>(n); break;
            case 'C': column = std::min(column + n, screen_columns - 1); break;
            case 'D': column = std::max(column - n, 0); break;
            // This control counts columns from 1, the model from 0.
            case 'G': column = std::min(n - 1, screen_columns - 1); break;
            case 'K':
                if (row < rows.size() && rows[row].size() > static_cast<size_t>(column)) rows[row].resize(column);
                break;
            default: break;  // modes, colours: no effect on the text
            }
            i = end;
        } else if (c == '\x1b') {
            i++;  // a two-byte escape, such as the keypad mode
        } else if (static_cast<unsigned char>(c) >= 32) {
            put(c);
        }
        // Cursor moves can pass the last row, so the list grows here, and rows[row] exists
        // whenever the next byte is handled.
        if (rows.size() <= row) rows.resize(row + 1);
    }
    std::vector<std::string> text;
    for (std::vector<std::string>& line : rows) {
        while (!line.empty() && line.back() == " ") line.pop_back();
        std::string joined;
        for (const std::string& cell : line) joined += cell;
        text.push_back(joined);
    }
    return text;
}

}  // namespace nurlo_test
