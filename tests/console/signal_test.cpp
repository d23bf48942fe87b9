// A run that a signal ends: SIGINT (Ctrl-C), SIGTERM and SIGHUP end it at
// the next instruction boundary, or at once while it waits for input,
// with every file it writes complete up to the last line read and the
// text written so far on standard output; then the signal ends the
// process, so whoever started it sees the signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/input_story.h"
#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "support/terminal_run.h"

using namespace nurlo_test;

namespace {

// Four lines typed at the prompt of a story that echoes them with its
// transcript and command log on; then the signal, at the fifth prompt.
TEST(signals, a_signal_at_the_prompt_keeps_the_transcript_and_the_log) {
    struct signal_case {
        const char* name;
        int signal_number;
        bool typed;  // Ctrl-C at the keyboard rather than kill()
    };
    const signal_case cases[] = {
        {"Ctrl-C", SIGINT, true},
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
    };
    const std::vector<std::string> commands = {"look", "take lamp", "north", "inventory"};
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_temp_dir();
        write_file(dir + "/story", echo_story(5, {.logging = true, .transcript = true}));
        terminal_run run = start_on_terminal({"-s", "t.txt", "-o", "c.log", "story"}, dir);
        std::string transcript, log;
        for (const std::string& command : commands) {
            type_keys(run, command + "\r");
            ASSERT_TRUE(wait_for_output(run, "[" + command + "]")) << run.output;
            transcript += command + "\r13[" + command + "]\n";
            log += command + "\r";
        }
        if (c.typed) type_keys(run, "\x03");
        else kill(run.child, c.signal_number);
        EXPECT_EQ(wait_for_exit(run), -1) << run.output;
        EXPECT_EQ(run.signal, c.signal_number);
        // Each line read, then the story's echo of it.
        EXPECT_EQ(read_file(dir + "/t.txt"), transcript);
        EXPECT_EQ(read_file(dir + "/c.log"), log);
    }
}

// A story that prints, then loops for ever in one of the ways code can go
// back: a jump, a branch, a jump by a variable, a call in a loop. Its
// standard output is a file, written in large blocks, and must still hold
// the text, the last word (not yet ended by a space) too.
TEST(signals, a_signal_ends_a_story_that_never_stops) {
    struct loop_case {
        const char* name;
        void (*loop)(story_builder&);
    };
    const loop_case cases[] = {
        {"a jump back", [](story_builder& b) {
             b.label("loop");
             b.op(op_inc, {small(index_global)});
             b.jump("loop");
         }},
        {"a branch back", [](story_builder& b) {
             b.label("loop");
             b.op(op_inc, {small(index_global)});
             b.op(op_je, {small(0), small(0)}).branch("loop", true, true);
         }},
        {"a jump by a variable", [](story_builder& b) {
             // An offset of 0 from a two-byte jump lands on the jump itself.
             b.op(op_store, {small(count_global), small(0)});
             b.op(op_jump, {var(count_global)});
         }},
        {"a call in a loop", [](story_builder& b) {
             b.label("loop");
             b.op(op_call_1n, {routine("work")});
             b.jump("loop");
             b.routine("work", 1);
             b.op(op_inc, {var(1)});
             b.op(op_rtrue);
         }},
    };
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        story_builder b(5);
        input_layout(b, 200);
        b.print("before the loop");
        c.loop(b);
        std::string dir = make_temp_dir();
        write_file(dir + "/story", b.finish());
        terminal_run run = start_on_terminal({"story"}, dir, "", dir + "/out");
        usleep(200 * 1000);
        kill(run.child, SIGTERM);
        EXPECT_EQ(wait_for_exit(run), -1);
        EXPECT_EQ(run.signal, SIGTERM);
        EXPECT_EQ(read_file(dir + "/out"), "\nbefore the loop");
    }
}

// A harness that keeps the pipe open and sends SIGTERM while the story
// waits for its next line: the wait ends at once, and the prompt written
// to a file is there.
TEST(signals, a_signal_ends_the_wait_for_a_pipe) {
    std::string dir = make_temp_dir();
    write_file(dir + "/story", echo_story(5));
    ASSERT_EQ(mkfifo((dir + "/in").c_str(), 0600), 0);
    int writer = open((dir + "/in").c_str(), O_RDWR);  // keeps the pipe open without a reader
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "look\n", 5), 5);
    terminal_run run = start_on_terminal({"story"}, dir, dir + "/in", dir + "/out");
    usleep(200 * 1000);
    kill(run.child, SIGTERM);
    EXPECT_EQ(wait_for_exit(run), -1);
    EXPECT_EQ(run.signal, SIGTERM);
    close(writer);
    EXPECT_EQ(read_file(dir + "/out"), "\n13[look]\n");
}

// A signal while the save prompt waits leaves the old save file whole and
// no temporary file beside it.
TEST(signals, a_signal_at_the_save_prompt_keeps_the_old_save) {
    story_builder b(3);
    input_layout(b, 200);
    b.op(op_save).branch("saved");
    b.label("saved");
    b.op(op_quit);
    std::string dir = make_temp_dir();
    write_file(dir + "/story", b.finish());
    write_file(dir + "/game.sav", std::string("old"));
    terminal_run run = start_on_terminal({"story"}, dir);
    ASSERT_TRUE(wait_for_output(run, "*** Save? ")) << run.output;
    type_keys(run, "game");
    kill(run.child, SIGTERM);
    EXPECT_EQ(wait_for_exit(run), -1);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(read_file(dir + "/game.sav"), "old");
    EXPECT_FALSE(file_exists(dir + "/game"));
}

}  // namespace
