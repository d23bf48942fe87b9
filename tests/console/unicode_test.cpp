// Accented letters through a pipe: with -U the console speaks UTF-8 (ZSCII
// 155-251 written as their characters, typed letters read back into
// ZSCII), without it the bytes are today's plain ASCII and raw input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/input_story.h"
#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

// A translation table at here(), named by a header extension table.
void add_unicode_table(story_builder& b, const std::vector<uint16_t>& table) {
    if (table.empty()) return;
    b.label("unicode");
    b.byte(static_cast<uint8_t>(table.size()));
    for (uint16_t character : table) b.word(character);
    b.label("extension");
    b.set_header_word(0x36, static_cast<uint16_t>(b.address("extension")));
    for (uint16_t word : {uint16_t{3}, uint16_t{0}, uint16_t{0}, static_cast<uint16_t>(b.address("unicode"))}) b.word(word);
}

// Prints the ZSCII codes one by one with print_char and quits, with the
// story's own translation table when one is given.
std::vector<uint8_t> printing_story(const std::vector<uint8_t>& codes, const std::vector<uint16_t>& table = {}) {
    story_builder b(5);
    add_unicode_table(b, table);
    b.start();
    for (uint8_t code : codes) b.op(op_print_char, {large(code)});
    b.op(op_quit);
    return b.finish();
}

// Reads one line and prints each byte the story received, as numbers.
std::vector<uint8_t> codes_story(const std::vector<uint16_t>& table = {}) {
    story_builder b(5);
    input_layout(b, 250, 0, false);
    add_unicode_table(b, table);
    b.start();
    b.op(op_read, {large(text_buffer), large(parse_buffer)}).store(key_global);
    print_read_codes(b, "codes");
    b.op(op_quit);
    return b.finish();
}

TEST(unicode, letters_are_written_as_utf8_only_with_the_option) {
    // ä ß œ, then 224 which the standard table leaves without a character.
    std::vector<uint8_t> image = printing_story({'M', 155, 'd', 161, 220, 224});
    EXPECT_EQ(story_text(run_story(image, {"-U"})), "M\xc3\xa4" "d\xc3\x9f\xc5\x93?");
    EXPECT_EQ(story_text(run_story(image)), "Maedssoe");
}

TEST(unicode, the_storys_own_table_decides_the_characters) {
    // 155 is Zhe, 156 the euro sign; 157 lies past the table's end.
    std::vector<uint8_t> image = printing_story({155, 156, 157}, {0x416, 0x20AC});
    EXPECT_EQ(story_text(run_story(image, {"-U"})), "\xd0\x96\xe2\x82\xac?");
    run_result typed = run_story(codes_story({0x416, 0x20AC}), {"-U"}, "\xe2\x82\xac\xd0\x96\xc3\xa4\n");
    EXPECT_EQ(story_text(typed), "156 155 63 ");
}

// What the story receives of each typed line, with -U.
TEST(unicode, typed_utf8_becomes_zscii) {
    struct typed_case {
        const char* name;
        std::string line;
        std::string received;
    };
    const typed_case cases[] = {
        {"a word ending in an accented letter keeps it", "caf\xc3\xa9", "99 97 102 170 "},
        {"a letter inside a word", "na\xc3\xafve", "110 97 165 118 101 "},
        {"capitals are lowered, accented ones too", "CAF\xc3\x89 M\xc3\x84" "D", "99 97 102 170 32 109 155 100 "},
        {"a letter without a ZSCII code", "\xe2\x82\xac" "5", "63 53 "},
        {"a lone continuation byte", "a\x80" "b", "97 63 98 "},
        {"an overlong form", "a\xc0\xaf" "b", "97 63 98 "},
        {"a surrogate", "\xed\xa0\x80" "b", "63 98 "},
        {"above U+10FFFF", "\xf4\x90\x80\x80" "b", "63 98 "},
        {"a sequence cut short keeps the byte that cut it", "\xc3" "b", "63 98 "},
        {"trailing controls still go", "ab\x01\x02", "97 98 "},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_story(codes_story(), {"-U"}, c.line + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(story_text(r), c.received);
    }
}

// Without -U a pipe gets today's bytes: the UTF-8 of é is two bytes from
// 128 on, which the end of a line loses and the middle keeps.
TEST(unicode, without_the_option_typed_bytes_arrive_raw) {
    EXPECT_EQ(story_text(run_story(codes_story(), {}, "caf\xc3\xa9\n")), "99 97 102 ");
    EXPECT_EQ(story_text(run_story(codes_story(), {}, "na\xc3\xafve\n")), "110 97 195 175 118 101 ");
}

// The transcript and the command log keep ZSCII bytes, whatever the
// console speaks.
TEST(unicode, files_keep_raw_zscii) {
    story_builder b(5);
    input_layout(b, 250);
    b.op(op_output_stream, {small(2)});
    b.op(op_output_stream, {small(4)});
    b.op(op_print_char, {large(155)});
    b.op(op_new_line);
    b.op(op_read, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(op_quit);
    run_result r = run_story(b.finish(), {"-U", "-s", "t.txt", "-o", "c.log"}, "caf\xc3\xa9\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(story_text(r), "\xc3\xa4\r\n");
    EXPECT_EQ(read_file(last_story_dir() + "/t.txt"), "\x9b\rcaf\xaa\r");
    EXPECT_EQ(read_file(last_story_dir() + "/c.log"), "caf\xaa\r");
}

}  // namespace
