// Lines typed at a terminal: nurlo runs on a pseudo-terminal, keys are
// typed into it, and the tests look at what the story received and at the
// rows the terminal shows. Covers the line editor (history, editing keys,
// the prompt kept on its screen line), the [MORE] pause, which only a
// terminal gets, the end of input and unusual lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/input_story.h"
#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "support/terminal_run.h"

using namespace nurlo_test;

namespace {

#ifdef NURLO_LINE_EDITING
constexpr bool line_editing = true;
#else
constexpr bool line_editing = false;  // lines are then read as in a pipe
#endif

const std::string up = "\x1b[A", down = "\x1b[B", left = "\x1b[D", right = "\x1b[C";
const std::string home = "\x1b[H", end = "\x1b[F", backspace = "\x7f";
const std::string ctrl_a = "\x01", ctrl_d = "\x04", ctrl_e = "\x05";

// Writes the story image in a fresh directory and starts nurlo on it.
terminal_run start_story(const std::vector<uint8_t>& image, const std::vector<std::string>& options = {}) {
    std::string dir = make_temp_dir();
    write_file(dir + "/story", image);
    std::vector<std::string> args = options;
    args.push_back("story");
    return start_on_terminal(args, dir);
}

// Reads lines for ever; after each prints "<" and every byte of the line
// as a number followed by a space, then ">" and a newline, then the prompt
// ">" again.
std::vector<uint8_t> code_story() {
    story_builder b(5);
    input_layout(b, 250);
    b.print(">");
    b.label("top");
    b.op(op_read, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(op_print_char, {small('<')});
    print_read_codes(b, "codes");
    b.op(op_print_char, {small('>')});
    b.op(op_new_line);
    b.print(">");
    b.jump("top");
    return b.finish();
}

// What code_story prints for a line of text.
std::string codes_of(const std::string& text) {
    std::string out = "<";
    for (unsigned char c : text) out += std::to_string(c) + " ";
    return out + ">";
}

// Types one line after the prompt the story shows and waits for its echo.
void type_line(terminal_run& run, const std::string& keys, const std::string& received) {
    ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
    type_keys(run, keys + "\r");
    ASSERT_TRUE(wait_for_output(run, codes_of(received))) << run.output;
}

// Ends a story that reads for ever: Ctrl-D on an empty line is the end of
// input.
void end_input(terminal_run& run) {
    ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
    type_keys(run, ctrl_d);
    EXPECT_EQ(wait_for_exit(run), 1) << run.output;
    EXPECT_NE(run.output.find("*** Unable to continue."), std::string::npos) << run.output;
}

// Each case starts a fresh run, types "first" and "second", then its keys
// and Enter; the story must receive exactly the text of the case.
TEST(terminal, history_and_editing_keys_shape_the_line) {
    if (!line_editing) GTEST_SKIP() << "built without line editing";
    struct typing_case {
        const char* name;
        std::string keys;
        std::string received;
    };
    const typing_case cases[] = {
        {"up", up, "second"},
        {"up up", up + up, "first"},
        {"up past the oldest", up + up + up, "first"},
        {"up up down", up + up + down, "second"},
        {"up, then edit the recalled line", up + backspace + backspace + "nd!", "second!"},
        {"left and right", "ac" + left + "b" + right + "d", "abcd"},
        {"home and end", "bc" + home + "a" + end + "d", "abcd"},
        {"ctrl-a and ctrl-e", "bc" + ctrl_a + "a" + ctrl_e + "d", "abcd"},
        {"backspace", "abx" + backspace + "c", "abc"},
        {"ctrl-d after text deletes nothing at the end", "ab" + ctrl_d + "c", "abc"},
        {"ctrl-d inside text deletes forward", "axb" + left + left + ctrl_d, "ab"},
        {"a tab and bytes from 128 on", "a\tb\xe9" "c\xff\t", "a\tb\xe9" "c"},
        {"upper case is lowered for the story", "Take LAMP", "take lamp"},
    };
    for (const typing_case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal_run run = start_story(code_story());
        type_line(run, "first", "first");
        type_line(run, "second", "second");
        type_line(run, c.keys, c.received);
        end_input(run);
    }
}

// The editor draws the text already on the screen line as part of its
// prompt, so a line typed after "Say something: " wraps where the screen
// does, and neither editing it nor recalling it erases what stood before.
TEST(terminal, the_typed_line_stays_beside_the_text_before_it) {
    if (!line_editing) GTEST_SKIP() << "built without line editing";
    // Echoes each line as "[text]" and prompts with ">".
    story_builder b(5);
    input_layout(b, 250);
    b.print("Say something: ");
    b.label("top");
    b.op(op_read, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(op_print_char, {small('[')});
    print_read_text(b, "echo");
    b.op(op_print_char, {small(']')});
    b.op(op_new_line);
    b.print(">");
    b.jump("top");
    terminal_run run = start_story(b.finish());
    ASSERT_TRUE(wait_for_output(run, "Say something: ")) << run.output;
    type_keys(run, std::string(90, 'x') + ctrl_a + "y" + ctrl_e + backspace + "\r");
    std::string received = "y" + std::string(89, 'x');
    ASSERT_TRUE(wait_for_output(run, "[" + received + "]")) << run.output;
    ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
    type_keys(run, up + "\r");
    ASSERT_TRUE(wait_for_output(run, "[" + received + "]")) << run.output;
    end_input(run);
    std::vector<std::string> rows = screen_rows(run.output);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[1], "Say something: " + received.substr(0, 65));
    EXPECT_EQ(rows[2], received.substr(65));
    // The recalled line follows the story's ">" on its row.
    size_t at = 0;
    while (at < rows.size() && rows[at].rfind(">y", 0) != 0) at++;
    ASSERT_LT(at + 1, rows.size()) << run.output;
    EXPECT_EQ(rows[at], ">" + received.substr(0, 79));
    EXPECT_EQ(rows[at + 1], received.substr(79));
}

// The rows a run leaves: `blank` empty rows, then the given ones.
std::vector<std::string> rows_after(size_t blank, const std::vector<std::string>& last) {
    std::vector<std::string> rows(blank);
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

// At a terminal the pause comes once a screenful has passed since the last
// input: with 25 rows after 23 new lines (the start-up newline is the first
// row), and Enter goes on. 255 rows, a replayed log and erase_window keep
// it away.
TEST(terminal, more_pauses_after_a_screenful_of_lines) {
    struct more_case {
        const char* name;
        int lines;
        std::vector<std::string> options;
        bool replay;
        bool erase;
        std::vector<std::string> rows;
    };
    std::string log_dir = make_temp_dir();
    write_file(log_dir + "/log", std::string("look\r"));
    const more_case cases[] = {
        {"23 lines, 25 rows", 23, {}, false, false, rows_after(24, {"[MORE]", "x"})},
        {"22 lines, 25 rows", 22, {}, false, false, rows_after(23, {"x"})},
        {"11 lines, 12 rows", 11, {"-g", "12,80"}, false, false, rows_after(11, {"[MORE]", "", "x"})},
        {"23 lines, 255 rows", 23, {"-g", "255,80"}, false, false, rows_after(24, {"x"})},
        {"23 lines, replay", 23, {"-i", log_dir + "/log"}, true, false, rows_after(24, {"x"})},
        {"erase_window resets", 23, {}, false, true, rows_after(25, {"x"})},
    };
    for (const more_case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal_run run = start_story(lines_story(c.lines, c.replay, c.erase), c.options);
        bool pauses = std::find(c.rows.begin(), c.rows.end(), "[MORE]") != c.rows.end();
        if (pauses) {
            ASSERT_TRUE(wait_for_output(run, "[MORE]")) << run.output;
            type_keys(run, "\r");
        }
        EXPECT_EQ(wait_for_exit(run), 0) << run.output;
        EXPECT_EQ(screen_rows(run.output), c.rows) << run.output;
    }
}

// What is typed at [MORE] is thrown away, however long; the next line
// reaches the story.
TEST(terminal, the_line_typed_at_more_is_not_input) {
    story_builder b(5);
    input_layout(b, 250);
    for (int i = 0; i < 23; i++) b.op(op_new_line);
    b.print("x ");
    b.op(op_read, {large(text_buffer), large(parse_buffer)}).store(0);
    b.op(op_loadb, {large(text_buffer), small(2)}).store(0);
    b.op(op_print_num, {sp()});
    b.op(op_quit);
    terminal_run run = start_story(b.finish());
    ASSERT_TRUE(wait_for_output(run, "[MORE]")) << run.output;
    type_keys(run, std::string(300, 'a') + "\r");
    ASSERT_TRUE(wait_for_output(run, "x ")) << run.output;
    type_keys(run, "zq\r");
    EXPECT_EQ(wait_for_exit(run), 0) << run.output;
    std::vector<std::string> rows = screen_rows(run.output);
    EXPECT_EQ(rows.back(), "122");
}

// Ctrl-D at [MORE] is ignored and the story goes on; the end of input then
// lasts, so the next [MORE] does not wait and the next line read ends the
// run.
TEST(terminal, end_of_input_at_more_is_ignored) {
    story_builder b(5);
    input_layout(b, 250);
    for (int pause = 0; pause < 2; pause++) {
        for (int i = 0; i < 23; i++) b.op(op_new_line);
        b.print(pause == 0 ? "a " : "b ");
    }
    b.op(op_read, {large(text_buffer), large(parse_buffer)}).store(0);
    b.op(op_quit);
    terminal_run run = start_story(b.finish());
    ASSERT_TRUE(wait_for_output(run, "[MORE]")) << run.output;
    type_keys(run, ctrl_d);
    EXPECT_EQ(wait_for_exit(run), 1) << run.output;
    EXPECT_NE(run.output.find("b *** Unable to continue."), std::string::npos) << run.output;
}

// With no rows and no columns every flush wraps and then pauses.
TEST(terminal, zero_rows_and_columns_pause_at_every_flush) {
    story_builder b(5);
    b.start();
    b.print("a ");
    b.op(op_quit);
    terminal_run run = start_story(b.finish(), {"-g", "0,0"});
    for (int pause = 0; pause < 2; pause++) {
        ASSERT_TRUE(wait_for_output(run, "[MORE]")) << run.output;
        type_keys(run, "\r");
    }
    EXPECT_EQ(wait_for_exit(run), 0) << run.output;
    EXPECT_EQ(screen_rows(run.output), rows_after(2, {"[MORE]", "a", "[MORE]", ""}));
}

// Only a run whose standard input and output are both terminals pauses or
// starts the line editor: with either one a file, the story's 30 lines run
// on and no escape sequence is written.
TEST(terminal, one_stream_at_a_terminal_is_not_enough) {
    story_builder b(5);
    input_layout(b, 250);
    for (int i = 0; i < 30; i++) b.op(op_new_line);
    echo_read(b, "r");
    b.op(op_quit);
    std::vector<uint8_t> image = b.finish();
    std::string lines;
    for (int i = 0; i < 30; i++) lines += "\r\n";
    for (bool input_from_file : {false, true}) {
        SCOPED_TRACE(input_from_file ? "standard input from a file" : "standard output to a file");
        std::string dir = make_temp_dir();
        write_file(dir + "/story", image);
        write_file(dir + "/in", std::string("look\n"));
        terminal_run run = start_on_terminal({"story"}, dir, input_from_file ? dir + "/in" : "",
                                             input_from_file ? "" : dir + "/out");
        if (!input_from_file) {
            // The terminal echoes the line itself, as it does for any program.
            type_keys_now(run, "look\r");
        }
        EXPECT_EQ(wait_for_exit(run), 0) << run.output;
        std::string shown = input_from_file ? run.output : read_file(dir + "/out");
        // A terminal turns each newline into a carriage return and newline.
        std::string expected = "\n" + lines + "13[look]\n";
        if (input_from_file) {
            std::string translated;
            for (char c : expected) translated += c == '\n' ? std::string("\r\n") : std::string(1, c);
            expected = translated;
        }
        EXPECT_EQ(shown, expected);
    }
}

// A line longer than 1022 characters reaches the story in pieces of 1022,
// as from a pipe: read_char takes the first character of each piece.
TEST(terminal, a_line_of_10000_characters_comes_in_pieces) {
    if (!line_editing) GTEST_SKIP() << "built without line editing";
    std::string line;
    for (char letter = 'a'; line.size() < 10000; letter++) line += std::string(1022, letter);
    line.resize(10000);
    terminal_run run = start_story(key_story(5));
    ASSERT_TRUE(wait_for_output(run, "\n")) << run.output;
    type_keys(run, line + "\r");
    ASSERT_TRUE(wait_for_output(run, "97 98 99 100 101 102 103 104 105 106 ", 60)) << run.output.substr(run.seen);
    type_keys(run, ctrl_d);
    EXPECT_EQ(wait_for_exit(run), 1);
}

// The debugger's command line and the save prompt are read through the
// editor too: "m" recalled with Up runs again.
TEST(terminal, debugger_lines_have_history) {
    if (!line_editing) GTEST_SKIP() << "built without line editing";
    terminal_run run = start_story(code_story(), {"-b"});
    ASSERT_TRUE(wait_for_output(run, "*")) << run.output;
    type_keys(run, "m\r");
    ASSERT_TRUE(wait_for_output(run, "Flags: ")) << run.output;
    ASSERT_TRUE(wait_for_output(run, "*")) << run.output;
    type_keys(run, up + "\r");
    ASSERT_TRUE(wait_for_output(run, "Flags: ")) << run.output;
    ASSERT_TRUE(wait_for_output(run, "*")) << run.output;
    type_keys(run, "q\r");
    EXPECT_EQ(wait_for_exit(run), 0);
    EXPECT_NE(run.output.find("Goodbye."), std::string::npos);
}

// The save prompt is answered through the editor, and its answers stay out
// of the history: Up recalls the command "save", not the answer "*1".
TEST(terminal, save_answers_stay_out_of_the_history) {
    if (!line_editing) GTEST_SKIP() << "built without line editing";
    terminal_run run = start_on_terminal({std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5"}, make_temp_dir());
    for (const std::string& command : {std::string("save"), up}) {
        ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
        type_keys(run, command + "\r");
        ASSERT_TRUE(wait_for_output(run, "*** Save? ")) << run.output;
        type_keys(run, "*1\r");
        ASSERT_TRUE(wait_for_output(run, "Ok.")) << run.output;
    }
    ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
    type_keys(run, "quit\r");
    ASSERT_TRUE(wait_for_output(run, "? ")) << run.output;
    type_keys(run, "y\r");
    EXPECT_EQ(wait_for_exit(run), 0);
}

}  // namespace
