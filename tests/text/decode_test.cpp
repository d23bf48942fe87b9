// Z-string decoding: alphabets and shifts of every version, escapes,
// abbreviations and their bounds, custom alphabets, the print instructions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

using zchar_list = std::vector<int>;

// One row of the table test. Strings are raw Z-characters, so a case can place a shift or an
// escape at an exact spot in a word. A list that does not fill its last word is padded with 5s,
// which print nothing: {6} is stored as 6, 5, 5.
struct decode_case {
    const char* what;
    int version;
    std::vector<zchar_list> strings;  // printed one after another
    std::map<int, zchar_list> abbreviations;  // table index (32 x bank + entry) -> string
    std::string expected;
};

// Abbreviation strings given as raw Z-characters, then the 96-entry table.
void raw_abbreviations(story_builder& b, const std::map<int, zchar_list>& strings) {
    // The strings go out first so that their addresses are known when the table is written. A
    // table entry holds half the byte address, so a string must start at an even address; aligning
    // to 4 ensures that. Entries without a string hold 0, and the cases must not use them.
    std::map<int, uint32_t> at;
    for (const auto& [index, z] : strings) {
        b.align(4);
        at[index] = b.here();
        b.zchars(z);
    }
    b.align(4);
    b.set_header_word(0x18, static_cast<uint16_t>(b.here()));
    for (int i = 0; i < 96; i++) b.word(at.count(i) ? static_cast<uint16_t>(at[i] / 2) : 0);
}

// Turns a case into a whole story and runs it: one print instruction for each string, so decoding
// starts afresh every time, then quit. A bad exit status is reported but the text is still
// returned, so the caller's comparison shows what was printed.
std::string decode(const decode_case& c) {
    story_builder b(c.version);
    b.start();
    for (const zchar_list& z : c.strings) {
        b.op(op_print);
        b.zchars(z);
    }
    b.op(op_quit);
    // The abbreviation data follows quit, where execution cannot run into it.
    raw_abbreviations(b, c.abbreviations);
    run_result r = run_story(b.finish(), {"-g", "255,200"});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    return story_text(r);
}

}  // namespace

TEST(decode, z_character_table) {
    // An escape joins two five-bit halves: 4, 27 is 4 x 32 + 27 = 155, and 9, 1 is 289, whose low
    // byte is 33. An abbreviation code picks entry 32 x (code - 1) + next in version 3 and later,
    // so 3, 2 is entry 66. In the self-reference case the outer string and three nested levels
    // give "bbb", then the outer 6 adds "a".
    const decode_case cases[] = {
        {"end bit with 5 5 5 prints nothing", 3, {{5, 5, 5}}, {}, ""},
        {"second 4 locks A1", 3, {{4, 4, 6, 7}}, {}, "AB"},
        {"5 in a locked A1 returns to A0", 3, {{4, 4, 6, 5, 6}}, {}, "Aa"},
        {"one-character shift", 3, {{4, 6, 6}}, {}, "Aa"},
        {"5 5 locks A2", 3, {{5, 5, 8, 9, 4, 6}}, {}, "01a"},
        {"4 in a locked A2 returns to A0", 3, {{5, 5, 8, 4, 6, 6}}, {}, "0aa"},
        {"Z-character 0 is a space in A1 and A2", 3, {{4, 0, 6, 5, 0, 6}}, {}, " a a"},
        {"escape 1 1 is ZSCII 33", 3, {{5, 6, 1, 1}}, {}, "!"},
        {"escape 8 0 is code 256 and prints nothing", 3, {{6, 5, 6, 8, 0, 6}}, {}, "aa"},
        {"escape 9 1 is code 289 and keeps its low byte 33", 3, {{5, 6, 9, 1}}, {}, "!"},
        {"escape above 127 reaches the console mapping", 3, {{5, 6, 4, 27}}, {}, "ae"},
        {"A2 7 is a newline", 3, {{6, 5, 7, 6}}, {}, "a\r\na"},
        {"escape 6 last in its word", 3, {{6, 5, 6, 1, 1, 6}}, {}, "a!a"},
        {"escape 6 second in its word", 3, {{5, 6, 1, 1, 6, 6}}, {}, "!aa"},
        {"string ending in an escape start; the next starts in A0", 3, {{6, 5, 6}, {6}}, {}, "aa"},
        {"string ending in an escape high half", 3, {{5, 6, 3}, {6}}, {}, "a"},
        {"string ending in an abbreviation code", 3, {{6, 6, 2}, {6}}, {{32, {7}}}, "aaa"},
        {"string ending in a lock; the next starts in A0", 3, {{6, 4, 4}, {6}}, {}, "aa"},
        {"abbreviation banks 0, 1 and 2", 3, {{1, 0, 2, 1, 3, 2}},
         {{0, {6}}, {33, {7}}, {66, {8}}}, "abc"},
        {"a lock before an abbreviation stays after it", 3, {{4, 4, 6, 1, 0, 6}}, {{0, {6, 7}}}, "AabA"},
        {"an abbreviation's own lock stays inside it", 3, {{6, 1, 0, 6}}, {{0, {5, 5, 8}}}, "a0a"},
        {"an abbreviation inside an abbreviation", 3, {{1, 0, 6}}, {{0, {7, 1, 1}}, {1, {8}}}, "bca"},
        {"a self-referencing abbreviation stops three levels deep", 3, {{1, 0, 6}},
         {{0, {7, 1, 0}}}, "bbba"},
        {"escape codes across an abbreviation's end are dropped", 3, {{1, 0, 6}}, {{0, {5, 6}}}, "a"},

        {"version 1: Z-character 1 is a newline in every alphabet", 1, {{6, 1, 2, 1, 3, 1, 6}}, {},
         "a\r\n\r\n\r\na"},
        {"version 1: A2 7 is the digit 0 and 8 is 1", 1, {{3, 7, 3, 8}}, {}, "01"},
        {"version 1: A2 has < where later versions have -", 1, {{3, 27, 3, 28}}, {}, "<-"},
        {"version 1: 2 shifts up for one character", 1, {{2, 6, 6}}, {}, "Aa"},
        {"version 1: 4 locks", 1, {{4, 6, 6}}, {}, "AA"},
        {"version 2: A2 7 is a newline", 2, {{3, 7, 6}}, {}, "\r\na"},
        {"version 2: Z-character 1 starts an abbreviation", 2, {{1, 1, 6}}, {{1, {7, 8}}}, "bca"},
        {"version 2: 2 2 adds up to A2, then A0 again", 2, {{2, 2, 8, 6}}, {}, "0a"},
        {"version 2: 3 from A2 goes to A1", 2, {{3, 3, 6, 6}}, {}, "Aa"},
        {"version 2: 4 locks A1, 4 again locks A2", 2, {{4, 6, 4, 8, 9}}, {}, "A01"},
        {"version 2: 5 from a locked A1 locks A0", 2, {{4, 6, 5, 6}}, {}, "Aa"},
        {"version 2: 2 in a locked A1 shifts to A2 once", 2, {{4, 2, 8, 6}}, {}, "0A"},
        {"version 2: 3 is a shift, not an abbreviation", 2, {{3, 8}}, {{64, {6}}}, "0"},

        {"version 5 shifts as version 3", 5, {{4, 4, 6, 7, 5, 6}}, {}, "ABa"},
        {"version 5 abbreviation bank 2", 5, {{3, 31}}, {{95, {6, 7}}}, "ab"},
        {"version 9: 2 and 3 start abbreviations", 9, {{2, 1, 3, 2, 6}}, {{33, {7}}, {66, {8}}}, "bca"},
        {"version 9: 4 4 locks A1", 9, {{4, 4, 6, 7, 5, 6}}, {}, "ABa"},
        {"version 10: 4 is a one-character shift", 10, {{4, 6, 6}}, {}, "Aa"},
        {"version 10: 5 5 locks A2; abbreviation restores it", 10, {{5, 5, 8, 1, 0, 9}},
         {{0, {6}}}, "0a1"},
    };
    for (const decode_case& c : cases) EXPECT_EQ(decode(c), c.expected) << c.what;
}

TEST(decode, custom_alphabet_replaces_all_three_rows_and_0_prints_nothing) {
    for (int version : {5, 8}) {
        story_builder b(version);
        b.start();
        b.op(op_print);
        // A0 6, A0 7 (the 0 entry), A1 6, A2 8, A2 7 (newline), A2 6 (escape 1 1)
        b.zchars({6, 7, 4, 6, 5, 8, 5, 7, 5, 6, 1, 1});
        b.op(op_quit);
        b.align(2);
        b.set_header_word(0x34, static_cast<uint16_t>(b.here()));
        // Z-character z of row r is read at 26 x r + z - 6, so A1 6 is entry 26 and A2 8 is entry
        // 54. The dots fill the entries the string should not reach, so a wrong lookup shows up in
        // the output.
        std::vector<uint8_t> table(78, '.');
        table[0] = 'z';
        table[1] = 0;
        table[26] = 'Q';
        table[54] = '7';
        table[53] = 'N';  // the newline position is never printed
        table[52] = 'E';  // nor the escape position
        b.bytes(table);
        run_result r = run_story(b.finish(), {"-g", "255,200"});
        EXPECT_EQ(story_text(r), "zQ7\r\n!") << version;
    }
}

TEST(decode, custom_alphabet_in_version_8_abbreviation) {
    // The custom table is used inside abbreviation strings too.
    story_builder b(8);
    b.start();
    b.op(op_print);
    b.zchars({1, 0});
    b.op(op_quit);
    b.align(2);
    b.set_header_word(0x34, static_cast<uint16_t>(b.here()));
    // With this table the abbreviation's 6 and 7 are entries 0 and 1, "@" and "-". The default
    // alphabet would give "ab" instead.
    std::vector<uint8_t> table(78, '-');
    table[0] = '@';
    b.bytes(table);
    raw_abbreviations(b, {{0, {6, 7}}});
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "@-");
}

TEST(decode, print_ret_ends_the_line_and_returns_1) {
    for (int version : {3, 5}) {
        story_builder b(version);
        b.start();
        // The result goes to a global and is printed after the call, which puts the 1 behind the
        // line end in the expected text.
        b.op(op_call_vs, {routine("r")}).store(0x10);
        b.op(op_print_num, {var(0x10)});
        b.op(op_quit);
        b.routine("r", 0);
        b.op(op_print_ret);
        b.zstring("done");
        // This directly follows print_ret in the routine, so its text would appear if the
        // instruction failed to return.
        b.print("never");
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), "done\r\n1") << version;
    }
}

TEST(decode, print_addr_and_print_paddr_with_each_packing) {
    for (int version : {1, 2, 3, 4, 5, 7, 8, 9, 10}) {
        story_builder b(version);
        // The two offsets differ, so unpacking the string address with the routine offset would
        // land on the wrong bytes.
        if (version == 7 || version == 9 || version == 10) b.set_offsets(4, 3);
        b.start();
        b.op(op_print_addr, {address_of("inline")});
        b.op(op_print_paddr, {packed_string("s")});
        // Text printed after both instructions shows that the story resumes in the right place
        // once a string elsewhere has been read.
        b.op(op_print, {});
        b.zstring(" after");
        b.op(op_quit);
        b.align(2);
        b.label("inline");
        b.zstring("Plain ");
        b.string("s", "Packed (text)");
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), "Plain Packed (text) after") << version;
        EXPECT_EQ(r.status, 0) << version << r.err;
    }
}

TEST(decode, string_without_end_bit_stops_at_end_of_story_memory) {
    // A version 10 story of the full 2 MiB whose last 32 bytes (the last
    // reachable by print_paddr) are a string with no end bit: printing
    // stops at the end of memory and the story goes on.
    constexpr uint32_t memory_size = 0x200000;
    constexpr uint32_t string_at = memory_size - 32;
    constexpr uint16_t offset_words = 0xFFFF;
    story_builder b(10);
    b.set_offsets(0, offset_words);
    b.start();
    // The operand comes to 0xFFFF as well: (2097120 - 65535 x 16) / 16 = 65535. Operand and offset
    // are thus both at their largest, and (65535 + 65535) x 16 is the string's address.
    b.op(op_print_paddr, {large(static_cast<uint16_t>((string_at - offset_words * 16u) / 16))});
    b.print("|end");
    b.op(op_quit);
    b.fill(string_at - b.here());
    zchar_list z;
    std::string expected;
    // 32 bytes are 16 words of three Z-characters, hence 48. Every fourth one is a space and the
    // others are letters of A0, so the text begins "abc efg " and needs no shifts.
    for (int i = 0; i < 48; i++) {
        int c = i % 4 == 3 ? 0 : 6 + i % 26;
        z.push_back(c);
        expected.push_back(c == 0 ? ' ' : static_cast<char>('a' + c - 6));
    }
    b.zchars(z, false);
    std::vector<uint8_t> image = b.finish();
    // If the image were longer, the string would not end at the end of memory and the test would
    // prove nothing.
    ASSERT_EQ(image.size(), memory_size);
    run_result r = run_story(image, {"-g", "255,200"});
    EXPECT_EQ(story_text(r), expected + "|end");
    EXPECT_EQ(r.status, 0) << r.err;
}

// Abbreviation 0 is "a" followed by thousands of codes naming itself. The
// depth limit alone would print about nine million letters; the expansion
// of one string is bounded as a whole, so the print ends at once, the
// nesting still shows, and the outer string's own letters after the code
// still print.
TEST(decode, self_referencing_abbreviation_expansion_is_bounded_per_string) {
    for (int version : {3, 8}) {
        story_builder b(version);
        b.start();
        b.op(op_print);
        b.zchars({29, 1, 0, 30});  // x, abbreviation 0, y
        b.op(op_quit);
        b.align(4);
        uint32_t at = b.here();
        // One letter and 3000 two-character codes make 6001 Z-characters, padded to 2001 words.
        // Each code names entry 0, this same string.
        zchar_list z = {6};
        for (int k = 0; k < 3000; k++) z.insert(z.end(), {1, 0});
        b.zchars(z);
        b.align(2);
        b.set_header_word(0x18, static_cast<uint16_t>(b.here()));
        for (int i = 0; i < 96; i++) b.word(static_cast<uint16_t>(at / 2));
        std::string dir = make_temp_dir();
        write_file(dir + "/story", b.finish());
        run_result r = run_nurlo({"-g", "255,200", "story"}, "", dir, 20);
        ASSERT_EQ(r.status, 0) << "version " << version << ": " << r.err;
        std::string text = story_text(r);
        // The shortest text that can pass is "xaaay", five characters; the check also keeps back()
        // from being called on an empty string.
        ASSERT_GE(text.size(), 5u) << version;
        EXPECT_EQ(text.substr(0, 4), "xaaa") << version;  // three levels deep
        EXPECT_EQ(text.back(), 'y') << version;
        // The first character after x that is not an "a" must be the last one, so nothing but the
        // letters of the expansion stands between x and y.
        EXPECT_EQ(text.find_first_not_of('a', 1), text.size() - 1) << version;
    }
}
