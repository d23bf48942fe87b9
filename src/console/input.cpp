// Line input: lines from standard input, the replay of an input log, the
// command log, and the read, read_char and input_stream instructions.
#include <cstdio>

#include "console/console.h"
#include "text/text.h"
#include "vm/vm.h"

namespace nurlo::core {

// Room for the text of a line in line_buffer, its terminating zero aside.
constexpr int line_capacity = 1023;
// Characters taken from standard input per line before its newline.
constexpr int typed_line_limit = 1022;

// Reads at most 1022 characters and the newline after them into
// line_buffer, in ZSCII when the console speaks UTF-8; the rest of a
// longer line comes as the next line. Returns the number of bytes stored,
// newline included. A line without a final newline still counts; nothing
// at all ends the run.
static int read_console_line(machine_state& m) {
    int count = 0;
    for (;;) {
        int c = console_character(m);
        if (c == EOF) {
            if (count == 0 || std::ferror(m.in)) fatal_end_of_input(m);
            break;
        }
        m.line_buffer[count++] = m.unicode ? unicode_to_zscii(m, static_cast<uint32_t>(c)) : static_cast<uint8_t>(c);
        if (c == '\n') break;
        if (count == typed_line_limit) {
            int next = console_character(m);
            if (next == '\n') m.line_buffer[count++] = '\n';
            else if (next != EOF) console_unread_character(m, next);
            break;
        }
    }
    m.line_buffer[count] = 0;
    return count;
}

// Removes the newline and every trailing control byte. Without UTF-8 the
// rule is every byte that is 31 or less as a signed byte, so bytes
// 128-255 go too; in ZSCII they are letters, which stay.
static void strip_line_end(machine_state& m, int count) {
    uint8_t* line = m.line_buffer;
    if (m.unicode) {
        while (count > 0 && (line[count - 1] < 32 || line[count - 1] == 127)) line[--count] = 0;
    } else {
        while (count > 0 && static_cast<int8_t>(line[count - 1]) <= 31) line[--count] = 0;
    }
}

// A library machine takes the input its caller gave; with none it records
// the wait and gives false, the instruction returns, and it runs again once
// the input is given.
static bool take_given_input(machine_state& m, uint8_t kind) {
    if (m.given_input == kind) {
        m.given_input = 0;
        return true;
    }
    wait_for_input(m, kind == given_line ? run_stop::waiting_for_line : run_stop::waiting_for_key);
    return false;
}

// The console's steps before a line is read: the prompt out, a new count.
static void begin_input(machine_state& m) {
    prompt_with_pending_text(m);
    m.more_counter = 2;
    m.cursor_column = 0;
}

int read_line(machine_state& m, const uint8_t** text) {
    // What was written so far is kept if the run is stopped while it waits.
    if (m.transcript_file) std::fflush(m.transcript_file);
    for (;;) {
        begin_input(m);
        if (m.library_driven && !take_given_input(m, given_line)) return -1;
        strip_line_end(m, read_console_line(m));
        if (m.escape_char == 0 || m.line_buffer[0] != m.escape_char) {
            *text = m.line_buffer;
            return 13;
        }
        int key = run_meta_command(m, text);
        if (key >= 0) return key;
    }
}

// True when replay is on and the log can still give input; switches replay
// off when no log is open or a read already met its end.
static bool replay_available(machine_state& m) {
    if (!m.input_replay) return false;
    if (!m.input_log_file || std::feof(m.input_log_file)) {
        m.input_replay = 0;
        return false;
    }
    return true;
}

// Builds the next logged line in line_buffer and returns its terminating
// key. Byte 8 takes back the last character. A line longer than the buffer
// keeps its first 1023 characters; the rest up to its terminating byte is
// dropped, deletes included, so the kept text is what was logged first.
static int replay_line(machine_state& m) {
    uint8_t* line = m.line_buffer;
    int length = 0;
    bool overflowed = false;
    int key;
    for (;;) {
        int c = std::getc(m.input_log_file);
        if (c == EOF) {
            m.input_replay = 0;
            key = 255;
            break;
        }
        if (c == 0 || c == 13 || c == 27 || (c >= 129 && c <= 144) || c >= 252) {
            key = c;
            break;
        }
        if (overflowed) continue;
        if (c == 8) {
            if (length > 0) length--;
        } else if ((c >= 32 && c <= 126) || (c >= 155 && c <= 251)) {
            if (length < line_capacity) line[length++] = static_cast<uint8_t>(c);
            else overflowed = true;
        }
    }
    line[length] = 0;
    return key;
}

static void log_bytes(machine_state& m, const uint8_t* text, int key) {
    if (!m.command_logging || !m.command_log_file) return;
    if (text) std::fputs(reinterpret_cast<const char*>(text), m.command_log_file);
    std::fputc(key, m.command_log_file);
    std::fflush(m.command_log_file);
}

// With -n, versions 1-3 announce a changed score before the prompt is
// flushed, so the message stands in front of it.
static void notify_score(machine_state& m) {
    if (!m.settings.score_notification || m.version > 3) return;
    int16_t score = static_cast<int16_t>(read_global(m, 17));
    int16_t last = static_cast<int16_t>(m.last_score);
    if (score == last) return;
    int change = score - last;
    if (change > 0) std::fprintf(m.out, "\n[The score has been increased by %d.]\n", change);
    else std::fprintf(m.out, "\n[The score has been decreased by %d.]\n", -change);
    console_line_ended(m);  // the message ends the console line
    m.last_score = static_cast<uint16_t>(score);
}

// pc is at the store byte (versions 5 and later) or the next instruction.
void op_read(machine_state& m) {
    uint32_t text_buffer = m.operands[0];
    uint32_t parse_buffer = m.operands[1];
    const uint8_t* text;
    int key;
    if (replay_available(m)) {
        // The replayed line is built where pending screen text lives: write
        // that text out first so that it is not overwritten.
        if (m.line_length > 0) flush_line(m);
        key = replay_line(m);
        text = m.line_buffer;
    } else {
        notify_score(m);
        key = read_line(m, &text);
        // A wait: the run stops; or the story goes on where the debugger left it.
        if (key < 0 || m.state_altered) return;
    }

    log_bytes(m, text, key);
    if (m.story_memory[0x11] & 1) {
        if (m.transcript_file) {
            std::fputs(reinterpret_cast<const char*>(text), m.transcript_file);
            std::fputc(13, m.transcript_file);
        } else {
            m.story_memory[0x10] |= 0x04;
        }
    }

    // text lies inside line_buffer, which is ours to change.
    uint8_t* line = m.line_buffer + (text - m.line_buffer);
    int length = 0;
    while (line[length]) length++;
    if (m.version <= 8) {
        for (int i = 0; i < length; i++) {
            if (line[i] >= 'A' && line[i] <= 'Z') line[i] = static_cast<uint8_t>(line[i] + ('a' - 'A'));
            else if (line[i] >= 155 && m.unicode) line[i] = zscii_lower_case(m, line[i]);
        }
    }

    int limit = read_memory_byte(m, text_buffer);
    int count = length < limit ? length : limit;
    uint32_t first = m.version <= 4 ? text_buffer + 1 : text_buffer + 2;
    for (int i = 0; i < count; i++) write_memory_byte(m, first + static_cast<uint32_t>(i), line[i]);
    if (m.version <= 4) {
        write_memory_byte(m, first + static_cast<uint32_t>(count), 0);
        tokenise(m, first, 0, parse_buffer, count, 0);
    } else {
        write_memory_byte(m, text_buffer + 1, static_cast<uint8_t>(count));
        if (parse_buffer != 0) tokenise(m, first, 0, parse_buffer, count, 0);
        store_result(m, static_cast<uint16_t>(key));
    }
}

// pc is at the store byte.
void op_read_char(machine_state& m) {
    int key;
    if (replay_available(m)) {
        // Any byte is a key; at the end the key is 255 and replay stays on
        // until the next input instruction finds the end.
        int c = std::getc(m.input_log_file);
        key = c == EOF ? 255 : c;
    } else if (m.library_driven) {
        begin_input(m);
        if (!take_given_input(m, given_key)) return;
        key = m.given_key_code;
    } else {
        const uint8_t* text;
        key = read_line(m, &text);
        if (key == 13) key = text[0] ? text[0] : 13;
    }
    log_bytes(m, nullptr, key);
    if (!m.state_altered) store_result(m, static_cast<uint16_t>(key));
}

void op_input_stream(machine_state& m) {
    if (m.input_log_file) m.input_replay = static_cast<uint8_t>(m.operands[0]);
}

}  // namespace nurlo::core
