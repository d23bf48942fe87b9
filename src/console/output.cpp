// The output sink and the screen line.
//
// Every printed ZSCII code comes through output_char, to the machine's
// current sink. A caller's sink (a short name, a debugger's value), when one
// is set, takes it alone; then the innermost memory stream; otherwise it goes to the
// transcript (lower window only) and to the screen line, which collects a
// word in line_buffer and is written out by flush_line with wrapping,
// margins and the [MORE] pause.
#include <cstdio>

#include "console/console.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// Console text for ZSCII 128-255: up to two characters, 0 for none.
// Codes 128-154 and 224-255 have no text.
struct ascii_text {
    char first;
    char second;
};

constexpr ascii_text zscii_to_ascii[128] = {
    // 128-154: no text.
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    // 155-161
    {'a', 'e'}, {'o', 'e'}, {'u', 'e'}, {'A', 0}, {'O', 0}, {'U', 0}, {'s', 's'},
    // 162-177
    {'>', '>'}, {'<', '<'}, {'e', 0}, {'i', 0}, {'y', 0}, {'E', 0}, {'I', 0}, {'a', 0},
    {'e', 0}, {'i', 0}, {'o', 0}, {'u', 0}, {'y', 0}, {'A', 0}, {'E', 0}, {'I', 0},
    // 178-193
    {'O', 0}, {'U', 0}, {'Y', 0}, {'a', 0}, {'e', 0}, {'i', 0}, {'o', 0}, {'u', 0},
    {'A', 0}, {'E', 0}, {'I', 0}, {'O', 0}, {'U', 0}, {'a', 0}, {'e', 0}, {'i', 0},
    // 194-209
    {'o', 0}, {'u', 0}, {'A', 0}, {'E', 0}, {'I', 0}, {'O', 0}, {'U', 0}, {'a', 0},
    {'A', 0}, {'o', 0}, {'O', 0}, {'a', 0}, {'n', 0}, {'o', 0}, {'A', 0}, {'N', 0},
    // 210-223
    {'O', 0}, {'a', 'e'}, {'A', 'E'}, {'c', 0}, {'C', 0}, {'t', 'h'}, {'t', 'h'}, {'T', 'h'},
    {'T', 'h'}, {'L', 0}, {'o', 'e'}, {'O', 'E'}, {'!', 0}, {'?', 0},
    // 224-255: no text.
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
};

constexpr uint32_t flags2_high = 0x10;  // bit 2: transcript wanted, no file
constexpr uint32_t flags2_low = 0x11;   // bit 0: transcripting on

void append_to_line(machine_state& m, char c) {
    m.line_buffer[m.line_length++] = static_cast<uint8_t>(c);
}

}  // namespace

int extra_character_text(machine_state& m, uint8_t code, uint8_t* out) {
    if (m.unicode) {
        if (code < 155 || code > 251) return 0;
        uint16_t character = zscii_to_unicode(m, code);
        if (character == 0) character = '?';
        return encode_utf8(character, out);
    }
    const ascii_text& text = zscii_to_ascii[code - 128];
    int count = 0;
    if (text.first) out[count++] = static_cast<uint8_t>(text.first);
    if (text.second) out[count++] = static_cast<uint8_t>(text.second);
    return count;
}

namespace {

[[gnu::noinline]] void append_extra_character(machine_state& m, uint8_t code) {
    m.line_length += extra_character_text(m, code, m.line_buffer + m.line_length);
}

// The columns the pending UTF-8 text takes: its bytes, less the
// continuation bytes.
int pending_width(machine_state& m) {
    int width = 0;
    for (int i = 0; i < m.line_length; i++) width += (m.line_buffer[i] & 0xC0) != 0x80;
    return width;
}

// The innermost memory stream takes the code; its count word wraps.
void write_memory_stream(machine_state& m, uint8_t code) {
    uint32_t table = m.stream3_tables[m.stream3_depth];
    uint16_t count = read_memory_word(m, table);
    write_memory_byte(m, table + 2 + count, code);
    write_memory_word(m, table, static_cast<uint16_t>(count + 1));
}

// The story learns of the missing file from the header alone; the person
// at the console, once, from this line.
[[gnu::noinline]] void note_unwritten_transcript(machine_state& m) {
    m.settings.note_unwritten_transcript = false;
    if (m.settings.transcript) {
        std::fprintf(m.err, "nurlo: the story started a transcript, but none is written: %s could not be created.\n",
                     m.settings.transcript);
    } else {
        std::fputs("nurlo: the story started a transcript, but none is written: -s FILE names one.\n", m.err);
    }
}

void write_transcript(machine_state& m, uint8_t code) {
    if (m.transcript_file) {
        std::fputc(code, m.transcript_file);
    } else {
        write_memory_byte(m, flags2_high, static_cast<uint8_t>(read_memory_byte(m, flags2_high) | 0x04));
        if (m.settings.note_unwritten_transcript) note_unwritten_transcript(m);
    }
}

// The [MORE] pause, made only for a person at a terminal: the line typed,
// and an end of input, are ignored. A line longer than more_buffer is read
// to its end all the same, so that its tail does not turn up as the next
// command.
void more_pause(machine_state& m) {
    begin_console_line(m, "[MORE]", false);
    int length = 0;
    int c;
    while ((c = console_byte(m)) != EOF && c != '\n') {
        if (length < static_cast<int>(sizeof m.more_buffer) - 1) m.more_buffer[length++] = static_cast<char>(c);
    }
    m.more_buffer[length] = '\0';
    m.more_counter = 2;
}

// Wraps and pauses as the pending text requires and counts it in
// cursor_column; the caller writes it. The pending bytes include the space
// or control code that ended the word, so the wrap test counts it against
// the last usable column.
void place_pending_text(machine_state& m) {
    m.line_buffer[m.line_length] = 0;
    int width = m.unicode ? pending_width(m) : m.line_length;
    if (width + m.cursor_column >= m.screen_columns - m.right_margin) screen_newline(m);
    if (m.more_counter >= m.screen_rows && m.screen_rows != 255 && m.interactive && !m.input_replay) more_pause(m);
    m.cursor_column += width;
}

// Out of line, so that the printing path holds no indirect call.
[[gnu::noinline, gnu::cold]] void write_to_caller(machine_state& m, uint8_t code) {
    m.caller_sink.write(m.caller_sink.context, code);
}

// The transcript (lower window only) and the screen line. Out of line, so
// that a code that goes to a memory stream saves no registers for it.
[[gnu::noinline]] void show_char(machine_state& m, uint8_t code) {
    if ((read_memory_byte(m, flags2_low) & 0x01) && m.current_window == 0) write_transcript(m, code);
    if (!m.screen_enabled || m.current_window != 0) return;

    if (code >= 128) {
        append_extra_character(m, code);
    } else if (code != 16) {
        append_to_line(m, static_cast<char>(code));
    }
    // Code 16 shows nothing but still ends the word.
    if (code <= 32 || m.line_length > 1000 || m.buffering_enabled == 0) flush_line(m);
    // The byte 13 itself went out with the line; the newline follows it.
    if (code == 13) screen_newline(m);
}

}  // namespace

void output_char(machine_state& m, uint8_t code) {
    if (code == 0) return;
    if (m.caller_sink.write) [[unlikely]] {
        write_to_caller(m, code);
    } else if (m.stream3_depth != -1) {
        write_memory_stream(m, code);
    } else {
        show_char(m, code);
    }
}

// Text written at a terminal is shown at once; elsewhere it waits in the
// standard output buffer until a line is read or a message is written.
void flush_line(machine_state& m) {
    place_pending_text(m);
    std::fwrite(m.line_buffer, 1, static_cast<size_t>(m.line_length), m.out);
    note_shown_text(m, m.line_buffer, m.line_length);
    if (m.stdout_terminal) std::fflush(m.out);
    m.line_length = 0;
}

void prompt_with_pending_text(machine_state& m) {
    place_pending_text(m);
    begin_console_line(m, reinterpret_cast<const char*>(m.line_buffer), true);
    m.line_length = 0;
}

void screen_newline(machine_state& m) {
    std::fputc(10, m.out);
    console_line_ended(m);
    m.more_counter++;
    m.cursor_column = 0;
    write_spaces_to_margin(m);
}

void write_spaces_to_margin(machine_state& m) {
    static const uint8_t space = ' ';
    while (m.cursor_column < m.left_margin) {
        spend_work(m, 1);
        std::fputc(' ', m.out);
        note_shown_text(m, &space, 1);
        m.cursor_column++;
    }
}

void select_output_stream(machine_state& m, int16_t number, uint16_t table) {
    switch (number) {
    case 1: m.screen_enabled = true; break;
    case -1: m.screen_enabled = false; break;
    case 2: write_memory_byte(m, flags2_low, static_cast<uint8_t>(read_memory_byte(m, flags2_low) | 0x01)); break;
    case -2: write_memory_byte(m, flags2_low, static_cast<uint8_t>(read_memory_byte(m, flags2_low) & ~0x01)); break;
    case 3:
        // A seventeenth nested stream is ignored, so the matching -3 closes
        // the sixteenth.
        if (m.stream3_depth == 15) break;
        m.stream3_depth++;
        m.stream3_tables[m.stream3_depth] = table;
        write_memory_word(m, table, 0);
        break;
    case -3:
        if (m.stream3_depth != -1) m.stream3_depth--;
        break;
    case 4:
        if (m.command_log_file) m.command_logging = true;
        break;
    case -4: m.command_logging = false; break;
    default: break;
    }
}

}  // namespace nurlo::core
