// Output streams: memory tables (nested), the transcript and its header
// bits, and screen selection, through whole runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

void print_text(story_builder& b, const std::string& text) {
    for (char c : text) b.op(op_print_char, {small(static_cast<uint8_t>(c))});
}

void print_word_at(story_builder& b, uint32_t address) {
    b.op(op_loadw, {large(static_cast<uint16_t>(address)), small(0)}).store(0);
    b.op(op_print_num, {sp()});
    print_text(b, " ");
}

void print_byte_at(story_builder& b, uint32_t address) {
    b.op(op_loadb, {large(static_cast<uint16_t>(address)), small(0)}).store(0);
    b.op(op_print_num, {sp()});
    print_text(b, " ");
}

void output_stream(story_builder& b, int16_t number, uint32_t table = 0) {
    std::vector<operand> operands{large(static_cast<uint16_t>(number))};
    if (number == 3) operands.push_back(large(static_cast<uint16_t>(table)));
    b.op(op_output_stream, operands);
}

}  // namespace

TEST(output_stream, memory_stream_takes_text_from_any_window_and_nothing_else_sees_it) {
    for (int version : {3, 5, 8}) {
        story_builder b(version);
        b.label("table");
        b.fill(12, 0xAA);
        uint32_t table = b.address("table");
        b.start();
        output_stream(b, 2);
        print_text(b, "on ");
        output_stream(b, 3, table);
        print_text(b, "mem");
        b.op(op_set_window, {small(1)});
        b.op(op_new_line);  // the table gets 13 although the upper window is selected
        b.op(op_print_char, {small(130)});  // raw, with no console text
        b.op(op_print_char, {small(250)});
        b.op(op_set_window, {small(0)});
        output_stream(b, -3);
        print_text(b, "screen ");
        print_word_at(b, table);
        for (uint32_t i = 2; i < 10; i++) print_byte_at(b, table + i);
        b.op(op_quit);
        run_result r = run_story(b.finish(), {"-s", "t"});
        EXPECT_EQ(story_text(r), "on screen 6 109 101 109 13 130 250 170 170 ") << version;
        EXPECT_EQ(read_file(last_story_dir() + "/t"), "on screen 6 109 101 109 13 130 250 170 170 ") << version;
    }
}

// Sixteen tables nest; a seventeenth selection is ignored, so its text
// goes to the sixteenth table and the next -3 closes that one.
TEST(output_stream, sixteen_nested_tables_and_a_seventeenth_ignored) {
    story_builder b(5);
    b.label("tables");
    b.fill(17 * 8, 0xAA);
    uint32_t tables = b.address("tables");
    b.start();
    for (int k = 0; k < 17; k++) {
        output_stream(b, 3, tables + 8 * k);
        b.op(op_print_char, {small(static_cast<uint8_t>('A' + k))});
    }
    output_stream(b, -3);                 // closes the sixteenth
    b.op(op_print_char, {small('r')});    // into the fifteenth
    for (int k = 0; k < 15; k++) output_stream(b, -3);
    output_stream(b, -3);                 // none open: ignored
    print_text(b, "| ");
    for (int k = 0; k < 17; k++) {
        print_word_at(b, tables + 8 * k);
        print_byte_at(b, tables + 8 * k + 2);
        print_byte_at(b, tables + 8 * k + 3);
    }
    b.op(op_quit);
    std::string expected = "| ";
    for (int k = 0; k < 14; k++) expected += "1 " + std::to_string('A' + k) + " 170 ";
    expected += "2 " + std::to_string('O') + " " + std::to_string('r') + " ";
    expected += "2 " + std::to_string('P') + " " + std::to_string('Q') + " ";
    expected += "-21846 170 170 ";  // the seventeenth table is untouched (0xAAAA)
    EXPECT_EQ(story_text(run_story(b.finish(), {"-g", "255,400"})), expected);
}

// The count word wraps from 65535 to 0, and so the next character lands
// at offset 2 again.
TEST(output_stream, memory_stream_count_wraps) {
    story_builder b(5);
    b.label("table");
    b.fill(6, 0);
    uint32_t table = b.address("table");
    b.start();
    output_stream(b, 3, table);
    b.op(op_storew, {large(static_cast<uint16_t>(table)), small(0), large(0xFFFF)});
    b.op(op_print_char, {small('z')});
    b.op(op_print_char, {small('y')});
    output_stream(b, -3);
    print_word_at(b, table);
    print_byte_at(b, table + 2);
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "1 121 ");
}

// A table at the top of the 16-bit range still lies in story memory.
TEST(output_stream, memory_stream_at_the_highest_address) {
    story_builder b(5);
    b.start();
    output_stream(b, 3, 0xFFFF);
    print_text(b, "abc");
    output_stream(b, -3);
    print_text(b, "ok");
    b.op(op_quit);
    run_result r = run_story(b.finish());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(story_text(r), "ok");
}

TEST(output_stream, transcript_holds_raw_lower_window_bytes_while_bit_0_is_set) {
    story_builder b(5);
    b.start();
    print_text(b, "before ");
    output_stream(b, 2);
    print_text(b, "Hi");
    b.op(op_new_line);
    b.op(op_print_char, {small(155)});
    b.op(op_print_char, {small(130)});
    b.op(op_set_window, {small(1)});
    print_text(b, "upper");
    b.op(op_set_window, {small(0)});
    output_stream(b, -1);  // screen off: the transcript still gets text
    print_text(b, "quiet ");
    output_stream(b, 1);
    output_stream(b, -2);
    print_text(b, "after ");
    // The story may switch the transcript through the header itself.
    b.op(op_storeb, {small(0), small(0x11), small(1)});
    print_text(b, "poke");
    b.op(op_quit);
    run_result r = run_story(b.finish(), {"-s", "t"});
    EXPECT_EQ(story_text(r), "before Hi\r\naeafter poke");
    EXPECT_EQ(read_file(last_story_dir() + "/t"), "Hi\r\x9b\x82quiet poke");
}

// Without a transcript file, the first character that would go to it sets
// bit 2 of header byte 0x10; text in the upper window does not.
TEST(output_stream, transcript_without_a_file_sets_bit_2_of_byte_0x10) {
    story_builder b(5);
    b.start();
    b.op(op_storeb, {small(0), small(0x10), small(0)});
    output_stream(b, 2);
    print_byte_at(b, 0x10);  // read before the first character
    print_byte_at(b, 0x10);
    print_byte_at(b, 0x11);
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "0 4 1 ");

    story_builder upper(5);
    upper.start();
    upper.op(op_storeb, {small(0), small(0x10), small(0)});
    output_stream(upper, 2);
    upper.op(op_set_window, {small(1)});
    print_text(upper, "hidden");
    upper.op(op_set_window, {small(0)});
    output_stream(upper, -2);
    print_byte_at(upper, 0x10);
    upper.op(op_quit);
    EXPECT_EQ(story_text(run_story(upper.finish())), "0 ");
}

// Unknown stream numbers and stream 4 without a command log change
// nothing that shows.
TEST(output_stream, unknown_streams_are_ignored) {
    story_builder b(5);
    b.start();
    for (int16_t n : {0, 5, -5, 4, -4, 100, -3}) output_stream(b, n);
    print_text(b, "ok");
    b.op(op_quit);
    run_result r = run_story(b.finish());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(story_text(r), "ok");
}
