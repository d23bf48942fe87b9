// The screen at a real terminal: without -g the wrap and the [MORE] pause
// follow the terminal's size, also after a resize, while the story still
// sees 25 rows and 80 columns; at a UTF-8 terminal accented letters are
// shown and typed as themselves.
#include <gtest/gtest.h>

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
constexpr bool line_editing = false;
#endif

const std::string left = "\x1b[D", right = "\x1b[C", ctrl_a = "\x01", ctrl_d = "\x04", backspace = "\x7f";

terminal_run start_story(const std::vector<uint8_t>& image, const terminal_shape& shape,
                         const std::vector<std::string>& options = {}) {
    std::string dir = make_temp_dir();
    write_file(dir + "/story", image);
    std::vector<std::string> args = options;
    args.push_back("story");
    return start_on_terminal(args, dir, "", "", shape);
}

// "w1 w2 ... w<count>": words of varied length, so that a wrap in the
// middle of one would show.
std::string words(int count) {
    std::string text;
    for (int i = 1; i <= count; i++) {
        text += i > 1 ? " w" : "w";
        text += std::to_string(i * 37 % 1000);
    }
    return text;
}

// Prints the paragraph, then "\n>" and reads a line, twice, then quits.
std::vector<uint8_t> paragraph_story(const std::string& paragraph) {
    story_builder b(5);
    input_layout(b, 250);
    for (int turn = 0; turn < 2; turn++) {
        b.print(paragraph);
        b.op(op_new_line);
        b.print(">");
        b.op(op_read, {large(text_buffer), large(parse_buffer)}).store(key_global);
    }
    b.op(op_quit);
    return b.finish();
}

// The screen rows of the paragraph that starts at row `first`: up to the
// row that begins with ">". Checks that they hold the paragraph's words
// whole and that none reaches the last column.
std::vector<std::string> paragraph_rows(const std::vector<std::string>& rows, size_t first,
                                        const std::string& paragraph, int columns) {
    std::vector<std::string> found;
    std::string joined;
    for (size_t r = first; r < rows.size() && rows[r].rfind(">", 0) != 0; r++) {
        found.push_back(rows[r]);
        joined += (joined.empty() ? "" : " ") + rows[r];
        EXPECT_LT(rows[r].size(), static_cast<size_t>(columns)) << rows[r];
    }
    EXPECT_EQ(joined, paragraph);
    return found;
}

size_t longest(const std::vector<std::string>& rows) {
    size_t most = 0;
    for (const std::string& row : rows) most = std::max(most, row.size());
    return most;
}

// At 60 and at 120 columns the words wrap where the terminal ends; after
// the window is made 40 columns wide, the next text wraps there.
TEST(terminal_screen, wrapping_follows_the_terminal_and_its_resize) {
    std::string paragraph = words(80);
    for (int columns : {60, 120}) {
        SCOPED_TRACE(columns);
        terminal_run run = start_story(paragraph_story(paragraph), {25, columns});
        ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
        resize_terminal(run, 25, 40);
        type_keys(run, "look\r");
        ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
        type_keys(run, "look\r");
        EXPECT_EQ(wait_for_exit(run), 0) << run.output;
        std::vector<std::string> rows = screen_rows(run.output, columns);
        std::vector<std::string> before = paragraph_rows(rows, 1, paragraph, columns);
        EXPECT_GT(longest(before), static_cast<size_t>(columns - 8));
        std::vector<std::string> after = paragraph_rows(rows, 1 + before.size() + 1, paragraph, 40);
        EXPECT_GT(longest(after), 32u);
    }
}

// -g wins over the terminal, and a story's own questions get 25 rows and
// 80 columns whatever the terminal's size.
TEST(terminal_screen, the_story_and_the_g_option_keep_their_sizes) {
    std::string paragraph = words(40);
    terminal_run run = start_story(paragraph_story(paragraph), {25, 120}, {"-g", "25,50"});
    ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
    type_keys(run, "a\r");
    ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
    type_keys(run, "a\r");
    EXPECT_EQ(wait_for_exit(run), 0) << run.output;
    EXPECT_LE(longest(paragraph_rows(screen_rows(run.output, 120), 1, paragraph, 50)), 49u);

    // Header bytes 0x20 and 0x21, then the row get_cursor gives in the
    // upper window.
    story_builder b(5);
    b.start();
    b.op(op_loadb, {small(0), small(0x20)}).store(0);
    b.op(op_print_num, {sp()});
    b.op(op_print_char, {small(' ')});
    b.op(op_loadb, {small(0), small(0x21)}).store(0);
    b.op(op_print_num, {sp()});
    b.op(op_print_char, {small(' ')});
    b.op(op_set_window, {small(1)});
    b.op(op_get_cursor, {large(600)});
    b.op(op_set_window, {small(0)});
    b.op(op_loadb, {large(600), small(0)}).store(0);
    b.op(op_print_num, {sp()});
    b.op(op_quit);
    terminal_run asked = start_story(b.finish(), {15, 60});
    EXPECT_EQ(wait_for_exit(asked), 0) << asked.output;
    EXPECT_EQ(screen_rows(asked.output, 60).at(1), "25 80 25");
}

// [MORE] comes two rows before the terminal's last (the first row holds
// the start-up newline, the last the pause). A terminal that reports no
// size counts as 25 rows; more than 254 rows count as 254 (255 would mean
// no pause).
TEST(terminal_screen, more_follows_the_terminals_rows) {
    struct rows_case {
        const char* name;
        terminal_shape shape;
        std::vector<std::string> options;
        int lines;
        bool pauses;
    };
    const rows_case cases[] = {
        {"15 rows, 13 lines", {15, 80}, {}, 13, true},
        {"15 rows, 12 lines", {15, 80}, {}, 12, false},
        {"15 rows and -g 25,80", {15, 80}, {"-g", "25,80"}, 13, false},
        {"no size reported, 23 lines", {0, 0}, {}, 23, true},
        {"no size reported, 22 lines", {0, 0}, {}, 22, false},
        {"300 rows, 252 lines", {300, 80}, {}, 252, true},
        {"300 rows, 251 lines", {300, 80}, {}, 251, false},
    };
    for (const rows_case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal_run run = start_story(lines_story(c.lines), c.shape, c.options);
        if (c.pauses) {
            ASSERT_TRUE(wait_for_output(run, "[MORE]")) << run.output;
            type_keys(run, "\r");
        }
        EXPECT_EQ(wait_for_exit(run), 0) << run.output;
        EXPECT_EQ(run.output.find("[MORE]") != std::string::npos, c.pauses) << run.output;
    }
}

// A terminal that reports no columns wraps at 80; one wider than 1000
// columns at 1000.
TEST(terminal_screen, columns_out_of_range_fall_back) {
    struct columns_case {
        terminal_shape shape;
        int wraps_at;
    };
    std::string paragraph = words(300);
    for (const columns_case& c : {columns_case{{25, 0}, 80}, columns_case{{25, 2000}, 1000}}) {
        SCOPED_TRACE(c.shape.columns);
        terminal_run run = start_story(paragraph_story(paragraph), c.shape);
        ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
        type_keys(run, "a\r");
        ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
        type_keys(run, "a\r");
        EXPECT_EQ(wait_for_exit(run), 0) << run.output;
        std::vector<std::string> rows =
            paragraph_rows(screen_rows(run.output, 4000), 1, paragraph, c.wraps_at);
        EXPECT_GT(longest(rows), static_cast<size_t>(c.wraps_at - 8));
    }
}

// Reads lines for ever; after each prints the bytes the story received as
// numbers, then the prompt `prompt` again. `before` is printed first (as
// ZSCII codes, so that accented letters can be in it).
std::vector<uint8_t> codes_story(const std::vector<uint8_t>& before, const std::string& prompt) {
    story_builder b(5);
    input_layout(b, 250);
    for (uint8_t code : before) b.op(op_print_char, {large(code)});
    b.print(prompt);
    b.label("top");
    b.op(op_read, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(op_print_char, {small('<')});
    print_read_codes(b, "codes");
    b.op(op_print_char, {small('>')});
    b.op(op_new_line);
    b.print(prompt);
    b.jump("top");
    return b.finish();
}

const std::vector<uint8_t> maedchen = {'M', 155, 'd', 'c', 'h', 'e', 'n'};

// At a UTF-8 terminal the story's letters are shown as themselves and the
// player's are read as ZSCII; the editor moves over a letter as one
// character. At a terminal of the C locale, as in a pipe, the letters are
// plain ASCII.
TEST(terminal_screen, accented_letters_at_a_utf8_terminal) {
    if (!line_editing) GTEST_SKIP() << "built without line editing";
    terminal_run run = start_story(codes_story(maedchen, "\n>"), {25, 80, "C.UTF-8"});
    ASSERT_TRUE(wait_for_output(run, "M\xc3\xa4" "dchen")) << run.output;
    struct typed_case {
        const char* name;
        std::string keys;
        std::string received;
    };
    const typed_case cases[] = {
        {"a word ending in an accented letter", "caf\xc3\xa9", "<99 97 102 170 >"},
        {"a letter deleted as one character", "na\xc3\xafve" + ctrl_a + right + right + right + backspace,
         "<110 97 118 101 >"},
        {"typed after an accented letter", "\xc3\xa9t" + left + left + "x", "<120 170 116 >"},
        {"invalid bytes", "a\x80\xff", "<97 63 63 >"},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
        type_keys(run, c.keys + "\r");
        ASSERT_TRUE(wait_for_output(run, c.received)) << run.output;
    }
    ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
    type_keys(run, ctrl_d);
    EXPECT_EQ(wait_for_exit(run), 1) << run.output;

    terminal_run plain = start_story(codes_story(maedchen, "\n>"), {25, 80, "C"});
    ASSERT_TRUE(wait_for_output(plain, "Maedchen")) << plain.output;
    type_keys(plain, ctrl_d);
    EXPECT_EQ(wait_for_exit(plain), 1) << plain.output;
}

// The prompt's width counts characters: a typed line after "Mädchen: "
// wraps after 71 characters of an 80-column row, not after 70.
TEST(terminal_screen, a_utf8_prompt_counts_characters) {
    if (!line_editing) GTEST_SKIP() << "built without line editing";
    terminal_run run = start_story(codes_story(maedchen, ": "), {25, 80, "C.UTF-8"});
    ASSERT_TRUE(wait_for_output(run, ": ")) << run.output;
    type_keys(run, std::string(90, 'x') + "\r");
    ASSERT_TRUE(wait_for_output(run, "120 >")) << run.output;
    ASSERT_TRUE(wait_for_output(run, ": ")) << run.output;
    type_keys(run, ctrl_d);
    EXPECT_EQ(wait_for_exit(run), 1) << run.output;
    std::vector<std::string> rows = screen_rows(run.output);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[1], "M\xc3\xa4" "dchen: " + std::string(71, 'x'));
    EXPECT_EQ(rows[2], std::string(19, 'x'));
}

}  // namespace
