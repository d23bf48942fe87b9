// The screen line: wrapping, margins, buffering, the ZSCII console text
// and the screen instructions, through whole runs. The [MORE] pause, which
// only a terminal gets, is tested in terminal_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

// Prints the text one print_char at a time.
void print_text(story_builder& b, const std::string& text) {
    for (char c : text) b.op(op_print_char, {small(static_cast<uint8_t>(c))});
}

void print_byte_at(story_builder& b, uint32_t address) {
    b.op(op_loadb, {large(static_cast<uint16_t>(address)), small(0)}).store(0);
    b.op(op_print_num, {sp()});
    print_text(b, " ");
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

// The word and the space that ends it must fit before the last column.
TEST(output_screen, wrap_counts_the_ending_space_against_the_last_column) {
    struct wrap_case {
        size_t filler;  // letters before the first space
        std::string expected;
    };
    const wrap_case cases[] = {
        {74, repeat('x', 74) + " \nabcd "},  // cursor_column 75: 75 + 5 reaches 80
        {73, repeat('x', 73) + " abcd "},    // cursor_column 74: 79 still fits
    };
    for (const wrap_case& c : cases) {
        story_builder b(5);
        b.start();
        print_text(b, repeat('x', c.filler) + " abcd ");
        b.op(op_quit);
        run_result r = run_story(b.finish(), {"-g", "255,80"});
        EXPECT_EQ(story_text(r), c.expected) << c.filler;
    }
}

TEST(output_screen, right_and_left_margins_narrow_the_line) {
    story_builder b(5);
    b.start();
    b.op_extended(ext_set_margins, {small(2), small(10)});
    print_text(b, repeat('y', 60) + " " + "abcdefg ");
    b.op(op_quit);
    run_result r = run_story(b.finish(), {"-g", "255,80"});
    // The margin and 61 bytes put the cursor at 63, and 63 + 8 reaches the
    // 70 usable columns.
    EXPECT_EQ(story_text(r), "  " + repeat('y', 60) + " \n  abcdefg ");
}

// The 1001st letter passes the 1000-byte limit and flushes the word, which
// does not fit and so goes on a new line unsplit. With 1000 letters the
// word is still pending when erase_window drops it.
TEST(output_screen, a_word_longer_than_1000_bytes_is_flushed_whole) {
    for (size_t letters : {size_t{1000}, size_t{1001}}) {
        story_builder b(5);
        b.start();
        print_text(b, repeat('a', letters));
        b.op(op_erase_window, {large(0xFFFF)});
        b.op(op_quit);
        std::string expected = letters == 1001 ? "\n" + repeat('a', 1001) + "\n" : "\n";
        EXPECT_EQ(story_text(run_story(b.finish(), {"-g", "255,80"})), expected) << letters;
    }
}

// Without a terminal there is no pause: a screenful and more of text runs
// on, and the input line after it reaches the story whole.
TEST(output_screen, a_pipe_gets_no_more_pause_and_loses_no_line) {
    constexpr int op_read = 0xE4;
    story_builder b(5);
    b.label("text");
    b.byte(20);
    b.fill(23, 0);
    uint32_t text = b.address("text");
    b.start();
    for (int i = 0; i < 30; i++) b.op(op_new_line);
    print_text(b, "x ");
    b.op(op_read, {large(static_cast<uint16_t>(text)), small(0)}).store(0);
    print_byte_at(b, text + 2);
    b.op(op_quit);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-g", "24,80"}, {"-g", "0,80"}}) {
        run_result r = run_story(b.finish(), options, "look\n");
        std::string lines;
        for (int i = 0; i < 30; i++) lines += "\r\n";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(story_text(r), lines + "x 108 ");
    }
}

// With no rows and no columns every flush, an empty one too, wraps first.
TEST(output_screen, zero_rows_and_columns_wrap_at_every_flush) {
    story_builder b(5);
    b.start();
    print_text(b, "a ");
    b.op(op_quit);
    run_result r = run_story(b.finish(), {"-g", "0,0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(story_text(r), "\na \n");
}

TEST(output_screen, zscii_above_127_uses_the_console_table) {
    struct zscii_case {
        uint8_t code;
        const char* text;
    };
    const zscii_case cases[] = {
        {155, "ae"}, {156, "oe"}, {157, "ue"}, {158, "A"},  {159, "O"},  {160, "U"},  {161, "ss"},
        {162, ">>"}, {163, "<<"}, {169, "a"},  {180, "Y"},  {191, "a"},  {206, "n"},  {209, "N"},
        {211, "ae"}, {212, "AE"}, {215, "th"}, {217, "Th"}, {219, "L"},  {220, "oe"}, {221, "OE"},
        {222, "!"},  {223, "?"},  {128, ""},   {130, ""},   {154, ""},   {224, ""},   {250, ""},
        {255, ""},
    };
    story_builder b(5);
    b.start();
    std::string expected;
    for (const zscii_case& c : cases) {
        b.op(op_print_char, {small(c.code)});
        print_text(b, "|");
        expected.append(c.text);
        expected.append("|");
    }
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish(), {"-g", "255,200"})), expected);
}

// Whether a code ends the pending word shows when erase_window drops what
// is still pending.
TEST(output_screen, which_codes_end_a_word) {
    struct end_case {
        uint8_t code;
        std::string expected;
    };
    const end_case cases[] = {
        {16, "ab\n"},           // ends the word, shows nothing
        {9, "ab\t\n"},          // raw tab, ends the word
        {32, "ab \n"},
        {155, "\n"},            // shown as "ae" but does not end the word
        {'-', "\n"},
    };
    for (const end_case& c : cases) {
        story_builder b(5);
        b.start();
        print_text(b, "ab");
        b.op(op_print_char, {small(c.code)});
        print_text(b, "cd");
        b.op(op_erase_window, {large(0xFFFF)});
        b.op(op_quit);
        EXPECT_EQ(story_text(run_story(b.finish())), c.expected) << int(c.code);
    }
}

TEST(output_screen, upper_window_drops_screen_text) {
    story_builder b(5);
    b.start();
    print_text(b, "lower ");
    b.op(op_set_window, {small(1)});
    print_text(b, "upper ");
    b.op(op_new_line);
    b.op(op_set_window, {small(0)});
    print_text(b, "again");
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "lower again");
}

TEST(output_screen, buffer_mode_off_wraps_between_any_two_characters) {
    for (int mode : {0, 1, 2}) {
        story_builder b(5);
        b.start();
        b.op(op_buffer_mode, {small(static_cast<uint8_t>(mode))});
        print_text(b, "abcdefghijkl");
        b.op(op_quit);
        std::string expected = mode == 0 ? "abcdefghi\njkl" : "\nabcdefghijkl";
        EXPECT_EQ(story_text(run_story(b.finish(), {"-g", "255,10"})), expected) << mode;
    }
}

TEST(output_screen, erase_window_one_keeps_pending_text_and_others_drop_it) {
    struct erase_case {
        uint16_t window;
        std::string expected;
    };
    const erase_case cases[] = {
        {1, "abcd"}, {0, "\ncd"}, {0xFFFF, "\ncd"}, {0xFFFE, "\ncd"}, {2, "\ncd"},
    };
    for (const erase_case& c : cases) {
        story_builder b(5);
        b.start();
        print_text(b, "ab");
        b.op(op_erase_window, {large(c.window)});
        print_text(b, "cd");
        b.op(op_quit);
        EXPECT_EQ(story_text(run_story(b.finish())), c.expected) << c.window;
    }
}

TEST(output_screen, erase_window_indents_to_the_left_margin) {
    story_builder b(5);
    b.start();
    b.op_extended(ext_set_margins, {small(2), small(0)});
    print_text(b, "ab ");
    b.op(op_erase_window, {small(0)});
    print_text(b, "cd");
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "  ab \n  cd");
}

TEST(output_screen, set_margins_indents_at_once_and_after_every_newline) {
    story_builder b(5);
    b.start();
    print_text(b, "ab");  // pending: written after the spaces
    b.op_extended(ext_set_margins, {small(3), small(0)});
    b.op(op_new_line);
    print_text(b, "cd");
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "   ab\r\n   cd");
}

TEST(output_screen, set_margins_is_ignored_in_the_upper_window) {
    story_builder b(5);
    b.start();
    b.op(op_set_window, {small(1)});
    b.op_extended(ext_set_margins, {small(3), small(0)});
    b.op(op_set_window, {small(0)});
    print_text(b, "ab");
    b.op(op_new_line);
    print_text(b, "cd");
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "ab\r\ncd");
}

// Version 5 keeps the high byte of each margin and the low byte of the
// right one in header bytes 0x28-0x2A; other versions leave them alone.
TEST(output_screen, set_margins_header_bytes_only_in_version_5) {
    for (int version : {5, 8}) {
        story_builder b(version);
        b.start();
        for (uint32_t at : {0x28u, 0x29u, 0x2Au, 0x2Bu}) b.op(op_storeb, {small(0), small(static_cast<uint8_t>(at)), small(0xEE)});
        b.op_extended(ext_set_margins, {large(0x0102), large(0x0304)});
        b.op(op_erase_window, {small(0)});  // start a clean line at the margin
        for (uint32_t at : {0x28u, 0x29u, 0x2Au, 0x2Bu}) print_byte_at(b, at);
        b.op(op_quit);
        std::string out = story_text(run_story(b.finish(), {"-g", "255,2000"}));
        std::string margin = repeat(' ', 0x0102);
        std::string expected = version == 5 ? "1 3 4 238 " : "238 238 238 238 ";
        EXPECT_EQ(out, margin + "\n" + margin + expected) << version;
    }
}

TEST(output_screen, set_font_results_and_control_bytes) {
    struct font_case {
        uint16_t font;
        char result;
        char control;
    };
    const font_case cases[] = {{3, '0', 14}, {1, '4', 15}, {4, '4', 15}, {2, '0', 15}, {0, '0', 15}, {0x103, '0', 15}};
    for (bool tandy : {false, true}) {
        story_builder b(5);
        b.start();
        std::string expected;
        for (const font_case& c : cases) {
            b.op_extended(ext_set_font, {large(c.font)}).store(0);
            b.op(op_print_num, {sp()});
            if (!tandy) expected += c.control;
            expected += c.result;
        }
        b.op(op_quit);
        std::vector<std::string> options;
        if (tandy) options = {"-t"};
        EXPECT_EQ(story_text(run_story(b.finish(), options)), expected) << tandy;
    }
}

// set_font flushes the pending word before its control byte.
TEST(output_screen, set_font_flushes_before_the_control_byte) {
    story_builder b(5);
    b.start();
    print_text(b, "ab");
    b.op_extended(ext_set_font, {small(3)}).store(0);
    print_text(b, "cd");
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "ab\x0e" "cd");
}

TEST(output_screen, sound_effect_rings_the_bell_whatever_its_operands) {
    story_builder b(5);
    b.start();
    print_text(b, "a ");
    b.op(op_sound_effect, {small(1), small(2), small(3)});
    b.op(op_sound_effect);
    print_text(b, "b");
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "a \a\ab");
}

TEST(output_screen, get_cursor_writes_exactly_two_bytes) {
    struct cursor_case {
        const char* name;
        int window;
        size_t flushed;  // columns written before get_cursor
        std::vector<std::string> options;
        std::string expected;
    };
    const cursor_case cases[] = {
        {"lower", 0, 4, {"-g", "30,300"}, "0 0 51 68 "},
        {"upper", 1, 4, {"-g", "30,300"}, "30 5 51 68 "},
        {"upper at column 255", 1, 255, {"-g", "200,300"}, "200 0 51 68 "},
    };
    for (const cursor_case& c : cases) {
        story_builder b(5);
        b.label("table");
        b.bytes({0x11, 0x22, 0x33, 0x44});
        uint32_t table = b.address("table");
        b.start();
        print_text(b, repeat('z', c.flushed - 1) + " ");
        print_text(b, "ab");  // pending text does not count
        b.op(op_set_window, {small(static_cast<uint8_t>(c.window))});
        b.op(op_get_cursor, {large(static_cast<uint16_t>(table))});
        b.op(op_set_window, {small(0)});
        b.op(op_erase_window, {small(0)});
        for (uint32_t i = 0; i < 4; i++) print_byte_at(b, table + i);
        b.op(op_quit);
        std::string out = story_text(run_story(b.finish(), c.options));
        EXPECT_EQ(out, repeat('z', c.flushed - 1) + " \n" + c.expected) << c.name;
    }
}

TEST(output_screen, print_table_rows_start_at_the_starting_column) {
    struct table_case {
        const char* name;
        std::vector<operand> operands;  // after the address
        std::string before;             // printed first
        std::string expected;
    };
    const table_case cases[] = {
        {"width 3 height 2 skip 1", {small(3), small(2), small(1)}, "12 ", "12 abc\r\n   def"},
        {"pending text not counted", {small(3), small(2), small(1)}, "12", "12abc\r\ndef"},
        {"no skip", {small(3), small(2)}, "", "abc\r\nXde"},
        {"height omitted", {small(3)}, "", "abc"},
        {"height 0", {small(3), small(0), small(1)}, "q", "q"},
        {"negative skip", {small(2), small(2), large(0xFFFE)}, "", "ab\r\nab"},
        {"zero bytes skipped", {small(10)}, "", "abcXdeftu"},
    };
    for (const table_case& c : cases) {
        story_builder b(5);
        b.label("table");
        b.bytes({'a', 'b', 'c', 'X', 'd', 'e', 'f', 0, 't', 'u'});
        uint32_t table = b.address("table");
        b.start();
        print_text(b, c.before);
        std::vector<operand> operands{large(static_cast<uint16_t>(table))};
        operands.insert(operands.end(), c.operands.begin(), c.operands.end());
        b.op(op_print_table, operands);
        b.op(op_erase_window, {large(0xFFFF)});  // shows that print_table flushed
        b.op(op_quit);
        EXPECT_EQ(story_text(run_story(b.finish())), c.expected + "\n") << c.name;
    }
}

TEST(output_screen, print_table_later_rows_add_the_left_margin) {
    story_builder b(5);
    b.label("table");
    b.bytes({'a', 'b', 'c', 'd'});
    uint32_t table = b.address("table");
    b.start();
    b.op_extended(ext_set_margins, {small(2), small(0)});
    print_text(b, "x ");
    b.op(op_print_table, {large(static_cast<uint16_t>(table)), small(2), small(2)});
    b.op(op_quit);
    // start_column is 4 (margin 2 + "x "): later rows get margin + 4 spaces.
    EXPECT_EQ(story_text(run_story(b.finish())), "  x ab\r\n      cd");
}

// Rows running past the end of story memory read as zero bytes.
TEST(output_screen, print_table_past_the_end_of_memory_reads_zeros) {
    story_builder b(5);
    b.start();
    b.op(op_print_table, {large(0xFFFF), large(0xFFFF), small(40)});
    b.op(op_quit);
    run_result r = run_story(b.finish(), {"-g", "255,80"});
    std::string expected;
    for (int i = 0; i < 39; i++) expected += "\r\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(story_text(r), expected);
}

