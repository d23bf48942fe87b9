// Standard input and output as the console. Every line is read through
// here, byte by byte, so that the rules for what a line is stay with its
// reader. When standard input and output are both terminals the bytes come
// from the line editor (editline, when the build found its header and the
// library loads), which gives the player history and editing keys;
// elsewhere they come straight from standard input, and no editor call or
// escape sequence is made.
//
// When the console speaks UTF-8 (a terminal whose locale does, or -U),
// characters are read as Unicode; read_line turns them into ZSCII.
//
// The program's signal handlers only note a signal in the record; the
// reads here and the main loop look at that note and end the run.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "vm/dynamic_library.h"
#include "vm/vm.h"

#ifdef NURLO_LINE_EDITING
#include <histedit.h>
#endif

namespace nurlo::core {

namespace {

// The next byte of standard input, or EOF; a byte given back by the UTF-8
// decoder comes first. A signal that asks the run to end ends it here.
int stdin_byte(machine_state& m) {
    if (m.pushed_back_byte >= 0) {
        int c = m.pushed_back_byte;
        m.pushed_back_byte = -1;
        return c;
    }
    for (;;) {
        if (m.stop_signal) end_or_interrupt(m);
        int c = std::getc(m.in);
        if (c != EOF) return c;
        if (m.stop_signal) {
            std::clearerr(m.in);  // the read the signal broke goes on after the debugger
            end_or_interrupt(m);
            continue;
        }
        if (!std::ferror(m.in) || errno != EINTR) return EOF;
        std::clearerr(m.in);
    }
}

// The program's locale at a terminal, for the line editor: the
// environment's when its character set is UTF-8 (then the console speaks
// it), and otherwise the C locale as before, or with -U C.UTF-8. Only a
// terminal changes the process's locale.
bool choose_terminal_locale(bool asked) {
    if (std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
    if (asked && std::setlocale(LC_CTYPE, "C.UTF-8")) return true;
    std::setlocale(LC_CTYPE, "C");
    return asked;
}

// The terminal's rows and columns, within the screen's limits: 254 rows
// (255 would switch paging off), 1000 columns; 25 by 80 when it reports
// nothing useful.
void read_terminal_size(machine_state& m) {
    winsize size{};
    m.screen_rows = 25;
    m.screen_columns = 80;
    if (ioctl(fileno(m.out), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        m.screen_rows = size.ws_row < 254 ? size.ws_row : 254;
        m.screen_columns = size.ws_col < 1000 ? size.ws_col : 1000;
    }
}

// Takes the terminal's size again when it has been resized since the last
// look; for a screen that follows the terminal.
void follow_terminal_size(machine_state& m) {
    if (m.resizes == m.screen_resizes_seen) return;
    m.screen_resizes_seen = m.resizes;
    read_terminal_size(m);
}

}  // namespace

#ifdef NURLO_LINE_EDITING
namespace {

constexpr int history_size = 500;

// The editor's functions, from libedit once per process: the first
// terminal loads it, and a run through pipes never does.
struct editline_calls {
    decltype(&el_init) init;
    decltype(&el_end) end;
    decltype(&el_get) get;
    decltype(&el_set) set;
    decltype(&el_wset) wset;
    decltype(&el_wgets) wgets;
    decltype(&el_resize) resize;
    decltype(&history_winit) history_init;
    decltype(&history_wend) history_end;
    decltype(&history_w) history;

    template <typename visit>
    void each(visit v) {
        v(init, "el_init"), v(end, "el_end"), v(get, "el_get"), v(set, "el_set"), v(wset, "el_wset");
        v(wgets, "el_wgets"), v(resize, "el_resize");
        v(history_init, "history_winit"), v(history_end, "history_wend"), v(history, "history_w");
    }
};

// Null when the library or one of its functions is missing: then lines
// are read as in a pipe.
const editline_calls* line_editor_library() {
    static const std::optional<editline_calls> calls = load_library<editline_calls>("libedit.so.2");
    return calls ? &*calls : nullptr;
}

// The editor's callbacks find their machine in its client data.
machine_state& editor_machine(EditLine* editor) {
    void* data = nullptr;
    line_editor_library()->get(editor, EL_CLIENTDATA, &data);
    return *static_cast<machine_state*>(data);
}

char* editor_prompt(EditLine* editor) { return editor_machine(editor).editor->prompt; }

// A byte typed, or -1 at the end of input, on a read error or when a
// signal asks the run to end.
int typed_byte(machine_state& m) {
    if (m.pushed_back_byte >= 0) {
        int c = m.pushed_back_byte;
        m.pushed_back_byte = -1;
        return c;
    }
    unsigned char byte;
    ssize_t got = -1;
    while (!m.stop_signal && (got = read(fileno(m.in), &byte, 1)) < 0 && errno == EINTR) {
    }
    return !m.stop_signal && got == 1 ? byte : -1;
}

// The editor gets each byte as the character of the same number, so that
// every byte typed reaches the line as it would through a pipe (bytes from
// 128 on are shown as escapes while typed); a console that speaks UTF-8
// gives it the characters. A resize reaches the editor with the next key.
int read_typed_character(EditLine* editor, wchar_t* c) {
    machine_state& m = editor_machine(editor);
    int first = typed_byte(m);
    if (first < 0) return m.stop_signal ? -1 : 0;
    *c = static_cast<wchar_t>(m.unicode ? decode_utf8(m, first, typed_byte) : first);
    if (m.terminal_size && m.resizes != m.editor->resizes_seen) {
        m.editor->resizes_seen = m.resizes;
        line_editor_library()->resize(editor);
    }
    return 1;
}

void open_line_editor(machine_state& m) {
    // Without the library, or an editor that does not start, lines are
    // read as they are without a terminal.
    const editline_calls* el = line_editor_library();
    if (!el) return;
    HistoryW* lines = el->history_init();
    EditLine* editor = el->init("nurlo", m.in, m.out, m.err);
    auto* state = static_cast<line_editor_state*>(std::calloc(1, sizeof(line_editor_state)));
    if (!lines || !editor || !state) {
        if (editor) el->end(editor);
        if (lines) el->history_end(lines);
        std::free(state);
        return;
    }
    HistEventW event;
    el->history(lines, &event, H_SETSIZE, history_size);
    el->history(lines, &event, H_SETUNIQUE, 1);
    el->set(editor, EL_EDITOR, "emacs");
    // No signal handlers of the editor's own: the program's note the
    // signal, the read ends, and the editor puts the terminal back.
    el->set(editor, EL_SIGNAL, 0);
    el->set(editor, EL_CLIENTDATA, &m);
    el->set(editor, EL_PROMPT, editor_prompt);
    el->set(editor, EL_GETCFN, read_typed_character);
    el->wset(editor, EL_HIST, el->history, lines);
    // A tab and the bytes from 128 on (which the editor takes for meta
    // keys) are characters of the line, as they are in a pipe.
    el->set(editor, EL_BIND, "^I", "ed-insert", nullptr);
    for (wchar_t key[2] = {128, 0}; key[0] < 256; key[0]++) el->wset(editor, EL_BIND, key, L"ed-insert", nullptr);
    state->editor = editor;
    state->history = lines;
    m.editor = state;
    m.hooks.release_console = close_console;
}

// Asks the editor for the next line. False at the end of input (Ctrl-D on
// an empty line) or a read error, and at every call after that.
bool fetch_typed_line(line_editor_state& e) {
    if (e.typed_ended) return false;
    int count = 0;
    const wchar_t* line = line_editor_library()->wgets(e.editor, &count);
    if (!line || count <= 0) {
        // A signal broke the read: the line is asked for again once the
        // debugger has taken the signal.
        if (editor_machine(e.editor).stop_signal) return false;
        e.typed_ended = true;
        e.shown_length = -1;  // the cursor stays after the prompt
        return false;
    }
    // Enter has taken the cursor to a new line.
    e.shown_length = 0;
    // The history keeps the line with its newline, which a recall drops.
    if (e.remember_line && line[0] != L'\n') {
        HistEventW event;
        line_editor_library()->history(e.history, &event, H_ENTER, line);
    }
    e.typed_text = line;
    e.typed_left = count;
    return true;
}

}  // namespace
#endif

namespace {

// The number of characters in a run of console bytes: the continuation
// bytes of UTF-8 take no column.
int characters_in(const char* bytes, int count) {
    int characters = 0;
    for (int i = 0; i < count; i++) characters += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    return characters;
}

// The bytes at the end of the console line that the terminal's last row
// shows: the editor starts drawing at the first column, so that part is
// drawn again, over itself, in front of the prompt. A row just filled
// shows nothing yet.
int shown_on_last_row(machine_state& m) {
    const line_editor_state& e = *m.editor;
    if (e.shown_length <= 0) return 0;
    winsize size{};
    int columns = ioctl(fileno(m.out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    int on_row = characters_in(e.shown_text, e.shown_length) % columns;
    int bytes = 0;
    while (on_row > 0) {
        bytes++;
        if ((static_cast<unsigned char>(e.shown_text[e.shown_length - bytes]) & 0xC0) != 0x80) on_row--;
    }
    return bytes;
}

// The next character of the console: a byte, or a Unicode character when
// the console speaks UTF-8; EOF at the end of input or on a read error.
int read_character(machine_state& m) {
#ifdef NURLO_LINE_EDITING
    if (line_editor_state* e = m.editor) {
        if (e->typed_left == 0 && !fetch_typed_line(*e)) return EOF;
        e->typed_left--;
        return static_cast<int>(*e->typed_text++);
    }
#endif
    int c = stdin_byte(m);
    return m.unicode && c != EOF ? decode_utf8(m, c, stdin_byte) : c;
}

}  // namespace

void open_console(machine_state& m) {
    // The streams' own descriptors: a harness may have replaced them.
    m.stdout_terminal = isatty(fileno(m.out)) == 1;
    m.interactive = m.stdout_terminal && isatty(fileno(m.in)) == 1;
    bool asked = m.settings.utf8;
    m.unicode = m.interactive ? choose_terminal_locale(asked) : asked;
    // The machine's own character tables, for lowering accented capitals.
    if (m.unicode && !m.letters) m.letters = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    m.terminal_size = m.interactive && !m.settings.geometry;
    if (m.terminal_size) read_terminal_size(m);
#ifdef NURLO_LINE_EDITING
    if (m.interactive && !m.editor) open_line_editor(m);
#endif
}

void close_console([[maybe_unused]] machine_state& m) {
#ifdef NURLO_LINE_EDITING
    if (line_editor_state* e = m.editor) {
        line_editor_library()->end(e->editor);
        line_editor_library()->history_end(e->history);
        std::free(e);
        m.editor = nullptr;
    }
#endif
}

void console_line_ended(machine_state& m) {
    if (m.editor) m.editor->shown_length = 0;
}

// Out of line, so that the screen line's writes, which call
// note_shown_text for every word, stay small without the editor.
[[gnu::noinline]] static void note_shown_bytes(line_editor_state& e, bool unicode, const uint8_t* bytes, int count) {
    if (e.shown_length < 0) return;
    for (int i = 0; i < count; i++) {
        // A control byte or a very long line: its look is not known. Bytes
        // from 128 on are known only as UTF-8.
        bool control = bytes[i] < 32 || bytes[i] == 127 || (bytes[i] > 127 && !unicode);
        if (control || e.shown_length == static_cast<int>(sizeof e.shown_text)) {
            e.shown_length = -1;
            return;
        }
        e.shown_text[e.shown_length++] = static_cast<char>(bytes[i]);
    }
}

void note_shown_text(machine_state& m, const uint8_t* bytes, int count) {
    if (m.editor) note_shown_bytes(*m.editor, m.unicode, bytes, count);
}

void begin_console_line(machine_state& m, const char* prompt, bool remember) {
    line_editor_state* e = m.editor;
    // With the rest of a long typed line still to read, or after the end
    // of input, the editor is not asked, so the prompt is plain text then.
    if (!e || e->typed_left > 0 || e->typed_ended) {
        std::fputs(prompt, m.out);
        if (e) e->shown_length = -1;
        std::fflush(m.out);
        return;
    }
#ifdef NURLO_LINE_EDITING
    if (m.terminal_size && m.resizes != e->resizes_seen) {
        e->resizes_seen = m.resizes;
        line_editor_library()->resize(e->editor);
    }
#endif
    // Lines of the prompt before its last are written as they are.
    if (const char* newline = std::strrchr(prompt, '\n')) {
        std::fwrite(prompt, 1, static_cast<size_t>(newline + 1 - prompt), m.out);
        e->shown_length = 0;
        prompt = newline + 1;
    }
    int shown = shown_on_last_row(m);
    if (shown > 0) std::fputc('\r', m.out);
    std::snprintf(e->prompt, sizeof e->prompt, "%.*s%s", shown, e->shown_text + e->shown_length - shown, prompt);
    e->remember_line = remember;
    std::fflush(m.out);
}

int console_character(machine_state& m) {
    int c = m.unread_character;
    m.unread_character = -1;
    if (c < 0) c = read_character(m);
    while (c == EOF && m.stop_signal) {
        end_or_interrupt(m);
        c = read_character(m);
    }
    // A resize while the player reads and types shapes the text that
    // follows the input.
    if (m.terminal_size) follow_terminal_size(m);
    return c;
}

void console_unread_character(machine_state& m, int c) { m.unread_character = c; }

int console_byte(machine_state& m) {
    if (m.console_bytes_at < m.console_bytes_count) return m.console_bytes[m.console_bytes_at++];
    int c = console_character(m);
    if (!m.unicode || c < 0x80) return c;
    m.console_bytes_count = encode_utf8(static_cast<uint32_t>(c), m.console_bytes);
    m.console_bytes_at = 1;
    return m.console_bytes[0];
}

void end_or_interrupt(machine_state& m) {
    if (m.stop_signal == SIGINT && m.hooks.interrupted) {
#ifdef NURLO_LINE_EDITING
        // The story's prompt comes back when its line is asked for again.
        char prompt[sizeof line_editor_state::prompt];
        if (m.editor) std::memcpy(prompt, m.editor->prompt, sizeof prompt);
#endif
        if (m.hooks.interrupted(m)) {
#ifdef NURLO_LINE_EDITING
            if (m.editor) std::memcpy(m.editor->prompt, prompt, sizeof prompt);
#endif
            return;
        }
    }
    end_by_signal(m);
}

void end_by_signal(machine_state& m) {
    int signal_number = m.stop_signal;
    // The word still waiting for its end is written as it stands.
    std::fwrite(m.line_buffer, 1, static_cast<size_t>(m.line_length), m.out);
    m.line_length = 0;
    if (m.transcript_file) std::fflush(m.transcript_file);
    if (m.command_log_file) std::fflush(m.command_log_file);
    close_console(m);
    m.fault.kind = fault_kind::signal;  // no message: the status tells the signal
    m.fault.pc = m.pc;
    end_process(m, 128 + signal_number);
}

}  // namespace nurlo::core
