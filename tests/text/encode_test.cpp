// Word encoding: the dictionary form of every version, shifts, escapes,
// truncation, padding and custom alphabets; and the encode_text instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "text/text.h"
#include "vm/machine_state.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

struct encode_case {
    int version;
    const char* text;
    int length;  // -1: the whole text
    uint64_t expected;
};

uint64_t encode(int version, const std::string& text, int length = -1) {
    reset_machine_state(machine);
    machine.version = version;
    machine.alphabet_address = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    return encode_word(machine, bytes, length < 0 ? static_cast<int>(text.size()) : length);
}

}  // namespace

TEST(encode, dictionary_form_table) {
    const encode_case cases[] = {
        {3, "hello", -1, 0x000000003551C685},
        {5, "hello", -1, 0x00003551468594A5},
        {5, "", -1, 0x000014A514A594A5},
        {5, "hello", 0, 0x000014A514A594A5},
        {5, "Hello", -1, 0x000011AA463494A5},
        {3, "Lamp1", -1, 0x000000001226CAA5},
        {4, "abcdefghijk", -1, 0x000018E8254BB1AE},
        {5, "x+y", -1, 0x000074A6057E94A5},
        {3, "ab cd", -1, 0x0000000018E0A125},
        {2, "0", -1, 0x000000000D0594A5},
        {1, "0", -1, 0x000000000CE594A5},
        {9, "A", -1, 0x000010C514A594A5},
        {5, "\xE4", -1, 0x000014C710A594A5},
        // Only "he" of "hello" with a length of 2.
        {5, "hello", 2, 0x0000354514A594A5},
        {3, "hello", 2, 0x00000000354594A5},
    };
    for (const encode_case& c : cases) {
        EXPECT_EQ(encode(c.version, c.text, c.length), c.expected)
            << "version " << c.version << " \"" << c.text << "\" length " << c.length;
    }
}

TEST(encode, a_zero_byte_ends_the_text) {
    const uint8_t text[] = {'h', 'e', 0, 'l', 'l'};
    reset_machine_state(machine);
    machine.version = 5;
    EXPECT_EQ(encode_word(machine, text, 5), 0x0000354514A594A5u);
}

TEST(encode, shift_and_escape_cut_off_by_the_last_z_character) {
    // Version 3, "abcde^": the escape for ^ (5, 6, 1, 30) is cut after 5.
    EXPECT_EQ(encode(3, "abcde^"), encode(3, "abcde0"));
    // Hand-packed: 6 7 8 / 9 10 5 (end bit).
    EXPECT_EQ(encode(3, "abcde^"), (((6u << 10) | (7u << 5) | 8u) << 16 | 0x8000u | (9u << 10) | (10u << 5) | 5u));
    // Version 5, "abcdefgh+": the escape of the ninth character keeps only its 5.
    EXPECT_EQ(encode(5, "abcdefgh+") & 0x1F, 5u);
    EXPECT_EQ(encode(5, "abcdefgh+"), encode(5, "abcdefgh0"));
}

TEST(encode, placeholder_entries_never_match) {
    // "^" sits at A2 7 in the default table but is encoded by the escape;
    // in version 1 "0" is found at A2 7 (checked in the table above).
    uint64_t v = encode(5, "^");
    EXPECT_EQ(v >> 32, static_cast<uint64_t>((5u << 10) | (6u << 5) | 2u));  // 5, 6, 94 >> 5 = 2
    EXPECT_EQ((v >> 16) & 0x7C00, 30u << 10);                                 // 94 & 31 = 30
    // A space is always Z-character 0, and the table's space at A2 6 is
    // skipped: version 3 " a" is 0, 6, 5, 5, 5, 5.
    EXPECT_EQ(encode(3, " a"), ((0u << 10 | 6u << 5 | 5u) << 16) | 0x8000u | (5u << 10) | (5u << 5) | 5u);
}

TEST(encode, custom_alphabet_is_searched) {
    reset_machine_state(machine);
    machine.version = 5;
    uint32_t table = 0x400;
    machine.alphabet_address = table;
    // A0 holds "zyx..." reversed, A1 holds '+' first; A2 entry 52 holds 'q'
    // (never matched), so 'q' is found nowhere else and needs the escape.
    const char* a0 = "zyxwvutsrpomlkjihgfedcbaan";
    for (int i = 0; i < 26; i++) machine.story_memory[table + i] = static_cast<uint8_t>(a0[i]);
    for (int i = 26; i < 78; i++) machine.story_memory[table + i] = '.';
    machine.story_memory[table + 26] = '+';
    machine.story_memory[table + 52] = 'q';
    machine.story_memory[table + 53] = ' ';
    const uint8_t text[] = "z+ q";
    uint64_t v = encode_word(machine, text, 4);
    // z = 6; + = 4, 6; space = 0; q = 5, 6, 3, 17.
    uint64_t w0 = (6u << 10) | (4u << 5) | 6u;
    uint64_t w1 = (0u << 10) | (5u << 5) | 6u;
    uint64_t w2 = 0x8000u | (3u << 10) | (17u << 5) | 5u;
    EXPECT_EQ(v, (w0 << 32) | (w1 << 16) | w2);
}

TEST(encode, encode_text_writes_six_bytes_from_the_offset) {
    for (int version : {3, 5, 8}) {
        story_builder b(version);
        b.start();
        // encode_text text length from coded
        b.op(0xFC, {address_of("text"), small(5), small(2), address_of("coded")});
        for (int i = 0; i < 7; i++) {
            b.op(0xD0, {address_of("coded"), small(static_cast<uint8_t>(i))}).store(0);  // loadb
            b.op(0xE6, {sp()});                                                        // print_num
            b.op(0xE5, {small(' ')});
        }
        b.op(0xBA);
        b.label("text");
        b.bytes({'x', 'x', 'h', 'e', 'l', 'l', 'o', 'x'});
        b.label("coded");
        b.fill(7, 0xEE);
        run_result r = run_story(b.finish());
        // The seventh byte is untouched.
        const char* expected = version <= 3 ? "0 0 53 81 198 133 238 " : "53 81 70 133 148 165 238 ";
        EXPECT_EQ(story_text(r), expected) << version;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}
