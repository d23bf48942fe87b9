// The core instruction set: arithmetic, comparisons, variables and the
// stack, memory and tables, calls by address, verify.
#include <gtest/gtest.h>

#include <string>

#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/show.h"

using namespace nurlo_test;

namespace {

// Runs each storing instruction on large constants and prints its result.
TEST(instructions, storing_results_table) {
    struct result_case {
        int code;
        std::vector<uint16_t> operands;
        int16_t expected;  // printed signed by print_num
    };
    const result_case cases[] = {
        {0xD4, {0x7FFF, 1}, -32768},      // add wraps
        {0xD5, {0, 1}, -1},               // sub
        {0xD6, {256, 256}, 0},            // mul keeps the low 16 bits
        {0xD6, {0xFFFF, 3}, -3},
        {0xD7, {0xFFF9, 2}, -3},          // div -7 2 truncates toward zero
        {0xD8, {0xFFF9, 2}, -1},          // mod -7 2 takes the sign of a
        {0xD8, {7, 0xFFFE}, 1},           // mod 7 -2
        {0xD7, {0x8000, 0xFFFF}, -32768}, // div -32768 -1
        {0xD7, {7, 0xFFFE}, -3},
        {0xC8, {0x0F0F, 0x00FF}, 0x0FFF}, // or
        {0xC9, {0x0F0F, 0x00FF}, 0x000F}, // and
        {0xDD, {0x0F0F, 0x00FF}, 0x0FF0}, // xor
        {0xF8, {0x0000}, -1},             // not
        {0x02, {0x8000, 0xFFF1}, 1},      // log_shift -15
        {0x03, {0x8000, 0xFFF1}, -1},     // art_shift -15
        {0x02, {1, 16}, 0},
        {0x02, {1, 32}, 1},               // counts are taken modulo 32
        {0x02, {1, 33}, 2},
        {0x02, {1, 15}, -32768},
        {0x03, {0x8000, 0xFFF0}, -1},     // art_shift right by 16 fills with the sign
        {0x03, {0x4000, 0xFFF0}, 0},
        {0x02, {0xFFFF, 0xFFF0}, 0},      // log_shift right by 16
        {0x03, {0xFFF0, 2}, -64},         // left shifts are the same for both
    };
    story_builder b(5);
    b.start();
    std::string expected;
    for (const result_case& c : cases) {
        std::vector<operand> ops;
        for (uint16_t v : c.operands) ops.push_back(large(v));
        b.op(c.code, ops).store(0x10);
        show(b, var(0x10));
        expected += std::to_string(c.expected) + " ";
    }
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), expected);
    EXPECT_EQ(r.err, "");
}

TEST(instructions, comparisons_table) {
    struct branch_case {
        int code;
        std::vector<uint16_t> operands;
        bool taken;
    };
    const branch_case cases[] = {
        {0xC2, {0xFFFF, 0}, true},        // jl -1 0
        {0xC3, {0x8000, 0x7FFF}, false},  // jg -32768 32767
        {0xC3, {0x7FFF, 0x8000}, true},
        {0xC1, {5, 7, 5}, true},          // je with three operands
        {0xC1, {5, 7, 6, 5}, true},       // and four
        {0xC1, {5, 7, 6, 4}, false},
        {0xC1, {5}, false},               // a single operand never branches on true
        {0xC1, {5, 5}, true},
        {0xC7, {0x0F0F, 0x0101}, true},   // test
        {0xC7, {0x0F0F, 0x1001}, false},
        {0x80, {0}, true},                // jz
        {0x80, {1}, false},
    };
    story_builder b(5);
    b.start();
    std::string expected;
    int n = 0;
    for (const branch_case& c : cases) {
        std::vector<operand> ops;
        for (uint16_t v : c.operands) ops.push_back(large(v));
        std::string yes = "yes" + std::to_string(n), next = "next" + std::to_string(n);
        n++;
        if (c.code == 0xC1 && ops.size() != 2) b.op_variable_form(c.code, ops); else b.op(c.code, ops);
        b.branch(yes);
        b.op(0xE5, {small('n')});
        b.jump(next);
        b.label(yes);
        b.op(0xE5, {small('y')});
        b.label(next);
        expected += c.taken ? "y" : "n";
    }
    b.op(0xBF).branch("always");  // 0xBF always branches
    b.op(0x00);
    b.label("always");
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), expected);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(instructions, variable_operands_replace_the_stack_top_in_place) {
    story_builder b(5);
    b.start();
    b.op(0xE8, {small(1)});
    b.op(0xE8, {small(5)});
    b.op(0x85, {small(0)});                  // inc the top: 6
    b.op(0x8E, {small(0)}).store(0x10);      // load copies the top
    show(b, var(0x10));
    b.op(0xCD, {small(0), small(9)});        // store replaces the top
    b.op(0x0C, {small(1)}).store(0x11);      // depth unchanged: index 1
    show(b, var(0x11));
    b.op(0xC5, {small(0), small(9)}).branch("over");  // inc_chk top 9: 10 > 9
    b.op(0x00);
    b.label("over");
    b.op(0xC4, {small(0), small(10)}).branch("under");  // dec_chk: 9 < 10
    b.op(0x00);
    b.label("under");
    show(b, sp());                           // 9
    b.op(0xE8, {small(2)});                  // stack 1, 2
    b.op(0xE9, {small(0)});                  // pull 0: stack 2
    show(b, sp());
    b.op(0x0C, {small(1)}).store(0x11);      // empty again
    show(b, var(0x11));
    b.op(0xE8, {small(3)});
    b.op(0xE9, {small(0x12)});               // pull into a global
    show(b, var(0x12));
    b.op(0x86, {small(0x12)});               // dec
    show(b, var(0x12));
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "6 1 9 2 -1 3 2 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

// A globals table that starts below address 32 (here in the header): the
// first global is still the table's first word, read and written in place.
TEST(instructions, globals_table_below_address_32) {
    story_builder b(5);
    b.set_header_word(0x0C, 0x1E);
    b.start();
    b.op(0xCD, {small(0x10), large(0x1234)});
    show(b, var(0x10));
    b.op(0x85, {small(0x10)});
    b.op(0xD4, {var(0x10), small(1)}).store(0x10);
    show(b, var(0x10));
    b.op(0xCF, {small(0x1E), small(0)}).store(0);
    show(b, sp());
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "4660 4662 4662 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

// Versions 1-8 form the four array addresses modulo 0x10000, as their
// stories expect; versions 9 and 10 keep the full sum. The same story runs
// in each version.
TEST(instructions, array_addresses_wrap_at_64k_up_to_version_8) {
    struct address_case {
        int version;
        const char* expected;
    };
    // loadw a+2 -1; storeb 0 0x9000 then loadb 0x9000 0; loadb 0 0x8522;
    // storeb 0xFFFF words+1 then loadw words 0 and loadb 0xFFFF words+1;
    // storew 0 -1 then
    // loadw 0xFFFE 0; loadw 0 -1 (below address 0 in the large versions).
    const address_case cases[] = {
        {3, "4660 77 55 26164 102 16962 16962 "},
        {5, "4660 77 55 26164 102 16962 16962 "},
        {8, "4660 77 55 26164 102 16962 16962 "},
        {9, "4660 0 0 4660 102 0 0 "},
        {10, "4660 0 0 4660 102 0 0 "},
    };
    for (const address_case& c : cases) {
        story_builder b(c.version);
        b.label("words");
        b.word(0x1234);
        b.word(0x5678);
        b.start();
        uint16_t words = static_cast<uint16_t>(b.address("words"));
        b.op(0xCF, {large(static_cast<uint16_t>(words + 2)), large(0xFFFF)}).store(0x10);
        show(b, var(0x10));
        b.op(0xE2, {small(0), large(0x9000), small(77)});  // index -0x7000
        b.op(0xD0, {large(0x9000), small(0)}).store(0x10);
        show(b, var(0x10));
        b.op(0xE2, {large(0x8522), small(0), small(55)});
        b.op(0xD0, {small(0), large(0x8522)}).store(0x10);  // Inform's 0->address
        show(b, var(0x10));
        uint16_t past = static_cast<uint16_t>(words + 1);  // 0xFFFF + past wraps to words
        b.op(0xE2, {large(0xFFFF), large(past), small(0x66)});
        b.op(0xCF, {large(words), small(0)}).store(0x10);
        show(b, var(0x10));
        b.op(0xD0, {large(0xFFFF), large(past)}).store(0x10);
        show(b, var(0x10));
        b.op(0xE1, {small(0), large(0xFFFF), large(0x4242)});
        b.op(0xCF, {large(0xFFFE), small(0)}).store(0x10);
        show(b, var(0x10));
        b.op(0xCF, {small(0), large(0xFFFF)}).store(0x10);
        show(b, var(0x10));
        b.op(0xBA);
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), c.expected) << "version " << c.version;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(instructions, calls_with_address_zero_and_by_byte_address) {
    story_builder b(5);
    b.start();
    b.op(0xE0, {large(0), small(1)}).store(0x10);  // call_vs 0 stores 0, no frame
    show(b, var(0x10));
    b.op(0xF9, {large(0), small(1)});              // call_vn 0: nothing
    b.op(0x0C, {small(0)}).store(0x10);            // still frame 0
    show(b, var(0x10));
    b.op(0x0B, {address_of("plain"), small(8)}).store(0x10);  // call_at_address
    show(b, var(0x10));
    b.op(0xBA);
    b.align(2);
    b.byte(0);  // an odd address: no packed address could reach it
    b.label("plain");
    b.byte(1);
    b.op(0xD4, {var(1), small(1)}).store(0);
    b.op(0xB8);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "0 -1 9 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(instructions, division_by_zero_reports_and_goes_on) {
    story_builder b(5);
    b.start();
    b.op(0xD7, {small(7), small(0)}).store(0x10);
    show(b, var(0x10));
    b.op(0xD8, {small(7), small(0)}).store(0x10);
    show(b, var(0x10));
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "8 8 ");
    EXPECT_EQ(r.err, "\n*** Division by zero\n\n*** Division by zero\n");
    EXPECT_EQ(r.status, 0);
}

TEST(instructions, scan_table_forms) {
    story_builder b(5);
    b.label("table");
    b.bytes({0x00, 0x41, 0x41, 0x42, 0x12, 0x34, 0x00, 0x41});
    b.start();
    operand table = address_of("table");
    uint32_t at = b.address("table");
    // byte entries 1 apart: first 0x41 is at table + 1
    b.op(0xF7, {small(0x41), table, small(8), small(0x01)}).store(0x10).branch("found1");
    b.op(0x00);
    b.label("found1");
    show(b, var(0x10));
    // three operands: words 2 apart: the word 0x0041 at the table's start
    b.op(0xF7, {small(0x41), table, small(4)}).store(0x10).branch("found2");
    b.op(0x00);
    b.label("found2");
    show(b, var(0x10));
    // a byte search never finds a value above 255
    b.op(0xF7, {large(0x1234), table, small(8), small(0x01)}).store(0x10).branch("bad", true);
    show(b, var(0x10));
    // length 0: nothing searched, not found
    b.op(0xF7, {small(0), table, small(0), small(0x01)}).store(0x10).branch("bad", true);
    show(b, var(0x10));
    // word entries 4 apart: 0x1234 at table + 4
    b.op(0xF7, {large(0x1234), table, small(2), small(0x84)}).store(0x10).branch("found3");
    b.label("bad");
    b.op(0x00);
    b.label("found3");
    show(b, var(0x10));
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), std::to_string(at + 1) + " " + std::to_string(at) + " 0 0 " +
                                 std::to_string(at + 4) + " ");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(instructions, copy_table_overlaps) {
    struct copy_case {
        int16_t destination_offset;  // second = first + this, or 0 for zeroing
        int16_t size;
        const char* expected;        // the eight bytes after the copy
    };
    const copy_case cases[] = {
        {1, 5, "aabcdeg"},   // forward overlap: moved up intact
        {1, -5, "aaaaaag"},  // negative size copies lowest first
        {-1, 5, "bcdeffg"},  // destination below: lowest first is right
        {0, 3, "\0\0\0defg"},
        {2, 0, "abcdefg"},
    };
    for (const copy_case& c : cases) {
        story_builder b(5);
        b.label("t");
        b.bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g'});
        b.start();
        uint32_t t = b.address("t");
        uint16_t first = static_cast<uint16_t>(c.destination_offset < 0 ? t + 1 : t);
        uint16_t second = c.destination_offset == 0 && c.size == 3 ? 0
                          : static_cast<uint16_t>(c.destination_offset < 0 ? t : t + c.destination_offset);
        b.op(0xFD, {large(first), large(second), large(static_cast<uint16_t>(c.size))});
        for (int i = 0; i < 7; i++) {
            b.op(0xD0, {large(static_cast<uint16_t>(t)), small(static_cast<uint8_t>(i))}).store(0x10);
            b.op(0xE6, {var(0x10)});
            b.op(0xE5, {small(' ')});
        }
        b.op(0xBA);
        std::string expected;
        for (int i = 0; i < 7; i++) expected += std::to_string(static_cast<unsigned char>(c.expected[i])) + " ";
        EXPECT_EQ(story_text(run_story(b.finish())), expected) << c.destination_offset << " " << c.size;
    }
}

TEST(instructions, verify_reads_the_story_file) {
    auto build = [](bool damage_checksum, int missing_bytes) {
        story_builder b(5);
        b.start();
        b.op(0xBD).branch("good");
        b.op(0xE5, {small('n')});
        b.op(0xBA);
        b.label("good");
        b.op(0xE5, {small('y')});
        b.op(0xBA);
        b.fill(8);  // room to cut from
        std::vector<uint8_t> image = b.finish();
        if (damage_checksum) image[0x1D] ^= 1;
        if (missing_bytes) {
            // The header still promises the full length: each missing byte counts -1.
            uint16_t sum = static_cast<uint16_t>((image[0x1C] << 8) | image[0x1D]);
            for (int i = 0; i < missing_bytes; i++) {
                sum = static_cast<uint16_t>(sum - image[image.size() - 1 - i] - 1);
            }
            image.resize(image.size() - missing_bytes);
            image[0x1C] = static_cast<uint8_t>(sum >> 8);
            image[0x1D] = static_cast<uint8_t>(sum);
        }
        return image;
    };
    EXPECT_EQ(story_text(run_story(build(false, 0))), "y");
    EXPECT_EQ(story_text(run_story(build(true, 0))), "n");
    EXPECT_EQ(story_text(run_story(build(true, 0), {"-v"})), "y");
    EXPECT_EQ(story_text(run_story(build(false, 3))), "y");
}

}  // namespace
