// Story fixtures shared by the line input tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/story_builder.h"

namespace nurlo_test {

// Globals the fixtures use (variable numbers).
constexpr uint8_t key_global = 0x20;
constexpr uint8_t index_global = 0x21;
constexpr uint8_t count_global = 0x22;
constexpr uint8_t byte_global = 0x23;

// Text buffer and parse buffer at fixed places right after the globals.
constexpr uint32_t text_buffer = 544;
constexpr uint32_t parse_buffer = 544 + 260;

// Lays out the text buffer (byte 0 = max, the rest filled with `fill`),
// the parse buffer and a small dictionary, then marks the start unless the
// caller has more tables to add first.
inline void input_layout(story_builder& b, uint8_t max, uint8_t fill = 0, bool begin = true) {
    b.label("tb");
    b.byte(max);
    b.fill(259, fill);
    b.label("pb");
    b.byte(10);
    b.fill(41);
    b.dictionary(" .,", {"go", "north", "south"});
    if (begin) b.start();
}

// Prints every byte the last read left in the text buffer (versions 5 and
// later): as characters, or as numbers each followed by a space.
inline void print_read_bytes(story_builder& b, const std::string& tag, bool as_numbers) {
    b.op(0xD0, {large(text_buffer), small(1)}).store(count_global);
    b.op(0xCD, {small(index_global), small(0)});
    b.label(tag + "_show");
    b.op(0xC1, {var(index_global), var(count_global)}).branch(tag + "_done");
    b.op(0xD4, {var(index_global), small(2)}).store(byte_global);
    b.op(0xD0, {large(text_buffer), var(byte_global)}).store(0);
    if (as_numbers) {
        b.op(0xE6, {var(0)});
        b.op(0xE5, {small(' ')});
    } else {
        b.op(0xE5, {var(0)});
    }
    b.op(0x85, {small(index_global)});
    b.jump(tag + "_show");
    b.label(tag + "_done");
}

// Prints the text the last read left in the text buffer: in versions 1-4
// the zero-terminated characters from byte 1, in later versions the count
// at byte 1 and as many characters from byte 2.
inline void print_read_text(story_builder& b, const std::string& tag) {
    if (b.version() <= 4) {
        b.op(0xCD, {small(index_global), small(1)});
        b.label(tag + "_show");
        b.op(0xD0, {large(text_buffer), var(index_global)}).store(byte_global);
        b.op(0x80, {var(byte_global)}).branch(tag + "_done");
        b.op(0xE5, {var(byte_global)});
        b.op(0x85, {small(index_global)});
        b.jump(tag + "_show");
    } else {
        print_read_bytes(b, tag, false);
        return;
    }
    b.label(tag + "_done");
}

// Prints every byte the last read left in the text buffer (versions 5 and
// later) as it is, or as a number followed by a space.
inline void print_read_codes(story_builder& b, const std::string& tag) { print_read_bytes(b, tag, true); }

// Prints `lines` new_lines (after input_stream 1 and with an erase_window
// before the text when asked), then "x", and quits.
inline std::vector<uint8_t> lines_story(int lines, bool replay = false, bool erase = false) {
    story_builder b(5);
    b.start();
    if (replay) b.op(0xF4, {small(1)});
    for (int i = 0; i < lines; i++) b.op(0xBB);
    if (erase) b.op(0xED, {small(0)});
    b.print("x");
    b.op(0xBA);
    return b.finish();
}

// One read, echoed as "key[text]\n" (the key only in versions 5 and
// later; the newline is a raw byte 10, so no line end is added).
inline void echo_read(story_builder& b, const std::string& tag) {
    if (b.version() >= 5) {
        b.op(0xE4, {large(text_buffer), large(parse_buffer)}).store(key_global);
        b.op(0xE6, {var(key_global)});
    } else {
        b.op(0xE4, {large(text_buffer), large(parse_buffer)});
    }
    b.op(0xE5, {small('[')});
    print_read_text(b, tag);
    b.op(0xE5, {small(']')});
    b.op(0xE5, {small(10)});
}

// What a fixture switches on before its first input.
struct fixture_start {
    bool replay = false;   // input_stream 1
    bool logging = false;  // output_stream 4
    bool transcript = false;  // output_stream 2
};

inline void start_streams(story_builder& b, const fixture_start& s) {
    if (s.replay) b.op(0xF4, {small(1)});
    if (s.logging) b.op(0xF3, {small(4)});
    if (s.transcript) b.op(0xF3, {small(2)});
}

// A story that echoes every line it reads until the input ends.
inline std::vector<uint8_t> echo_story(int version, fixture_start s = {}, uint8_t max = 200) {
    story_builder b(version);
    input_layout(b, max);
    start_streams(b, s);
    b.label("top");
    echo_read(b, "r");
    b.jump("top");
    return b.finish();
}

// A story that reads keys with read_char forever and prints each code
// followed by a space.
inline std::vector<uint8_t> key_story(int version, fixture_start s = {}) {
    story_builder b(version);
    input_layout(b, 200);
    start_streams(b, s);
    b.label("top");
    b.op(0xF6, {small(1)}).store(key_global);
    b.op(0xE6, {var(key_global)});
    b.op(0xE5, {small(' ')});
    b.jump("top");
    return b.finish();
}

constexpr const char* end_of_input = "*** Unable to continue.\n";

}  // namespace nurlo_test
