// Line input from standard input: the stripping of line ends, key codes of
// escape lines, the text buffer layouts, lower-casing, read_char, the
// command log, the transcript and score notification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/input_story.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

struct line_case {
    const char* line;      // without its newline
    const char* expected;  // the echo "key[text]"
};

// Every second byte of the table, the double quote and s that rewrite the
// line, an unknown letter, an escape alone and a doubled escape.
TEST(input_line, escape_lines_give_their_keys_and_texts) {
    const line_case cases[] = {
        {"\\1", "133[]"}, {"\\3", "135[]"}, {"\\9", "141[]"},   {"\\^", "129[]"},
        {"\\v", "130[]"}, {"\\<", "131[]"}, {"\\>", "132[]"},   {"\\x", "8[]"},
        {"\\e", "27[]"},  {"\\sgo", "13[ go]"}, {"\\s", "13[ ]"}, {"\\\"abc", "13[\\abc]"},
        {"\\\"", "13[\\]"}, {"\\k", "13[]"}, {"\\kite", "13[ite]"}, {"\\", "13[]"},
        {"\\\\zz", "13[zz]"}, {"\\0", "13[]"}, {"\\3go", "135[go]"}, {"plain", "13[plain]"},
        {"", "13[]"},     {"x\\3", "13[x\\3]"},
    };
    std::string input, expected;
    for (const line_case& c : cases) {
        input += std::string(c.line) + "\n";
        expected += std::string(c.expected) + "\n";
    }
    run_result r = run_story(echo_story(5), {"-e", "\\"}, input);
    EXPECT_EQ(story_text(r), expected);
    EXPECT_EQ(r.err, end_of_input);
    EXPECT_EQ(r.status, 1);
}

// The escape character from -e: a number in any base, or a letter.
TEST(input_line, escape_character_forms) {
    struct escape_case {
        std::vector<std::string> options;
        std::string line;
        std::string expected;
    };
    const escape_case cases[] = {
        {{"-e", "27"}, "\x1b" "3", "135[]"},
        {{"-e", "0x1b"}, "\x1b" "3", "135[]"},
        {{"-e", "033"}, "\x1b" "3", "135[]"},
        {{"-e", "#"}, "#x", "8[]"},
        {{"-e", "0"}, "\\3", "13[\\3]"},
        {{}, "\\3", "13[\\3]"},
        {{}, "\x1b" "3", "13[\x1b" "3]"},
    };
    for (const escape_case& c : cases) {
        run_result r = run_story(echo_story(5), c.options, c.line + "\n");
        EXPECT_EQ(story_text(r), c.expected + "\n") << c.line;
        EXPECT_EQ(r.status, 1);
    }
}

// Spaces at the end stay; tabs, carriage returns and bytes of 128 or more
// at the end go; control bytes inside the line stay.
TEST(input_line, line_end_stripping) {
    const line_case cases[] = {
        {"go  ", "4[go  ]"},
        {"go\t", "2[go]"},
        {"go\r", "2[go]"},
        {"go\xe9\xff", "2[go]"},
        {"go\xe9 ", "4[go ]"},  // 233 prints nothing, so only the count shows it
        {"go\x01 \t", "4[go\x01 ]"},
        {"\tgo", "3[\tgo]"},
        {"\t\t", "0[]"},
    };
    std::string input, expected;
    for (const line_case& c : cases) {
        input += std::string(c.line) + "\n";
        expected += std::string(c.expected) + "\n";
    }
    // Keys are 13 for all; echo the count instead by reading with a v5
    // story and dropping the key from the echo.
    story_builder b(5);
    input_layout(b, 200);
    b.label("top");
    b.op(0xE4, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(0xD0, {large(text_buffer), small(1)}).store(count_global);
    b.op(0xE6, {var(count_global)});
    b.op(0xE5, {small('[')});
    print_read_text(b, "t");
    b.op(0xE5, {small(']')});
    b.op(0xE5, {small(10)});
    b.jump("top");
    run_result r = run_story(b.finish(), {}, input);
    EXPECT_EQ(story_text(r), expected);
}

// A typed line takes at most 1022 characters and its newline; the rest of a
// longer line is the next line. The command log shows the lines as read.
TEST(input_line, long_typed_line_is_split_after_1022_characters) {
    std::string exact(1022, 'a'), longer(1025, 'b');
    run_result r = run_story(echo_story(5, {.logging = true}), {"-o", "log"}, exact + "\n" + longer + "\nz\n");
    EXPECT_EQ(r.status, 1);
    std::string expected_log = exact + "\r" + std::string(1022, 'b') + "\r" + "bbb\r" + "z\r";
    EXPECT_EQ(read_file(last_story_dir() + "/log"), expected_log);
}

TEST(input_line, end_of_input_flushes_the_prompt_and_fails) {
    story_builder b(5);
    input_layout(b, 50);
    b.print("Prompt>");
    echo_read(b, "a");
    echo_read(b, "b");
    b.op(0xBA);
    struct end_case {
        std::string input;
        std::string expected;
    };
    const end_case cases[] = {
        {"", "Prompt>"},
        {"look", "Prompt>13[look]\n"},  // a last line without newline still counts
        {"look\n", "Prompt>13[look]\n"},
    };
    std::vector<uint8_t> image = b.finish();
    for (const end_case& c : cases) {
        run_result r = run_story(image, {}, c.input);
        EXPECT_EQ(story_text(r), c.expected);
        EXPECT_EQ(r.err, end_of_input);
        EXPECT_EQ(r.status, 1);
    }
}

// Bytes 0-8 of the text buffer after a 10-character line into a buffer of
// 5, the rest filled with 170 beforehand.
TEST(input_line, short_text_buffer_layouts) {
    struct layout_case {
        int version;
        std::string expected;
    };
    const layout_case cases[] = {
        {3, "5 97 98 99 100 101 0 170 170 "},
        {5, "5 5 97 98 99 100 101 170 170 "},  // the 170 at byte 1 is not taken as a count
        {8, "5 5 97 98 99 100 101 170 170 "},
    };
    for (const layout_case& c : cases) {
        story_builder b(c.version);
        input_layout(b, 5, 170);
        b.op(0xE4, {large(text_buffer), large(parse_buffer)});
        if (c.version >= 5) b.store(key_global);
        for (int i = 0; i < 9; i++) {
            b.op(0xD0, {large(text_buffer), small(static_cast<uint8_t>(i))}).store(0);
            b.op(0xE6, {var(0)});
            b.op(0xE5, {small(' ')});
        }
        b.op(0xBA);
        run_result r = run_story(b.finish(), {}, "abcdefghij\n");
        EXPECT_EQ(story_text(r), c.expected) << "version " << c.version;
        EXPECT_EQ(r.status, 0);
    }
}

// Versions 1-8 lower-case the text buffer; 9 and 10 keep the case. The
// command log and the transcript take the line as typed either way.
TEST(input_line, lower_casing_by_version) {
    struct case_case {
        int version;
        std::string shown;
    };
    const case_case cases[] = {
        {3, "[hello world]"},
        {8, "13[hello world]"},
        {9, "13[HELLO World]"},
        {10, "13[HELLO World]"},
    };
    for (const case_case& c : cases) {
        story_builder b(c.version);
        input_layout(b, 50);
        start_streams(b, {.logging = true, .transcript = true});
        echo_read(b, "a");
        b.op(0xBA);
        run_result r = run_story(b.finish(), {"-o", "log", "-s", "script"}, "HELLO World\n");
        EXPECT_EQ(story_text(r), c.shown + "\n") << "version " << c.version;
        EXPECT_EQ(read_file(last_story_dir() + "/log"), "HELLO World\r");
        EXPECT_EQ(read_file(last_story_dir() + "/script"), "HELLO World\r" + c.shown + "\n");
    }
}

// Transcripting on without a transcript file marks bit 2 of header byte
// 0x10 at the read.
TEST(input_line, transcript_without_file_sets_the_header_bit) {
    story_builder b(5);
    input_layout(b, 50);
    b.op(0xF3, {small(2)});
    b.op(0xE4, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(0xD0, {small(0), small(0x10)}).store(0);
    b.op(0xE6, {var(0)});
    b.op(0xBA);
    run_result r = run_story(b.finish(), {}, "abc\n");
    EXPECT_EQ(story_text(r), "4");
}

// read_char takes the first character of a line, not lower-cased, 13 for
// an empty line, and the key of a meta-command.
TEST(input_line, read_char_keys) {
    run_result r = run_story(key_story(5, {.logging = true}), {"-e", "\\", "-o", "log"},
                             "yes\n\nYes\n\\3\n\\s\n\\\"\n\\x\n\\kq\n");
    EXPECT_EQ(story_text(r), "121 13 89 135 32 92 8 113 ");
    EXPECT_EQ(r.err, end_of_input);
    EXPECT_EQ(read_file(last_story_dir() + "/log"), "y\rY\x87 \\\bq");
}

// The log holds each read's text and its key, and one byte per read_char.
TEST(input_line, command_log_of_reads_and_keys) {
    story_builder b(5);
    input_layout(b, 50);
    start_streams(b, {.logging = true});
    echo_read(b, "a");
    b.op(0xF6, {small(1)}).store(key_global);
    echo_read(b, "b");
    b.op(0xF3, {large(0xFFFC)});  // stream -4
    echo_read(b, "c");
    b.op(0xBA);
    run_result r = run_story(b.finish(), {"-e", "\\", "-o", "log"}, "\\3go\nyes\n\\sAbc\nnot logged\n");
    EXPECT_EQ(story_text(r), "135[go]\n13[ abc]\n13[not logged]\n");
    EXPECT_EQ(read_file(last_story_dir() + "/log"), std::string("go\x87y Abc\r"));
}

// Words of the line reach the parse buffer through the main dictionary:
// in versions 1-4 always, in version 5 only with a parse buffer.
TEST(input_line, read_fills_the_parse_buffer) {
    for (int version : {3, 5}) {
        story_builder b(version);
        input_layout(b, 50);
        uint32_t go = b.dictionary_entry("go");
        uint32_t north = b.dictionary_entry("north");
        b.op(0xE4, {large(text_buffer), large(parse_buffer)});
        if (version >= 5) b.store(key_global);
        b.op(0xD0, {large(parse_buffer), small(1)}).store(0);
        b.op(0xE6, {var(0)});
        b.op(0xE5, {small(' ')});
        for (int word : {1, 3}) {
            b.op(0xCF, {large(parse_buffer), small(static_cast<uint8_t>(word))}).store(0);
            b.op(0xE6, {var(0)});
            b.op(0xE5, {small(' ')});
        }
        b.op(0xBA);
        run_result r = run_story(b.finish(), {}, "go north\n");
        EXPECT_EQ(story_text(r), "2 " + std::to_string(go) + " " + std::to_string(north) + " ")
            << "version " << version;
    }
}

// Version 5 with parse buffer 0: the text is copied and the key stored,
// nothing is parsed.
TEST(input_line, version_5_read_without_parse_buffer) {
    story_builder b(5);
    input_layout(b, 50);
    b.op(0xE4, {large(text_buffer), small(0)}).store(key_global);
    b.op(0xE6, {var(key_global)});
    print_read_text(b, "a");
    b.op(0xBA);
    run_result r = run_story(b.finish(), {"-e", "\\"}, "\\5look\n");
    EXPECT_EQ(story_text(r), "137look");
    EXPECT_EQ(r.status, 0);
}

// Score notification with -n in versions up to 3: scores 5, 15, 5, 5, -3
// at five reads, each after the prompt ">" (pending, so the message
// stands before it).
TEST(input_line, score_notification) {
    auto story = [](int version) {
        story_builder b(version);
        input_layout(b, 50);
        for (uint16_t score : {5, 15, 5, 5, 0xFFFD}) {
            b.op(0xCD, {small(17), large(score)});
            b.op(0xE5, {small('>')});
            b.op(0xE4, {large(text_buffer), large(parse_buffer)});
            if (version >= 5) b.store(key_global);
        }
        b.op(0xBA);
        return b.finish();
    };
    const std::string input = "a\nb\nc\nd\ne\n";
    run_result r = run_story(story(3), {"-n"}, input);
    EXPECT_EQ(story_text(r),
              "\n[The score has been increased by 5.]\n>"
              "\n[The score has been increased by 10.]\n>"
              "\n[The score has been decreased by 10.]\n>"
              ">"
              "\n[The score has been decreased by 8.]\n>");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(story_text(run_story(story(4), {"-n"}, input)), ">>>>>");
    EXPECT_EQ(story_text(run_story(story(3), {}, input)), ">>>>>");
}

}  // namespace
