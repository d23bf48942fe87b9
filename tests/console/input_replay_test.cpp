// Replay of an input log: the bytes that end, edit, join or are skipped in
// a replayed line, the end of the log, read_char's keys, and what a
// replayed line reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/input_story.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

// Writes the log in a fresh directory; returns its path.
std::string input_log(const std::string& bytes) {
    std::string path = make_temp_dir() + "/input";
    write_file(path, bytes);
    return path;
}

// Two lines replay; the third read meets the end: empty text, key 255 and
// replay off, so the fourth reads the keyboard.
TEST(input_replay, two_lines_then_the_end) {
    run_result r = run_story(echo_story(5, {.replay = true}), {"-i", input_log("north\rsouth\r")}, "kb\n");
    EXPECT_EQ(story_text(r), "13[north]\n13[south]\n255[]\n13[kb]\n");
    EXPECT_EQ(r.err, end_of_input);
    EXPECT_EQ(r.status, 1);
}

// One replayed read per log; the command log shows the bytes the line was
// made of and its key.
TEST(input_replay, byte_rules) {
    struct replay_case {
        std::string log;
        std::string shown;
        std::string logged;
    };
    const replay_case cases[] = {
        {"ab\x08" "c\r", "13[ac]\n", "ac\r"},
        {"\x08\x08x\r", "13[x]\n", "x\r"},
        {"a\nb\r", "13[ab]\n", "ab\r"},  // byte 10 does not end a line
        {std::string("a\x01\x07\x09\x0c\x0e\x1a\x1c\x1f\x7f\x80\x91\x9a b\r"), "13[a b]\n", "a b\r"},
        {"a\x9b\xfb\r", "13[aae]\n", "a\x9b\xfb\r"},  // 251 has no console text
        {"a~\r", "13[a~]\n", "a~\r"},
        {"go\x1b", "27[go]\n", "go\x1b"},
        {std::string("go\0", 3), "0[go]\n", std::string("go\0", 3)},
        {"go\x81", "129[go]\n", "go\x81"},
        {"go\x90", "144[go]\n", "go\x90"},
        {"go\xfc", "252[go]\n", "go\xfc"},
        {"go\xff", "255[go]\n", "go\xff"},
        {"GO\r", "13[go]\n", "GO\r"},  // lower-cased after logging
        {"abc", "255[abc]\n", "abc\xff"},  // no terminator: the end of the log ends it
        {"", "255[]\n", "\xff"},
    };
    for (const replay_case& c : cases) {
        story_builder b(5);
        input_layout(b, 200);
        start_streams(b, {.replay = true, .logging = true});
        echo_read(b, "a");
        b.op(0xBA);
        run_result r = run_story(b.finish(), {"-i", input_log(c.log), "-o", "log"});
        EXPECT_EQ(story_text(r), c.shown);
        EXPECT_EQ(read_file(last_story_dir() + "/log"), c.logged);
        EXPECT_EQ(r.status, 0);
    }
}

// A logged line longer than line_buffer keeps its first 1023 characters;
// the rest up to its terminator is dropped, a delete among them too. The
// next line replays whole.
TEST(input_replay, line_longer_than_the_buffer) {
    story_builder b(5);
    input_layout(b, 200);
    start_streams(b, {.replay = true, .logging = true});
    echo_read(b, "a");
    echo_read(b, "b");
    echo_read(b, "c");
    b.op(0xBA);
    std::string exact(1023, 'e');
    std::string log = exact + "\r" + std::string(1030, 'a') + "\x08zz\r" + "next\r";
    run_result r = run_story(b.finish(), {"-i", input_log(log), "-o", "log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(last_story_dir() + "/log"), exact + "\r" + std::string(1023, 'a') + "\rnext\r");
    EXPECT_NE(r.out.find("13[next]\n"), std::string::npos);
}

// input_stream 0 stops the replay and 1 takes it up where it stopped;
// without a log input_stream does nothing.
TEST(input_replay, input_stream_switches) {
    story_builder b(5);
    input_layout(b, 200);
    b.op(0xF4, {small(1)});
    echo_read(b, "a");
    b.op(0xF4, {small(0)});
    echo_read(b, "b");
    b.op(0xF4, {small(1)});
    echo_read(b, "c");
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    run_result r = run_story(image, {"-i", input_log("one\rtwo\r")}, "kb\n");
    EXPECT_EQ(story_text(r), "13[one]\n13[kb]\n13[two]\n");
    run_result none = run_story(image, {}, "x\ny\nz\n");
    EXPECT_EQ(story_text(none), "13[x]\n13[y]\n13[z]\n");
    // -i alone does not start the replay.
    run_result idle = run_story(echo_story(5), {"-i", input_log("one\r")}, "kb\n");
    EXPECT_EQ(story_text(idle), "13[kb]\n");
}

// read_char takes any byte of the log as the key; at the end it gets 255
// and replay stays on until the next input instruction finds the end.
TEST(input_replay, read_char_keys) {
    run_result r = run_story(key_story(5, {.replay = true, .logging = true}),
                             {"-i", input_log(std::string("x\0\xc8\r\n", 5)), "-o", "log"}, "yes\n");
    EXPECT_EQ(story_text(r), "120 0 200 13 10 255 121 ");
    EXPECT_EQ(read_file(last_story_dir() + "/log"), std::string("x\0\xc8\r\n\xffy", 7));
    EXPECT_EQ(r.status, 1);
}

// A replayed line is not shown, but the prompt pending before it is kept
// (the line is built in the screen line's buffer).
TEST(input_replay, pending_prompt_survives_a_replayed_line) {
    story_builder b(5);
    input_layout(b, 200);
    b.op(0xF4, {small(1)});
    b.op(0xE5, {small('>')});
    b.op(0xE4, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(0xE5, {small('X')});
    b.op(0xBA);
    run_result r = run_story(b.finish(), {"-i", input_log("north\r")});
    EXPECT_EQ(story_text(r), ">X");
}

// The transcript takes replayed lines as it takes typed ones.
TEST(input_replay, replayed_line_reaches_the_transcript) {
    story_builder b(5);
    input_layout(b, 200);
    start_streams(b, {.replay = true, .transcript = true});
    b.op(0xE4, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(0xBA);
    run_result r = run_story(b.finish(), {"-i", input_log("Look\x1b"), "-s", "script"});
    EXPECT_EQ(read_file(last_story_dir() + "/script"), "Look\r");
    EXPECT_EQ(r.status, 0);
}

// No score notification for a replayed read; the next typed read has one.
TEST(input_replay, no_score_notification_while_replaying) {
    story_builder b(3);
    input_layout(b, 200);
    b.op(0xF4, {small(1)});
    b.op(0xCD, {small(17), small(5)});
    b.op(0xE5, {small('>')});
    b.op(0xE4, {large(text_buffer), large(parse_buffer)});
    b.op(0xE5, {small('>')});
    b.op(0xE4, {large(text_buffer), large(parse_buffer)});
    b.op(0xE4, {large(text_buffer), large(parse_buffer)});
    b.op(0xBA);
    run_result r = run_story(b.finish(), {"-n", "-i", input_log("a\r")}, "b\n");
    // The second read meets the end of the log (no notification either),
    // the third is typed.
    EXPECT_EQ(story_text(r), ">>\n[The score has been increased by 5.]\n");
}

}  // namespace
