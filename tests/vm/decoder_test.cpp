// Instruction forms, operand types and the invalid-instruction stop.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/show.h"

using namespace nurlo_test;

namespace {

TEST(decoder, long_and_short_forms_with_every_operand_type) {
    story_builder b(5);
    b.start();
    b.op(0xCD, {small(0x10), small(30)});  // g0 = 30
    // add in long form: small/small, small/variable, variable/small, variable/variable
    const uint8_t long_forms[] = {0x14, 0x34, 0x54, 0x74};
    for (uint8_t first : long_forms) {
        bool a_var = first & 0x40, b_var = first & 0x20;
        b.op_raw({first, static_cast<uint8_t>(a_var ? 0x10 : 1), static_cast<uint8_t>(b_var ? 0x10 : 2), 0x11});
        show(b, var(0x11));
    }
    // ret in short form through a call: large, small, variable operand.
    b.op(0x88, {routine("large")}).store(0x11);
    show(b, var(0x11));
    b.op(0x88, {routine("small")}).store(0x11);
    show(b, var(0x11));
    b.op(0x88, {routine("variable")}).store(0x11);
    show(b, var(0x11));
    b.op(0xBA);
    b.routine("large", 0);
    b.op_raw({0x8B, 0x12, 0x34});
    b.routine("small", 0);
    b.op_raw({0x9B, 0x07});
    b.routine("variable", 0);
    b.op_raw({0xAB, 0x10});
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "3 31 32 60 4660 7 30 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(decoder, variable_form_type_bytes) {
    story_builder b(5);
    b.start();
    // je with type byte 0xFF: no operands, so the branch is taken on false.
    b.op_raw({0xC1, 0xFF}).branch("no_operands", false);
    b.op(0x00);
    b.label("no_operands");
    // 0x5F: two small constants.
    b.op_raw({0xC1, 0x5F, 0x04, 0x04}).branch("two_small");
    b.op(0x00);
    b.label("two_small");
    // 0xDF: the first type is omitted, so operand_count is 0, but the small
    // constant in the second position is still read before the branch byte.
    b.op_raw({0xC1, 0xDF, 0x04}).branch("counted_none", false);
    b.op(0x00);
    b.label("counted_none");
    // call_vs2 with seven arguments through two type bytes.
    b.op(0xEC, {routine("sum"), small(1), small(2), small(3), small(4), small(5), small(6), small(7)}).store(0x10);
    show(b, var(0x10));
    // The extended form of 0xEC also takes two type bytes.
    b.op_extended(0xEC, {routine("sum"), small(1), small(1), small(1), small(1), small(1), small(1), small(1)})
        .store(0x10);
    show(b, var(0x10));
    // An extended instruction numbered 0xE0 is call_vs.
    b.op_extended(0xE0, {routine("sum"), small(40), small(2)}).store(0x10);
    show(b, var(0x10));
    b.op(0xBA);
    b.routine("sum", 7);
    b.op(0xD4, {var(1), var(2)}).store(0);
    for (int i = 3; i <= 7; i++) b.op(0xD4, {sp(), var(static_cast<uint8_t>(i))}).store(0);
    b.op(0xB8);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "28 7 42 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(decoder, invalid_instructions_stop_with_code_and_address) {
    struct invalid_case {
        std::vector<uint8_t> code;
        const char* message;
    };
    // The story's code starts at 0x220 (after the header and globals).
    const invalid_case cases[] = {
        {{0x00, 0x01, 0x02}, "\n*** Invalid instruction: C0 (near 000223)\n"},
        {{0xBE, 0x1E, 0xFF}, "\n*** Invalid instruction: 1E (near 000223)\n"},
        {{0xBE, 0x1E, 0x5F, 0x01, 0x02}, "\n*** Invalid instruction: 1E (near 000225)\n"},
        {{0xBE, 0x90, 0x7F, 0x01}, "\n*** Invalid instruction: 90 (near 000224)\n"},
        {{0xDE, 0x0F, 0x12, 0x34}, "\n*** Invalid instruction: DE (near 000226)\n"},
        {{0xBE, 0x05, 0xFF}, "\n*** Invalid instruction: 05 (near 000223)\n"},
    };
    for (const invalid_case& c : cases) {
        story_builder b(5);
        b.start();
        ASSERT_EQ(b.here(), 0x220u);
        b.op_raw(c.code);
        run_result r = run_story(b.finish());
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "\n");
    }
}

TEST(decoder, version_groups_give_codes_their_own_meaning) {
    // 0x8F is not in versions 1-4 and call_1n later; 0xE0 and 0xF9 are the
    // scaled memory instructions in versions 9 and 10.
    for (int v : {4, 5}) {
        story_builder b(v);
        b.start();
        if (v <= 4) {
            b.op(0x8F, {small(0x0F)}).store(0x10);  // not
            show(b, var(0x10));
        } else {
            b.op(0x8F, {routine("r")});  // call_1n
        }
        b.op(0xBA);
        b.routine("r", 0);
        b.op(0xE5, {small('r')});
        b.op(0xB0);
        EXPECT_EQ(story_text(run_story(b.finish())), v <= 4 ? "-16 " : "r") << v;
    }
    story_builder b(9);
    b.start();
    b.op(0xF9, {large(0x100), small(3), small(1), large(0xBEEF)});  // storew_scaled at 0x207
    b.op(0xE0, {large(0x100), small(3), small(1)}).store(0x10);       // loadw_scaled
    show(b, var(0x10));
    b.op(0xCF, {large(0x207), small(0)}).store(0x10);  // the same word by loadw
    show(b, var(0x10));
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "-16657 -16657 ");
}

TEST(decoder, pc_running_off_the_end_of_memory_stops_cleanly) {
    story_builder b(5);
    b.start();
    b.op(0x8C, {large(0x8000)});  // jump backwards below address 0
    run_result r = run_story(b.finish());
    // Past story memory every byte reads 0, which decodes as long-form 0x00.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n*** Invalid instruction: C0 (near 200003)\n");
    EXPECT_EQ(r.signal, 0);
}

}  // namespace
