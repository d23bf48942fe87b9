// print_num, print_char and new_line through whole runs of small stories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

// value is the operand word and text the same 16 bits read as signed: 65529, the cast of -7,
// prints as -7, while 32767 is the largest that stays positive.
struct number_case {
    uint16_t value;
    const char* text;
};

}  // namespace

TEST(output_print, print_num_signed_values) {
    const number_case cases[] = {
        {0x8000, "-32768"}, {0, "0"}, {static_cast<uint16_t>(-7), "-7"}, {7, "7"},
        {32767, "32767"},   {10, "10"}, {100, "100"}, {static_cast<uint16_t>(-1), "-1"},
        {static_cast<uint16_t>(-10000), "-10000"},
    };
    for (int version : {3, 5, 8}) {
        story_builder b(version);
        b.start();
        for (const number_case& c : cases) {
            // The operand must be large because a value such as 0x8000 does not fit in the one
            // byte of a small operand.
            b.op(op_print_num, {large(c.value)});
            b.op(op_new_line);
        }
        b.op(op_quit);
        std::string expected;
        for (const number_case& c : cases) {
            expected.append(c.text);
            expected.append("\r\n");
        }
        run_result r = run_story(b.finish(), {"-g", "255,80"});
        EXPECT_EQ(r.status, 0) << version;
        EXPECT_EQ(story_text(r), expected) << version;
    }
}

TEST(output_print, print_char_uses_low_byte_and_new_line_sends_13_then_10) {
    story_builder b(5);
    b.start();
    b.op(op_print_char, {large(0x0141)});  // 'A' with a high byte
    b.op(op_print_char, {small('b')});
    // No space ends either word, so both rest on a flush: new_line must write the pending "Ab"
    // before its 13 and 10, and quitting must write the "c".
    b.op(op_new_line);
    b.op(op_print_char, {small('c')});
    b.op(op_quit);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "Ab\r\nc");
}

TEST(output_print, print_char_zero_prints_nothing) {
    story_builder b(5);
    b.start();
    b.op(op_print_char, {small('x')});
    // A letter on each side makes stray output show: a space or a raw zero byte would stand
    // between x and y.
    b.op(op_print_char, {small(0)});
    b.op(op_print_char, {small('y')});
    b.op(op_quit);
    EXPECT_EQ(story_text(run_story(b.finish())), "xy");
}
