// Standard input and output as the console. Every line is read through
// here, byte by byte, so that the rules for what a line is stay with its
// reader. When standard input and output are both terminals the bytes come
// from the line editor (editline, when the build found it), which gives the
// player history and editing keys; elsewhere they come straight from
// standard input, and no editor call or escape sequence is made.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "vm/vm.h"

#ifdef NURLO_LINE_EDITING
#include <histedit.h>

#include <cerrno>

namespace {

constexpr int history_size = 500;

char* editor_prompt(EditLine*) { return machine.console_prompt; }

// The editor gets each byte as the character of the same number, whatever
// the locale, so that every byte typed reaches the line as it would
// through a pipe (bytes from 128 on are shown as escapes while typed).
int read_typed_byte(EditLine*, wchar_t* c) {
    unsigned char byte;
    ssize_t got;
    while ((got = read(fileno(stdin), &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got == 1) *c = byte;
    return static_cast<int>(got);
}

void open_line_editor() {
    HistoryW* lines = history_winit();
    EditLine* editor = el_init("nurlo", stdin, stdout, stderr);
    if (!lines || !editor) {
        // Then lines are read as they are without a terminal.
        if (editor) el_end(editor);
        if (lines) history_wend(lines);
        return;
    }
    HistEventW event;
    history_w(lines, &event, H_SETSIZE, history_size);
    history_w(lines, &event, H_SETUNIQUE, 1);
    el_set(editor, EL_EDITOR, "emacs");
    // The terminal is put back before a signal (Ctrl-C) ends the process.
    el_set(editor, EL_SIGNAL, 1);
    el_set(editor, EL_PROMPT, editor_prompt);
    el_set(editor, EL_GETCFN, read_typed_byte);
    el_wset(editor, EL_HIST, history_w, lines);
    // A tab and the bytes from 128 on (which the editor takes for meta
    // keys) are characters of the line, as they are in a pipe.
    el_set(editor, EL_BIND, "^I", "ed-insert", nullptr);
    for (wchar_t key[2] = {128, 0}; key[0] < 256; key[0]++) el_wset(editor, EL_BIND, key, L"ed-insert", nullptr);
    machine.line_editor = editor;
    machine.line_history = lines;
}

// Asks the editor for the next line. False at the end of input (Ctrl-D on
// an empty line) or a read error, and at every call after that.
bool fetch_typed_line() {
    machine_state& m = machine;
    if (m.typed_ended) return false;
    int count = 0;
    const wchar_t* line = el_wgets(m.line_editor, &count);
    if (!line || count <= 0) {
        m.typed_ended = true;
        m.shown_length = -1;  // the cursor stays after the prompt
        return false;
    }
    // Enter has taken the cursor to a new line.
    m.shown_length = 0;
    // The history keeps the line with its newline, which a recall drops.
    if (m.remember_line && line[0] != L'\n') {
        HistEventW event;
        history_w(m.line_history, &event, H_ENTER, line);
    }
    m.typed_text = line;
    m.typed_left = count;
    return true;
}

}  // namespace
#endif

namespace {

// How much of the console line the terminal's last row shows: the editor
// starts drawing at the first column, so that part is drawn again, over
// itself, in front of the prompt. A row just filled shows nothing yet.
int shown_on_last_row() {
    machine_state& m = machine;
    if (m.shown_length <= 0) return 0;
    winsize size{};
    int columns = ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    return m.shown_length % columns;
}

}  // namespace

void open_console() {
    machine_state& m = machine;
    // The streams' own descriptors: a harness may have replaced them.
    m.stdout_terminal = isatty(fileno(stdout)) == 1;
    m.interactive = m.stdout_terminal && isatty(fileno(stdin)) == 1;
#ifdef NURLO_LINE_EDITING
    if (m.interactive && !m.line_editor) open_line_editor();
#endif
}

void note_shown_text(const uint8_t* bytes, int count) {
    machine_state& m = machine;
    if (!m.line_editor || m.shown_length < 0) return;
    for (int i = 0; i < count; i++) {
        // A control byte or a very long line: its look is not known.
        if (bytes[i] < 32 || bytes[i] > 126 || m.shown_length == static_cast<int>(sizeof m.shown_text)) {
            m.shown_length = -1;
            return;
        }
        m.shown_text[m.shown_length++] = static_cast<char>(bytes[i]);
    }
}

void begin_console_line(const char* prompt, bool remember) {
    machine_state& m = machine;
    // With the rest of a long typed line still to read, or after the end
    // of input, the editor is not asked, so the prompt is plain text then.
    if (!m.line_editor || m.typed_left > 0 || m.typed_ended) {
        std::fputs(prompt, stdout);
        m.shown_length = -1;
        std::fflush(stdout);
        return;
    }
    // Lines of the prompt before its last are written as they are.
    if (const char* newline = std::strrchr(prompt, '\n')) {
        std::fwrite(prompt, 1, static_cast<size_t>(newline + 1 - prompt), stdout);
        m.shown_length = 0;
        prompt = newline + 1;
    }
    int shown = shown_on_last_row();
    if (shown > 0) std::fputc('\r', stdout);
    std::snprintf(m.console_prompt, sizeof m.console_prompt, "%.*s%s", shown,
                  m.shown_text + m.shown_length - shown, prompt);
    m.remember_line = remember;
    std::fflush(stdout);
}

int console_byte() {
#ifdef NURLO_LINE_EDITING
    machine_state& m = machine;
    if (m.line_editor) {
        if (m.typed_left == 0 && !fetch_typed_line()) return EOF;
        // Every character of the line is a byte that read_typed_byte took.
        m.typed_left--;
        return static_cast<unsigned char>(*m.typed_text++);
    }
#endif
    return std::getc(stdin);
}

void console_unread(int c) {
    machine_state& m = machine;
    if (m.line_editor) {
        m.typed_text--;
        m.typed_left++;
    } else {
        std::ungetc(c, stdin);
    }
}
