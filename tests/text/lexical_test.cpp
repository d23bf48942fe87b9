// Lexical analysis: word boundaries, separators, positions in each text
// buffer layout, the parse buffer's limits, the flag, -q, the -d trace and
// dictionary bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "text/text.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

// The handlers in vm.h share these names.
using nurlo_test::op_loadb;
using nurlo_test::op_loadw;
using nurlo_test::op_quit;
using nurlo_test::op_tokenise;

// One four-byte entry of the parse buffer, in memory order. An address of 0 stands for a word the
// dictionary does not hold. The comparison lets a test check all three fields at once.
struct parse_entry {
    uint16_t address;
    uint8_t length;
    uint8_t position;
    bool operator==(const parse_entry&) const = default;
};

// Used by the test library to show entries when a check fails. The casts make the two bytes print
// as numbers, since a uint8_t would print as a character.
std::ostream& operator<<(std::ostream& os, const parse_entry& e) {
    return os << "{" << e.address << ", " << int(e.length) << ", " << int(e.position) << "}";
}

// A story with a text area and a parse buffer in dynamic memory and a
// dictionary, loaded straight into the machine so that tokenise can be
// called and its parse buffer read back.
struct lexical_fixture {
    int version;
    story_builder b;
    uint32_t text = 0;
    uint32_t parse = 0;

    // The text and the parse buffer come before start(), which is what places them in dynamic
    // memory. The text has no length bytes in front, because tokenise is given the address of the
    // first character and the length directly; the positions it writes still count as if those
    // bytes were there.
    lexical_fixture(int v, const std::string& input, int maximum, const std::string& separators,
                    const std::vector<std::string>& words)
        : version(v), b(v) {
        b.label("text");
        text = b.here();
        b.bytes(std::vector<uint8_t>(input.begin(), input.end()));
        // Ends the text for tokenise even when the length passed is greater, as the empty-text
        // case with length 5 relies on.
        b.byte(0);
        b.align(2);
        parse = b.here();
        b.byte(static_cast<uint8_t>(maximum));
        // The count byte starts as EE too, so a count of 0 read later shows that tokenise wrote
        // it.
        b.byte(0xEE);
        b.fill(4 * 20, 0xEE);  // untouched entries read as EEEE, EE, EE
        b.start();
        b.op(op_quit);
        b.dictionary(separators, words);
    }

    // Makes the shared machine new and copies the finished image in. A test that patches story
    // memory or changes a setting must do so after this call and then call tokenise itself,
    // because run() loads again and would undo the change. Patches to the builder's image belong
    // before it.
    void load() {
        std::vector<uint8_t> image = b.finish();
        reset_machine_state(machine);
        std::memcpy(machine.story_memory, image.data(), image.size());
        set_version_parameters(machine);
    }

    // A dictionary address of 0 selects the story's own dictionary. A flag of 1 leaves the entries
    // of unknown words as they were.
    void run(int length, int flag = 0, uint32_t dictionary = 0) {
        load();
        tokenise(machine, text, dictionary, parse, length, flag);
    }

    int count() const { return machine.story_memory[parse + 1]; }
    parse_entry entry(int k) const {
        // Entries follow the maximum and count bytes, four bytes apart: entry 1 starts at parse +
        // 6, with its length at parse + 8 and its position at parse + 9.
        uint32_t at = parse + 2 + 4 * static_cast<uint32_t>(k);
        return {read_memory_word(machine, at), read_memory_byte(machine, at + 2), read_memory_byte(machine, at + 3)};
    }
    uint16_t word(const std::string& w) const { return static_cast<uint16_t>(b.dictionary_entry(w)); }
};

const parse_entry untouched = {0xEEEE, 0xEE, 0xEE};

}  // namespace

TEST(lexical, positions_count_from_the_text_buffer_of_each_version) {
    // Version 5 and later: index + 2; versions 1-4: index + 1.
    for (int version : {1, 3, 4, 5, 8, 9}) {
        lexical_fixture f(version, "take lamp", 10, "", {"lamp", "take"});
        f.run(9);
        int base = version <= 4 ? 1 : 2;
        ASSERT_EQ(f.count(), 2) << version;
        EXPECT_EQ(f.entry(0), (parse_entry{f.word("take"), 4, static_cast<uint8_t>(base)})) << version;
        // "lamp" starts at index 5, so its position is 6 up to version 4 and 7 from version 5 on.
        EXPECT_EQ(f.entry(1), (parse_entry{f.word("lamp"), 4, static_cast<uint8_t>(base + 5)})) << version;
        EXPECT_EQ(f.entry(2), untouched) << version;
    }
}

TEST(lexical, separators_are_words_of_their_own) {
    lexical_fixture f(5, "a,b", 10, ",.", {",", "a"});
    f.run(3);
    ASSERT_EQ(f.count(), 3);
    EXPECT_EQ(f.entry(0), (parse_entry{f.word("a"), 1, 2}));
    EXPECT_EQ(f.entry(1), (parse_entry{f.word(","), 1, 3}));
    // "b" is missing from the dictionary, yet it still takes an entry with its length and
    // position; just the address is 0.
    EXPECT_EQ(f.entry(2), (parse_entry{0, 1, 4}));
}

// Each separator makes its own entry even beside another, and the space makes none but still
// counts in positions: "y" is at index 4, so its position is 6.
TEST(lexical, separators_next_to_each_other_and_to_spaces) {
    lexical_fixture f(5, "x., y", 10, ",.", {"x"});
    f.run(5);
    ASSERT_EQ(f.count(), 4);
    EXPECT_EQ(f.entry(0), (parse_entry{f.word("x"), 1, 2}));
    EXPECT_EQ(f.entry(1), (parse_entry{0, 1, 3}));
    EXPECT_EQ(f.entry(2), (parse_entry{0, 1, 4}));
    EXPECT_EQ(f.entry(3), (parse_entry{0, 1, 6}));
}

TEST(lexical, repeated_leading_and_trailing_spaces_make_no_words) {
    lexical_fixture f(5, "  take   lamp  ", 10, "", {"lamp", "take"});
    f.run(15);
    ASSERT_EQ(f.count(), 2);
    // Two leading spaces put "take" at index 2 and so at position 4; "lamp" is at index 9,
    // position 11.
    EXPECT_EQ(f.entry(0), (parse_entry{f.word("take"), 4, 4}));
    EXPECT_EQ(f.entry(1), (parse_entry{f.word("lamp"), 4, 11}));
}

// A count of 2 shows that the space got no entry, although the dictionary lists it as a separator.
TEST(lexical, a_space_listed_as_separator_is_still_only_a_boundary) {
    lexical_fixture f(5, "a b", 10, " ", {"a", "b"});
    f.run(3);
    ASSERT_EQ(f.count(), 2);
    EXPECT_EQ(f.entry(1), (parse_entry{f.word("b"), 1, 4}));
}

TEST(lexical, capitals_are_folded_and_length_counts_every_character) {
    lexical_fixture f(3, "LAMP Abcdefghijkl", 10, "", {"abcdef", "lamp"});
    f.run(17);
    ASSERT_EQ(f.count(), 2);
    EXPECT_EQ(f.entry(0), (parse_entry{f.word("lamp"), 4, 1}));
    // Version 3 encodes six letters, so the twelve-letter word matches "abcdef", while the length
    // field keeps the full 12.
    EXPECT_EQ(f.entry(1), (parse_entry{f.word("abcdef"), 12, 6}));

    lexical_fixture g(5, "abcdefghijkl abcdefghx", 10, "", {"abcdefghi"});
    g.run(22);
    ASSERT_EQ(g.count(), 2);
    EXPECT_EQ(g.entry(0), (parse_entry{g.word("abcdefghi"), 12, 2}));
    // Version 5 encodes nine letters. "abcdefghx" differs in the ninth and is not found, while the
    // longer word before it matches on its first nine.
    EXPECT_EQ(g.entry(1), (parse_entry{0, 9, 15}));
}

// A separator uses up an entry like any other word: with a maximum of 2, "x" and the comma fill
// the buffer and "y" is dropped.
TEST(lexical, the_maximum_stops_tokenising) {
    struct max_case {
        int maximum;
        int count;
    };
    for (max_case c : {max_case{1, 1}, max_case{2, 2}, max_case{3, 3}}) {
        lexical_fixture f(5, "x,y", c.maximum, ",", {"x", "y"});
        f.run(3);
        EXPECT_EQ(f.count(), c.count) << c.maximum;
        EXPECT_EQ(f.entry(0), (parse_entry{f.word("x"), 1, 2}));
        EXPECT_EQ(f.entry(1), (c.maximum >= 2 ? parse_entry{0, 1, 3} : untouched)) << c.maximum;
        EXPECT_EQ(f.entry(2), (c.maximum >= 3 ? parse_entry{f.word("y"), 1, 4} : untouched)) << c.maximum;
        EXPECT_EQ(f.entry(3), untouched);
    }
}

// The cases are text that ends at once, a zero and a negative length, a maximum of zero, and
// nothing but spaces. In each the count is set to 0 and the first entry keeps its EE filling.
TEST(lexical, nothing_is_written_for_empty_text_zero_length_or_zero_maximum) {
    struct empty_case {
        const char* text;
        int length;
        int maximum;
    };
    for (empty_case c : {empty_case{"", 5, 10}, empty_case{"take", 0, 10}, empty_case{"take", -1, 10},
                         empty_case{"take", 4, 0}, empty_case{"   ", 3, 10}}) {
        lexical_fixture f(5, c.text, c.maximum, "", {"take"});
        f.run(c.length);
        EXPECT_EQ(f.count(), 0) << c.text << " " << c.length << " " << c.maximum;
        EXPECT_EQ(f.entry(0), untouched);
    }
}

TEST(lexical, length_limits_the_characters_taken) {
    lexical_fixture f(5, "take lamp", 10, "", {"lamp", "take"});
    f.run(6);
    ASSERT_EQ(f.count(), 2);
    EXPECT_EQ(f.entry(1), (parse_entry{0, 1, 7}));  // only the "l"
}

// Unknown words still count and keep their place under the flag: the count is 4 and "lamp" stays
// in entry 2. This lets a second pass with another dictionary add to the results of the first.
TEST(lexical, flag_leaves_entries_of_unknown_words_untouched) {
    lexical_fixture f(5, "take xyzzy lamp plugh", 10, "", {"lamp", "take"});
    f.run(21, 1);
    EXPECT_EQ(f.count(), 4);
    EXPECT_EQ(f.entry(0), (parse_entry{f.word("take"), 4, 2}));
    EXPECT_EQ(f.entry(1), untouched);
    EXPECT_EQ(f.entry(2), (parse_entry{f.word("lamp"), 4, 13}));
    EXPECT_EQ(f.entry(3), untouched);
}

TEST(lexical, question_mark_is_a_boundary_only_with_option_q) {
    for (bool q : {false, true}) {
        lexical_fixture f(5, "where? is", 10, "", {"is", "where"});
        f.load();
        // Set after load(), which resets the machine. Without the option the question mark belongs
        // to the word, giving the unknown six-letter "where?"; with it the word is "where", and
        // the mark itself gets no entry.
        machine.settings.question_marks = q;
        tokenise(machine, f.text, 0, f.parse, 9, 0);
        ASSERT_EQ(f.count(), 2) << q;
        EXPECT_EQ(f.entry(0), (q ? parse_entry{f.word("where"), 5, 2} : parse_entry{0, 6, 2})) << q;
        EXPECT_EQ(f.entry(1), (parse_entry{f.word("is"), 2, 9})) << q;
    }
}

// Being listed as a separator is enough to give the mark an entry of its own, without the option.
TEST(lexical, question_mark_listed_as_separator_is_a_word) {
    lexical_fixture f(5, "where?", 10, "?", {"?", "where"});
    f.run(6);
    ASSERT_EQ(f.count(), 2);
    EXPECT_EQ(f.entry(1), (parse_entry{f.word("?"), 1, 7}));
}

TEST(lexical, entry_without_end_bit_still_matches) {
    lexical_fixture f(5, "lamp", 10, "", {"lamp"});
    std::vector<uint8_t>& image = f.b.image();
    uint32_t entry = f.b.dictionary_entry("lamp");
    // A version 5 entry holds three encoded words, so byte 4 is the high byte of the last one, and
    // its top bit is the end bit. The search must match without it. The patch goes into the
    // builder's image, which run() then loads.
    image[entry + 4] &= 0x7F;
    f.run(4);
    EXPECT_EQ(f.entry(0), (parse_entry{static_cast<uint16_t>(entry), 4, 2}));
}

TEST(lexical, the_first_equal_entry_wins) {
    for (int version : {3, 5}) {
        lexical_fixture f(version, "lamp", 10, "", {"lamp", "lamp"});
        // An entry is 4 encoded bytes up to version 3 and 6 after that, plus 3 data bytes, hence
        // the 7 and 9.
        f.run(4);
        // The first of two equal entries wins: the builder records the
        // second, the first lies one entry length before it.
        EXPECT_EQ(f.entry(0).address, f.word("lamp") - (version <= 3 ? 7 : 9)) << version;
    }
}

TEST(lexical, a_separate_dictionary_can_be_given) {
    lexical_fixture f(5, "red.ball", 10, "", {"red"});
    f.b.align(2);
    uint32_t other = f.b.here();
    // A second dictionary with "." as separator and "ball" as its word.
    story_builder scratch(5);
    scratch.dictionary(".", {"ball"});
    // The tables carry no absolute addresses, so the bytes can be copied from one story to
    // another.
    std::vector<uint8_t> d(scratch.image().begin() + scratch.address("dictionary"), scratch.image().end());
    f.b.bytes(d);
    // The word keeps its distance from the start of its dictionary, so its address is that
    // distance added to the new start.
    uint16_t ball = static_cast<uint16_t>(other + scratch.dictionary_entry("ball") - scratch.address("dictionary"));
    f.run(8, 0, other);
    ASSERT_EQ(f.count(), 3);
    // "red" is in the story's own dictionary alone, so an address of 0 shows that the given one
    // replaces it. The split at "." shows that the separators come from the given one as well.
    EXPECT_EQ(f.entry(0), (parse_entry{0, 3, 2}));
    EXPECT_EQ(f.entry(1), (parse_entry{0, 1, 5}));
    EXPECT_EQ(f.entry(2), (parse_entry{ball, 4, 6}));
}

TEST(lexical, entry_count_with_bit_15_set_is_unsigned_and_bounded_by_memory) {
    // The dictionary claims 0xFFFF entries of 255 bytes (far more than
    // story memory holds). Entry 5000 lies inside memory and is found; an
    // unknown word searches to the end of memory and is not found.
    lexical_fixture f(5, "lamp zork", 10, "", {"lamp"});
    f.load();
    uint32_t d = machine.dictionary_address;
    // With no separators the dictionary starts with a zero byte, then the entry length, then two
    // bytes of entry count; the entries begin at d + 4.
    machine.story_memory[d + 1] = 255;
    machine.story_memory[d + 2] = 0xFF;
    machine.story_memory[d + 3] = 0xFF;
    uint32_t first = d + 4;
    // Entry 5000 lies 1,275,000 bytes past the first, far beyond what 16 bits can address, so the
    // check below compares the low 16 bits.
    uint32_t far = first + 5000u * 255u;
    ASSERT_LT(far + 6, memory_size);
    std::memcpy(&machine.story_memory[far], &machine.story_memory[first], 6);
    // Clears the original, so that a match can come from nowhere but the far copy.
    std::memset(&machine.story_memory[first], 0, 6);
    tokenise(machine, f.text, 0, f.parse, 9, 0);
    ASSERT_EQ(f.count(), 2);
    EXPECT_EQ(f.entry(0), (parse_entry{static_cast<uint16_t>(far), 4, 2}));
    EXPECT_EQ(f.entry(1), (parse_entry{0, 4, 7}));
}

TEST(lexical, an_entry_in_the_last_bytes_of_memory_is_found) {
    // The dictionary's entries are spaced so that one of them holds the
    // word in the last 4 (version 3) or 6 bytes of story memory.
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        lexical_fixture f(version, "lamp", 10, "", {"lamp"});
        f.load();
        uint32_t d = machine.dictionary_address;
        uint32_t bytes = version <= 3 ? 4 : 6;
        uint32_t first = d + 4;
        // The distance from the first entry to the wanted one must be a whole number of entries.
        uint32_t distance = memory_size - bytes - first;
        // Starts at the largest length a byte can hold and goes down until it divides the distance
        // and the entry number fits the count field. A distance of 1000 would give 250.
        uint32_t length = 255;
        while (distance % length != 0 || distance / length >= 0xFFFF) length--;
        ASSERT_GE(length, bytes);
        // One more than the entry number, since the first entry is at distance 0: with 1000 and
        // 250 the word is entry 4 of 5.
        uint32_t count = distance / length + 1;
        machine.story_memory[d + 1] = static_cast<uint8_t>(length);
        machine.story_memory[d + 2] = static_cast<uint8_t>(count >> 8);
        machine.story_memory[d + 3] = static_cast<uint8_t>(count);
        std::memcpy(&machine.story_memory[memory_size - bytes], &machine.story_memory[first], bytes);
        std::memset(&machine.story_memory[first], 0, bytes);
        tokenise(machine, f.text, 0, f.parse, 4, 0);
        ASSERT_EQ(f.count(), 1);
        EXPECT_EQ(read_memory_word(machine, f.parse + 2), static_cast<uint16_t>(memory_size - bytes));
    }
}

TEST(lexical, parse_buffer_at_the_end_of_memory_drops_writes_outside) {
    lexical_fixture f(5, "take lamp", 10, "", {"lamp", "take"});
    f.load();
    // Leaves room for the maximum, the count and one address. The length and position of the first
    // entry, and the whole second entry, fall outside and must be dropped, while the count still
    // reaches 2.
    uint32_t parse = memory_size - 4;
    machine.story_memory[parse] = 10;
    tokenise(machine, f.text, 0, parse, 9, 0);
    EXPECT_EQ(machine.story_memory[parse + 1], 2);
    EXPECT_EQ(read_memory_word(machine, parse + 2), f.word("take"));
    EXPECT_EQ(machine.story_memory[memory_size], 0);  // the guard stays zero
}

// --- Through the tokenise instruction in whole runs -----------------------

namespace {

// Builds a version 5 story that tokenises `input` with the given operands
// and prints the count and each entry as "address/length/position ".
std::vector<uint8_t> tokenise_story(story_builder& b, const std::string& input, int maximum, int operands,
                                    int entries_to_print) {
    b.label("text");
    // A version 5 text buffer starts with its capacity and the number of characters typed, so the
    // characters begin at offset 2, as the positions assume.
    b.byte(static_cast<uint8_t>(input.size() + 2));
    b.byte(static_cast<uint8_t>(input.size()));
    b.bytes(std::vector<uint8_t>(input.begin(), input.end()));
    b.align(2);
    b.label("parse");
    b.byte(static_cast<uint8_t>(maximum));
    // The count byte and room for eight entries, all zero, so an entry that tokenise skips prints
    // as 0/0/0. A maximum above 8 would let it write into the code that follows.
    b.fill(1 + 4 * 8);
    b.start();
    std::vector<operand> o = {address_of("text"), address_of("parse")};
    // The label is defined further down by b.dictionary() and is resolved in finish(). It names
    // the story's own dictionary, so three operands must give the same result as two.
    if (operands >= 3) o.push_back(address_of("dictionary"));
    if (operands >= 4) o.push_back(small(1));
    b.op(op_tokenise, o);
    b.op(op_loadb, {address_of("parse"), small(1)}).store(0);
    b.op(op_print_num, {sp()});
    b.op(op_print_char, {small(':')});
    for (int k = 0; k < entries_to_print; k++) {
        uint8_t at = static_cast<uint8_t>(2 + 4 * k);
        // loadw counts in words and loadb in bytes: entry 1 starts at byte 6, so its address is
        // read with index 3, and its length and position with 8 and 9.
        b.op(op_loadw, {address_of("parse"), small(static_cast<uint8_t>(at / 2))}).store(0);
        b.op(op_print_num, {sp()});
        b.op(op_print_char, {small('/')});
        b.op(op_loadb, {address_of("parse"), small(static_cast<uint8_t>(at + 2))}).store(0);
        b.op(op_print_num, {sp()});
        b.op(op_print_char, {small('/')});
        b.op(op_loadb, {address_of("parse"), small(static_cast<uint8_t>(at + 3))}).store(0);
        b.op(op_print_num, {sp()});
        b.op(op_print_char, {small(' ')});
    }
    b.op(op_quit);
    b.dictionary(",", {"lamp", "take"});
    return b.finish();
}

}  // namespace

TEST(lexical, tokenise_instruction_with_two_three_and_four_operands) {
    struct operand_case {
        int operands;
        const char* text;
    };
    // With four operands the flag is 1: the unknown word's entry stays 0.
    for (operand_case c : {operand_case{2, "Take xyzzy"}, operand_case{3, "Take xyzzy"}, operand_case{4, "Take xyzzy"}}) {
        story_builder b(5);
        std::vector<uint8_t> image = tokenise_story(b, c.text, 8, c.operands, 2);
        // The builder was passed by reference, so it still knows where the words were placed.
        std::string take = std::to_string(b.dictionary_entry("take"));
        run_result r = run_story(image);
        std::string second = c.operands == 4 ? "0/0/0 " : "0/5/7 ";
        EXPECT_EQ(story_text(r), "2:" + take + "/4/2 " + second) << c.operands;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(lexical, trace_lines_with_option_d) {
    story_builder b(5);
    std::vector<uint8_t> image = tokenise_story(b, "take,Abcdefghijklmn lamp", 8, 2, 0);
    char take[32], lamp[32];
    std::snprintf(take, sizeof take, "** Found at $%08X\n", b.dictionary_entry("take"));
    std::snprintf(lamp, sizeof lamp, "** Found at $%08X\n", b.dictionary_entry("lamp"));
    run_result r = run_story(image, {"-d"});
    // No entries are printed, so the story's output is just the count; the trace goes to the error
    // stream.
    EXPECT_EQ(story_text(r), "4:");
    // Trace positions count from 0 in the text, unlike those in the parse buffer. The long word is
    // reported with its full length of 14 but shown as its first ten letters, in lower case.
    EXPECT_EQ(r.err, std::string("** Word at 0 (length 4): \"take\"\n") + take +
                         "** Word at 4 (length 1): \",\"\n** Not found\n"
                         "** Word at 5 (length 14): \"abcdefghij\"\n** Not found\n"
                         "** Word at 20 (length 4): \"lamp\"\n" + lamp);
    EXPECT_EQ(r.status, 0);
}

// The word itself is still traced under the flag, and the line for a failed search is left out.
TEST(lexical, trace_shows_no_not_found_line_under_the_flag) {
    story_builder b(5);
    std::vector<uint8_t> image = tokenise_story(b, "xyzzy", 8, 4, 0);
    run_result r = run_story(image, {"-d"});
    EXPECT_EQ(r.err, "** Word at 0 (length 5): \"xyzzy\"\n");
}

TEST(lexical, option_q_through_a_run) {
    story_builder b(5);
    std::vector<uint8_t> image = tokenise_story(b, "lamp?", 8, 2, 1);
    std::string lamp = std::to_string(b.dictionary_entry("lamp"));
    // The option shortens the word from the unknown "lamp?" to "lamp", so its length falls from 5
    // to 4 and its address is found.
    EXPECT_EQ(story_text(run_story(image, {"-q"})), "1:" + lamp + "/4/2 ");
    EXPECT_EQ(story_text(run_story(image)), "1:0/5/2 ");
}
