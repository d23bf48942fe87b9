// Meta-commands that do not end the input: help, quit, the status line,
// the switches, the transcript comment, the usage table, reseeding and the
// debugger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/input_story.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

const std::vector<std::string> backslash = {"-e", "\\"};

object_definition named(const char* name) {
    object_definition o;
    o.name = name;
    return o;
}

TEST(input_meta, help_text_is_536_bytes_on_standard_error) {
    const std::string help =
        "Arrow keys: ^v<>    Function keys: 123456789\n"
        "Other keys: x (delete) s (space) e (escape) \" (escape_code)\n"
        " B0 = breakpoints off   B1 = breakpoints on\n"
        " F0 = read keyboard   F1 = read logged input\n"
        " L0 = disable input logging   L1 = enable input logging\n"
        " S0 = transcript off   S1 = transcript on\n"
        " U = instruction usage   U* = save instruction usage to file\n"
        " Y = clear instruction usage\n"
        " ;* = send comment to transcript\n"
        " b = break into debugger\n"
        " q = quit\n"
        " r* = initialize random number generator\n"
        " y = show status line (version 1, 2, 3 only)\n";
    ASSERT_EQ(help.size(), 536u);
    run_result r = run_story(echo_story(5), backslash, "\\?\nnext\n");
    EXPECT_EQ(story_text(r), "13[next]\n");
    EXPECT_EQ(r.err, help + end_of_input);
}

TEST(input_meta, q_quits_at_once_with_status_0) {
    story_builder b(5);
    input_layout(b, 50);
    b.print("bye>");
    echo_read(b, "a");
    b.op(0x00);  // never reached
    run_result r = run_story(b.finish(), backslash, "\\q\nnever\n");
    EXPECT_EQ(story_text(r), "bye>");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// y prints the name of the object in global 0 through the output streams,
// then the score and turns or the time straight to standard output.
TEST(input_meta, status_line_by_version) {
    struct status_case {
        int version;
        uint8_t flags1;
        std::string out;
        std::string err;
    };
    const status_case cases[] = {
        {3, 0x00, "Hall\r\nScore: -3\nTurns: 65535\n", ""},
        {3, 0x02, "Hall\r\nTime: 65533:65535\n", ""},
        {2, 0x02, "Hall\r\nScore: -3\nTurns: 65535\n", ""},
        {5, 0x00, "", "*** Status line not available in this Z-machine version.\n"},
    };
    for (const status_case& c : cases) {
        story_builder b(c.version);
        b.set_header_byte(1, c.flags1);
        input_layout(b, 50, 0, false);
        b.objects({}, {named("Start"), named("Hall")});
        b.start();
        b.op(0xCD, {small(16), small(2)});
        b.op(0xCD, {small(17), large(0xFFFD)});
        b.op(0xCD, {small(18), large(0xFFFF)});
        b.op(0xE4, {large(text_buffer), large(parse_buffer)});
        if (c.version >= 5) b.store(key_global);
        b.op(0xBA);
        run_result r = run_story(b.finish(), backslash, "\\y\n\n");
        EXPECT_EQ(story_text(r), c.out) << "version " << c.version;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
    }
}

// The time has two digits at least; only the object's name reaches the
// transcript.
TEST(input_meta, status_line_time_and_transcript) {
    story_builder b(3);
    b.set_header_byte(1, 0x02);
    input_layout(b, 50, 0, false);
    b.objects({}, {named("Cellar")});
    b.start();
    b.op(0xCD, {small(16), small(1)});
    b.op(0xCD, {small(17), small(9)});
    b.op(0xCD, {small(18), small(5)});
    b.op(0xF3, {small(2)});
    b.op(0xE4, {large(text_buffer), large(parse_buffer)});
    b.op(0xBA);
    run_result r = run_story(b.finish(), {"-e", "\\", "-s", "script"}, "\\y\nok\n");
    EXPECT_EQ(story_text(r), "Cellar\r\nTime: 09:05\n");
    EXPECT_EQ(read_file(last_story_dir() + "/script"), "Cellar\rok\r");
}

// S switches transcripting; a comment reaches the transcript file whether
// transcripting is on or not.
TEST(input_meta, transcript_switch_and_comment) {
    run_result r = run_story(echo_story(5), {"-e", "\\", "-s", "script"},
                             "\\S1\nabc\n\\S0\ndef\n\\;note\n\\S\nghi\n");
    EXPECT_EQ(story_text(r), "13[abc]\n13[def]\n13[ghi]\n");
    EXPECT_EQ(read_file(last_story_dir() + "/script"), std::string("abc\r13[abc]\n\0note\r", 18));
    // Without a transcript file a comment is dropped.
    run_result none = run_story(echo_story(5), backslash, "\\;note\nx\n");
    EXPECT_EQ(story_text(none), "13[x]\n");
}

// L switches the command log; without a log file nothing is written.
TEST(input_meta, logging_switch) {
    run_result r = run_story(echo_story(5), {"-e", "\\", "-o", "log"}, "\\L1\nabc\n\\3\n\\L0\ndef\n");
    EXPECT_EQ(story_text(r), "13[abc]\n135[]\n13[def]\n");
    EXPECT_EQ(read_file(last_story_dir() + "/log"), "abc\r\x87");
    run_result none = run_story(echo_story(5), backslash, "\\L1\nabc\n");
    EXPECT_EQ(story_text(none), "13[abc]\n");
}

// F1 turns replay on for the next input instruction: the line after it is
// still typed. Without an input log the keyboard goes on.
TEST(input_meta, replay_switch) {
    std::string dir = make_temp_dir();
    write_file(dir + "/input", std::string("north\r"));
    run_result r = run_story(echo_story(5), {"-e", "\\", "-i", dir + "/input"}, "\\F1\nkb\nagain\n");
    EXPECT_EQ(story_text(r), "13[kb]\n13[north]\n255[]\n13[again]\n");
    run_result off = run_story(echo_story(5), {"-e", "\\", "-i", dir + "/input"}, "\\F1\n\\F0\nkb\nagain\n");
    EXPECT_EQ(story_text(off), "13[kb]\n13[again]\n");
    run_result none = run_story(echo_story(5), backslash, "\\F1\nkb\nagain\n");
    EXPECT_EQ(story_text(none), "13[kb]\n13[again]\n");
}

// r reads its argument in automatic base; seed 16 selects the predictable
// mode, whose draws of 100 run 2, 3, 4.
TEST(input_meta, r_reseeds_in_any_base) {
    story_builder b(5);
    input_layout(b, 50);
    b.op(0xE4, {large(text_buffer), large(parse_buffer)}).store(key_global);
    for (int i = 0; i < 3; i++) {
        b.op(0xE7, {small(100)}).store(0);
        b.op(0xE6, {var(0)});
        b.op(0xE5, {small(' ')});
    }
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    for (const char* line : {"\\r16", "\\r0x10", "\\r020", "\\r 16", "\\r65552"}) {
        run_result r = run_story(image, backslash, std::string(line) + "\n\n");
        EXPECT_EQ(story_text(r), "2 3 4 ") << line;
    }
}

// U lists the instructions used so far, or writes the table to a file;
// Y clears it (read itself included, as it was marked before it ran).
TEST(input_meta, usage_table_commands) {
    run_result listed = run_story(echo_story(5), backslash, "\\U\n");
    EXPECT_NE(listed.out.find(".E4.\n"), std::string::npos) << listed.out;
    run_result cleared = run_story(echo_story(5), backslash, "\\Y\n\\U\n");
    EXPECT_EQ(story_text(cleared), "");
    run_result saved = run_story(echo_story(5), backslash, "\\Uusage.bin\n");
    std::string table = read_file(last_story_dir() + "/usage.bin");
    ASSERT_EQ(table.size(), 256u);
    EXPECT_NE(static_cast<uint8_t>(table[0xE4]) & 6, 0);
    EXPECT_EQ(static_cast<uint8_t>(table[0xE6]), 0);  // print_num has not run yet
    EXPECT_EQ(story_text(saved), "");
}

// b enters the debugger; after "c" the next line is the input, after "z"
// (restart) the read ends without storing and the story starts again.
TEST(input_meta, debugger_break_during_input) {
    story_builder b(5);
    input_layout(b, 50);
    b.print("@start@");
    start_streams(b, {.logging = true});
    echo_read(b, "a");
    b.op(0xF6, {small(1)}).store(key_global);
    b.op(0xE6, {var(key_global)});
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();

    run_result cont = run_story(image, {"-e", "\\", "-o", "log"}, "\\b\nc\nabc\ny\n");
    EXPECT_NE(cont.out.find("13[abc]\n"), std::string::npos) << cont.out;
    EXPECT_EQ(cont.status, 0);
    EXPECT_EQ(read_file(last_story_dir() + "/log"), "abc\ry");

    run_result restart = run_story(image, {"-e", "\\", "-o", "log"}, "\\b\nz\nc\nabc\ny\n");
    size_t first = restart.out.find("@start@");
    ASSERT_NE(first, std::string::npos) << restart.out;
    EXPECT_NE(restart.out.find("@start@", first + 1), std::string::npos) << restart.out;
    EXPECT_NE(restart.out.find("13[abc]\n"), std::string::npos) << restart.out;
    EXPECT_EQ(restart.out.find("0[]"), std::string::npos) << restart.out;
    EXPECT_EQ(read_file(last_story_dir() + "/log"), "abc\ry");

    // A break at read_char that restarts logs key 0 and stores nothing.
    run_result key = run_story(image, {"-e", "\\", "-o", "log"}, "abc\n\\b\nz\nc\nabc\nn\n");
    EXPECT_EQ(read_file(last_story_dir() + "/log"), std::string("abc\r\0abc\rn", 10));
    EXPECT_EQ(key.status, 0);
}

}  // namespace
