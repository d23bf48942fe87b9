// The debugger console driven through standard input: every command, its
// exact answer, and the limits at which a command must refuse.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

// Eight capital digits with leading zeros, as the debugger prints addresses: 0x581 gives
// "00000581". The buffer has room for these and the closing zero.
std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// The text of one stop. With -b the debugger stops before the first instruction, so nearly every
// expected answer begins with this line for the story's start address.
std::string break_at(uint32_t pc) { return "\n*** Break at $" + hex8(pc) + ".\n"; }

// Runs the story with -b and the session; the result's text without the
// newline start-up writes.
struct session {
    // Kept beside the text for the tests that also check the exit status or standard error.
    run_result r;
    std::string text;
};

// A caller that passes its own options replaces the default, so it has to include "-b" itself or
// no prompt appears.
session debug_session(const std::vector<uint8_t>& image, const std::string& input,
                      const std::vector<std::string>& options = {"-b"}) {
    session s;
    s.r = run_story(image, options, input);
    s.text = story_text(s.r);
    return s;
}

// print "hi", quit.
std::vector<uint8_t> hello_story(uint32_t* start = nullptr, int version = 5) {
    story_builder b(version);
    b.start();
    // Taken after start() and before the first instruction, so it is the address at which -b
    // stops. Callers that do not need it may leave the pointer null.
    if (start) *start = b.here();
    b.print("hi");
    b.op(0xBA);
    return b.finish();
}

// The whole answer to "?", compared character by character. The blank line at its end is part of
// it.
const char help_text[] =
    " a* = Memory dump in ASCII characters\n"
    " b* = Set breakpoint\n"
    " c  = Continue\n"
    " d* = Delete breakpoint\n"
    " e* = Encode text in dictionary format\n"
    " f* = Fetch Z-variable\n"
    " h* = Clear breakpoint of opcode\n"
    " i* = Set breakpoint of opcode\n"
    " j* = Set instruction pointer\n"
    " l  = List breakpoints\n"
    " m  = System data\n"
    " o* = Turn on/off output streams\n"
    " p* = Push to stack\n"
    " q  = Quit\n"
    " r  = Display state of random number generator and ARCFOUR memory\n"
    " r* = Reseed or ask for random number\n"
    " s* = Store to Z-variable from stack\n"
    " u* = Undo and claim: -1=not available, 0=failed, 1=saved, 2=restored\n"
    " w* = Write to memory\n"
    " x* = Exit routine (with result)\n"
    " y* = Memory dump in hex\n"
    " z  = Restart\n"
    "\n";

TEST(debugger_console, help_wrong_letters_and_ignored_lines) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    // Blank, control and high-byte lines bring the prompt back; letters
    // without a command, capitals and punctuation are wrong.
    session s = debug_session(image, "?\n\n \t x\n\x80z\ng\nk\nn\nv\nA\n!\n~\nq\n");
    // The three stars after the help are the prompts for the blank line, the line that begins with
    // a blank and the line that begins with a high byte: each is read and gets no answer. The x
    // and z later in those lines do not count as commands. Seven wrong lines follow, one each for
    // g, k, n, v, A, ! and ~.
    EXPECT_EQ(s.text, break_at(start) + "*" + help_text + "***" + "*Wrong.\n*Wrong.\n*Wrong.\n*Wrong.\n" +
                          "*Wrong.\n*Wrong.\n*Wrong.\n*Goodbye.\n");
    EXPECT_EQ(s.r.status, 0);
    EXPECT_EQ(s.r.err, "");
}

TEST(debugger_console, end_of_input_at_the_prompt_is_fatal) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    // The input ends at once, after a full command, after a command without its line end, and
    // inside write mode. In none of them does the end of input count as q: the program stops with
    // status 1.
    for (const char* input : {"", "l\n", "l", "w 100\n41\n"}) {
        session s = debug_session(image, input);
        EXPECT_EQ(s.r.err, "*** Unable to continue.\n") << input;
        EXPECT_EQ(s.r.status, 1) << input;
    }
    session s = debug_session(image, "l");  // a last line without its line end still runs
    // With no breakpoints l answers a lone full stop. The last star is the next prompt, which
    // finds no more input.
    EXPECT_EQ(s.text, break_at(start) + "*.\n*");
}

TEST(debugger_console, continue_runs_the_story) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    // The input ends after c, yet the status is 0: the story runs to its quit without coming back
    // to the prompt.
    session s = debug_session(image, "c\n");
    EXPECT_EQ(s.text, break_at(start) + "*Continue.\nhi");
    EXPECT_EQ(s.r.status, 0);
}

// A line longer than the 128-byte buffer is read in pieces.
TEST(debugger_console, long_line_is_read_as_several_commands) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    std::string line = "l" + std::string(124, ' ') + "l\n";  // 127 bytes with the line end
    // The l and 126 blanks make 127 bytes, which with the closing zero fill the buffer. The second
    // l and its line end are left for the next read.
    session s = debug_session(image, "l" + std::string(126, ' ') + "l\nq\n");
    // The first 127 bytes are one command, the rest ("l\n") the next.
    EXPECT_EQ(s.text, break_at(start) + "*.\n*.\n*Goodbye.\n");
    // Here the second l is inside the same piece, so it is only trailing text and just one list is
    // printed.
    s = debug_session(image, line + "q\n");  // exactly 127 bytes: one command
    EXPECT_EQ(s.text, break_at(start) + "*.\n*Goodbye.\n");
}

TEST(debugger_breakpoints, set_delete_and_list) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    // b and i read bare digits as hexadecimal, while d reads decimal unless 0x comes first. d
    // keeps the low four bits of the number, so 17 clears slot 1 and 0x10 clears slot 0. i and h
    // keep the low byte: 1E0 sets opcode E0 and 2e0 clears it. The list gives the addresses by
    // slot and then the opcodes in rising order.
    session s = debug_session(image, "l\nb 0\nl\nb 1234\nb0x56\nb -1\nl\nd 17\nd 0x10\nl\ni B2\ni 1E0\ni 0\nh 2e0\nl\nq\n");
    EXPECT_EQ(s.text, break_at(start) +
                          "*.\n"
                          "*Breakpoint [0] set at $00000000.\n"  // 0 marks a free slot: nothing is set
                          "*.\n"
                          "*Breakpoint [0] set at $00001234.\n"
                          "*Breakpoint [1] set at $00000056.\n"
                          "*Breakpoint [2] set at $FFFFFFFF.\n"
                          "*[0] $00001234\n[1] $00000056\n[2] $FFFFFFFF\n.\n"
                          "*Breakpoint [1] cleared.\n"
                          "*Breakpoint [0] cleared.\n"
                          "*[2] $FFFFFFFF\n.\n"
                          "*Breakpoint set for opcode $B2.\n"
                          "*Breakpoint set for opcode $E0.\n"
                          "*Breakpoint set for opcode $00.\n"
                          "*Breakpoint clear for opcode $E0.\n"
                          "*[2] $FFFFFFFF\n.$00.$B2.\n"
                          "*Goodbye.\n");
}

TEST(debugger_breakpoints, seventeenth_is_refused) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    std::string input, expected = break_at(start);
    // There are 16 slots, numbered from 0. The addresses are 0x10, 0x20 and so on, written with %X
    // because b reads hexadecimal; the seventeenth, 0x110, finds no slot.
    for (int i = 1; i <= 17; i++) {
        char line[16];
        std::snprintf(line, sizeof line, "b %X\n", i * 16);
        input += line;
        if (i <= 16) {
            expected += "*Breakpoint [" + std::to_string(i - 1) + "] set at $" + hex8(i * 16) + ".\n";
        } else {
            expected += "*Cannot install any more breakpoints.\n";
        }
    }
    // A cleared slot is the first free one again.
    input += "d 5\nb 999\nq\n";
    // Slot 5 is the only free one, so the new address must take it. This also shows that the
    // refused breakpoint left the table usable.
    expected += "*Breakpoint [5] cleared.\n*Breakpoint [5] set at $00000999.\n*Goodbye.\n";
    EXPECT_EQ(debug_session(image, input).text, expected);
}

// Text at 0x220 (just past the globals), then zeros up to the code.
std::vector<uint8_t> memory_story(uint32_t* start) {
    story_builder b(5);
    // The dumps in the tests name 0x220 outright, so a change in the builder's layout should fail
    // here first. It is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(b.here(), 0x220u);
    // Exactly 16 characters, so they fill the dump line at 0x220 and the next bytes begin the line
    // at 0x230.
    std::string text = "Hello, debugger!";
    for (char c : text) b.byte(static_cast<uint8_t>(c));
    // Values on both sides of the printable range: in the character dump 0x20, 0x7E and 0x21
    // appear as themselves, and 0x00, 0x1F, 0x7F, 0x80 and 0xFF as full stops.
    b.bytes({0x00, 0x7F, 0x80, 0xFF, 0x20, 0x7E, 0x1F, 0x21});
    // The zeros reach to 0x2B8. A dump from 0x220 ends at 0x29F, so it never shows code bytes,
    // which would change with the builder.
    b.fill(128);
    b.start();
    *start = b.here();
    b.op(0xBA);
    return b.finish();
}

// Expected dump lines for zero bytes, from an address that must already be a multiple of 16. Each
// line begins with its line end rather than closing with it, so the caller adds the last one.
std::string zero_text_lines(uint32_t from, int count) {
    std::string out;
    for (int i = 0; i < count; i++) out += "\n" + hex8(from + 16 * i) + " ................";
    return out;
}

std::string zero_hex_lines(uint32_t from, int count) {
    std::string out;
    for (int i = 0; i < count; i++) {
        out += "\n" + hex8(from + 16 * i) + " ";
        // Each byte is followed by a blank, the last one included, so expected lines written by
        // hand need that blank at their end too.
        for (int j = 0; j < 16; j++) out += "00 ";
    }
    return out;
}

const std::string text_heading = "........ 0123456789ABCDEF";
const std::string hex_heading = "........  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F";

TEST(debugger_memory, dumps_start_at_the_multiple_of_sixteen_below) {
    uint32_t start;
    std::vector<uint8_t> image = memory_story(&start);
    // Both 22F and 225 round down to 220. A dump is eight lines, 128 bytes: the two written out
    // below and six of zeros. The second command shows that the blank after the letter may be left
    // out and that 0x is accepted.
    session s = debug_session(image, "a 22F\ny0x225\nq\n");
    EXPECT_EQ(s.text, break_at(start) + "*" + text_heading + "\n00000220 Hello, debugger!" +
                          "\n00000230 .... ~.!........" + zero_text_lines(0x240, 6) + "\n" + "*" + hex_heading +
                          "\n00000220 48 65 6C 6C 6F 2C 20 64 65 62 75 67 67 65 72 21 " +
                          "\n00000230 00 7F 80 FF 20 7E 1F 21 00 00 00 00 00 00 00 00 " + zero_hex_lines(0x240, 6) +
                          "\n" + "*Goodbye.\n");
}

// Past the 2 MiB of story memory bytes read as 0; bit 31 of the address
// is dropped.
TEST(debugger_memory, dumps_past_story_memory_show_zero_bytes) {
    uint32_t start;
    std::vector<uint8_t> image = memory_story(&start);
    // 1FFFC3 rounds down to 1FFFC0, so four lines lie inside story memory and four past it.
    // FFFFFFFF loses its top bit and rounds down to 7FFFFFF0. The bit is dropped only from the
    // address typed: the count then runs on to 80000000.
    session s = debug_session(image, "y 1FFFC3\na FFFFFFFF\nq\n");
    EXPECT_EQ(s.text, break_at(start) + "*" + hex_heading + zero_hex_lines(0x1FFFC0, 8) + "\n" + "*" + text_heading +
                          zero_text_lines(0x7FFFFFF0, 1) + "\n80000000 ................" +
                          zero_text_lines(0x80000010, 6) + "\n" + "*Goodbye.\n");
    EXPECT_EQ(s.r.status, 0);
}

TEST(debugger_memory, write_mode_takes_digit_pairs) {
    uint32_t start;
    std::vector<uint8_t> image = memory_story(&start);
    // An even count writes every pair; an odd count drops the last digit and
    // asks again at the address reached; lower case counts as hexadecimal.
    session s = debug_session(image, "w 220\n4142\n434\nab\n\ny 220\nq\n");
    EXPECT_EQ(s.text, break_at(start) + "*00000220: 00000222: 00000223: 00000224: " + "*" + hex_heading +
                          "\n00000220 41 42 43 AB 6F 2C 20 64 65 62 75 67 67 65 72 21 " +
                          "\n00000230 00 7F 80 FF 20 7E 1F 21 00 00 00 00 00 00 00 00 " + zero_hex_lines(0x240, 6) +
                          "\n*Goodbye.\n");
}

TEST(debugger_memory, write_mode_ends_on_low_characters_and_keeps_odd_digits_as_given) {
    uint32_t start;
    std::vector<uint8_t> image = memory_story(&start);
    // "G" is taken as 7 + 9 = 16, so "1G" is 0x20; a pair with a space
    // stops the line; "." returns to the prompt, as does " 41".
    session s = debug_session(image, "w 220\n1G41 42\n.41\nw 230\n 41\nw 1FFFFF\n4142\n\na 220\ny 1FFFF0\nq\n");
    EXPECT_EQ(s.text, break_at(start) + "*00000220: 00000222: " + "*00000230: " + "*001FFFFF: 00200001: " + "*" +
                          text_heading + "\n00000220  Allo, debugger!" + "\n00000230 .... ~.!........" +
                          zero_text_lines(0x240, 6) + "\n" + "*" + hex_heading +
                          "\n001FFFF0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 41 " + zero_hex_lines(0x200000, 7) +
                          "\n*Goodbye.\n");
    EXPECT_EQ(s.r.status, 0);
}

TEST(debugger_memory, write_mode_changes_what_the_story_prints) {
    story_builder b(5);
    b.start();
    uint32_t start = b.here();
    b.op(0xE6, {var(0x10)});  // print_num g0
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    // 0x40 is the first global, the variable 0x10 that the story prints. Z-machine words have the
    // high byte first, so 01 02 reads as 258. The empty line is needed to leave write mode, or c
    // would be taken as data.
    session s = debug_session(image, "w 40\n0102\n\nc\n");
    EXPECT_EQ(s.text, break_at(start) + "*00000040: 00000042: *Continue.\n258");
}

// push 0x1234, print_num g0, quit; g0 is at 0x40.
std::vector<uint8_t> stack_story(uint32_t* start) {
    story_builder b(5);
    b.start();
    *start = b.here();
    // Printing the global as the last act lets a test see from the story's side what a debugger
    // command left in it.
    b.op(0xE6, {var(0x10)});
    b.op(0xBA);
    return b.finish();
}

TEST(debugger_stack, push_fetch_and_store) {
    uint32_t start;
    std::vector<uint8_t> image = stack_story(&start);
    // Numbers here follow C: 16 is decimal, 0x10 hexadecimal and 010 octal. f keeps the low byte
    // of the variable number, so f 256 pops the stack as f 0 does. After s 16 moves the 5 into the
    // first global the stack is empty, and the next three commands are refused. The story's last
    // output, 5, is that stored value.
    session s = debug_session(image,
                              "p 5\np 0x10\np -1\nt\nf 0\nf 256\nt\ns 0\nt\ns 16\nf 16\nt\n"
                              "s 0\nf 0\nf\np 010\nf 1\ns 15\nt\nc\n");
    EXPECT_EQ(s.text, break_at(start) +
                          "*Stack pointer is now 1.\n"
                          "*Stack pointer is now 2.\n"
                          "*Stack pointer is now 3.\n"
                          "*$0005.$0010.$FFFF.\n"
                          "*Fetched: $FFFF.\n"  // f 0 pops
                          "*Fetched: $0010.\n"  // 256 is variable 0
                          "*$0005.\n"
                          "*Stored: $0005.\n"  // s 0 pops and pushes back
                          "*$0005.\n"
                          "*Stored: $0005.\n"  // into the first global
                          "*Fetched: $0005.\n"
                          "*\n"
                          "*Stack is empty.\n"
                          "*Stack is empty.\n"
                          "*Stack is empty.\n"  // no number reads as 0: the stack
                          "*Stack pointer is now 1.\n"  // 010 is octal 8
                          "*Fetched: $0008.\n"          // frame 0's local 1 is stack word 0
                          "*Stored: $0008.\n"           // local 15 is a word above the stack top
                          "*\n"
                          "*Continue.\n5");
}

TEST(debugger_stack, full_stack_refuses_a_push) {
    uint32_t start;
    std::vector<uint8_t> image = stack_story(&start);
    std::string input;
    // Each push has its own value, so the word on top after the refused push of 7 shows whether it
    // was overwritten: it is still 0x3FF, the 1023 pushed last.
    for (int i = 0; i < 1024; i++) input += "p " + std::to_string(i) + "\n";
    input += "p 7\nf 0\nq\n";
    session s = debug_session(image, input);
    std::string tail = "*Stack pointer is now 1024.\n*Stack is full.\n*Fetched: $03FF.\n*Goodbye.\n";
    // Must stop the test, because the subtraction in the next line would wrap round if the text
    // were shorter than its tail.
    ASSERT_GE(s.text.size(), tail.size());
    EXPECT_EQ(s.text.substr(s.text.size() - tail.size()), tail);
    EXPECT_EQ(s.r.status, 0);
}

TEST(debugger_flow, jump_without_argument_keeps_pc) {
    story_builder b(5);
    b.start();
    uint32_t start = b.here();
    b.print("main");
    b.op(0xBA);
    b.label("other");
    b.print("other");
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    uint32_t other = b.address("other");
    // j reads hexadecimal, and the last four digits are enough for an address below 0x10000. The
    // first j only reports the address where execution stands. After the second, the story prints
    // "other" alone: the code at the start is jumped over, not run first.
    session s = debug_session(image, "j\nj " + hex8(other).substr(4) + "\nc\n");
    EXPECT_EQ(s.text, break_at(start) + "*Program counter set to $" + hex8(start) + ".\n" +
                          "*Program counter set to $" + hex8(other) + ".\n" + "*Continue.\nother");
}

// main pushes 0x1111 and calls f (storing, one argument); f pushes 0x3333
// and calls g (not storing, two arguments); g stops at g_body.
struct three_deep {
    std::vector<uint8_t> image;
    // The two after_ addresses are where main and f go on once their calls return. They appear as
    // the return addresses in the trace and again as the program counter after each forced exit.
    uint32_t start, g_body, after_g, after_f;
};

three_deep three_deep_story() {
    story_builder b(5);
    three_deep t;
    b.start();
    t.start = b.here();
    // A word of main's own below f's frame, so the trace can show that leaving f does not take it
    // away.
    b.op(0xE8, {large(0x1111)});                            // push
    // One argument for a routine with two locals: the second stays 0, which gives $0022.$0000. in
    // the trace.
    b.op(0xE0, {routine("f"), small(0x22)}).store(0x10);   // call_vs f 0x22 -> g0
    t.after_f = b.here();
    b.op(0xE6, {var(0x10)});                                // print_num g0
    b.op(0xBA);
    b.routine("f", 2);
    b.op(0xE8, {large(0x3333)});
    // g has one local, so the second argument has nowhere to go, and only $0044 appears in the
    // trace.
    b.op(0xF9, {routine("g"), small(0x44), small(0x55)});  // call_vn g
    t.after_g = b.here();
    b.print("f");
    b.op(0xB0);  // rtrue
    b.routine("g", 1);
    b.label("g_body");
    // This text and the one in f print only if the routine runs on past the stop. Neither appears
    // in the expected output, which shows that x leaves a routine without running the rest of it.
    b.print("g");
    b.op(0xB0);
    t.image = b.finish();
    t.g_body = b.address("g_body");
    return t;
}

TEST(debugger_flow, frame_trace_three_calls_deep_and_routine_exits) {
    three_deep t = three_deep_story();
    // The first x is refused because main was not called. Each frame line joins the argument count
    // of the routine that made a call with the address where it will go on, so frame 0 has main's
    // count of 0 and frame 1 has f's count of 1. After each exit t shows the stack cut back to the
    // caller's words. 0x109 is the 265 that main prints.
    session s = debug_session(t.image, "x 1\nb " + hex8(t.g_body) + "\nc\nt\nx 7\nt\nx 0x109\nt\nc\n");
    EXPECT_EQ(s.text, break_at(t.start) + "*No routine to exit.\n" + "*Breakpoint [0] set at $" + hex8(t.g_body) +
                          ".\n" + "*Continue.\n" + break_at(t.g_body) +
                          // main's word after frame 0's line; f's two locals and word
                          // and g's local after frame 1's line
                          "*\n[Frame 0: Arguments: 0. Return: $" + hex8(t.after_f) + ".]\n" +
                          "$1111.\n[Frame 1: Arguments: 1. Return: $" + hex8(t.after_g) +
                          ". Stored.]\n" + "$0022.$0000.$3333.$0044.\n" +
                          // g's result is dropped: f goes on after its call
                          "*Program counter is now $" + hex8(t.after_g) + ".\n" + "*\n[Frame 0: Arguments: 0. Return: $" +
                          hex8(t.after_f) + ".]\n" + "$1111.$0022.$0000.$3333.\n" +
                          // f's result is stored in g0; nothing of f or g printed
                          "*Program counter is now $" + hex8(t.after_f) + ".\n" + "*$1111.\n" + "*Continue.\n265");
    EXPECT_EQ(s.r.status, 0);
}

TEST(debugger_flow, undo_before_any_capture_changes_nothing) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    // m after the refused undo shows that the prompt still answers, and c that the story still
    // starts from its beginning. The last 13 characters are the answer to c and the "hi".
    session s = debug_session(image, "u 2\nm\nc\n");
    EXPECT_NE(s.text.find("*Nothing to undo.\n*Version: 5\n"), std::string::npos) << s.text;
    EXPECT_EQ(s.text.substr(s.text.size() - 13), "*Continue.\nhi");
}

TEST(debugger_flow, undo_claims_a_result_at_the_save) {
    story_builder b(5);
    b.start();
    uint32_t start = b.here();
    // A first save stores 1. An undo comes back to this same instruction and stores the number
    // claimed, so the print that follows tells the two passes apart.
    b.op_extended(0x09, {}).store(0x10);  // save_undo -> g0
    b.op(0xE6, {var(0x10)});              // print_num g0
    b.op(0xBB);                           // new_line: byte 13, then the line end
    b.label("stop");
    b.print("end");
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    uint32_t stop = b.address("stop");
    // u 0x2 puts the story back at the save, and c then prints 2 and stops again: breakpoints are
    // not part of what undo restores. Clearing slot 0 lets the last c run to the end.
    session s = debug_session(image, "b " + hex8(stop) + "\nc\nu 0x2\nc\nd 0\nc\n");
    EXPECT_EQ(s.text, break_at(start) + "*Breakpoint [0] set at $" + hex8(stop) + ".\n" + "*Continue.\n1\r\n" +
                          break_at(stop) + "*Undone.\n*Continue.\n2\r\n" + break_at(stop) +
                          "*Breakpoint [0] cleared.\n*Continue.\nend");
}

TEST(debugger_flow, restart_reloads_memory_and_the_stack) {
    uint32_t start;
    std::vector<uint8_t> image = stack_story(&start);
    // The first global is 9 before z and 0 after it, and the pushed 3 is gone. z itself returns to
    // the prompt without a new stop message, and the following c runs from the start and prints 0.
    session s = debug_session(image, "w 40\n0009\n\np 3\nf 16\nz\nf 16\nt\nc\n");
    EXPECT_EQ(s.text, break_at(start) + "*00000040: 00000042: *Stack pointer is now 1.\n*Fetched: $0009.\n" +
                          "*Restarted.\n*Fetched: $0000.\n*\n*Continue.\n0");
}

TEST(debugger_data, system_data_lines_and_flags) {
    story_builder b(5);
    b.start();
    uint32_t start = b.here();
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    // Reads a header word, high byte first, from the finished image. The expected addresses
    // therefore follow the builder's layout instead of being fixed numbers.
    auto word = [&](int at) { return static_cast<uint32_t>(image[at] << 8 | image[at + 1]); };
    std::string lines = "Version: 5\nGlobals: $" + hex8(word(0x0C)) + "\nObjects: $" + hex8(word(0x0A)) +
                        "\nDictionary: $" + hex8(word(0x08)) + "\nRestart: $" + hex8(start) + "\nSynonym: $" +
                        hex8(word(0x18)) + "\nAlphabet: $" + hex8(word(0x34)) + "\nRAM size: $" +
                        hex8(word(0x0E)) + "\n";
    session s = debug_session(image, "m\nr-5\no -1\nm\nq\n");
    // Each flag has a fixed place. r-5 puts p in the third and o -1 takes t from the fourth, so
    // -u-t becomes -up-.
    EXPECT_EQ(s.text, break_at(start) + "*" + lines + "Flags: -u-t-b--\n" + "*Randomized.\n" +
                          "*Output stream 1 disabled.\n" + "*" + lines + "Flags: -up--b--\n*Goodbye.\n");
    // Here -v turns the first flag on and -u turns the second off, giving v--t.
    s = debug_session(image, "m\nq\n", {"-b", "-v", "-u"});
    EXPECT_EQ(s.text, break_at(start) + "*" + lines + "Flags: v--t-b--\n*Goodbye.\n");
}

TEST(debugger_data, encode_text) {
    uint32_t start;
    std::vector<uint8_t> v5 = hello_story(&start, 5);
    // Trailing blanks are dropped; a capital stays a capital.
    session s = debug_session(v5, "ehello\nehello  \t \nE\neHello\ne\nq\n");
    // Three letters go into each word: 3551 is h, e, l, and unused places are filled with 5. The
    // capital costs one place for the shift code 4, so Hello begins 11AA. An empty text is filling
    // alone, 14A5 14A5 94A5, where the last word has its top bit set as the end mark.
    EXPECT_EQ(s.text, break_at(start) + "*Encoded: $00003551468594A5.\n*Encoded: $00003551468594A5.\n*Wrong.\n" +
                          "*Encoded: $000011AA463494A5.\n*Encoded: $000014A514A594A5.\n*Goodbye.\n");
    uint32_t start3;
    std::vector<uint8_t> v3 = hello_story(&start3, 3);
    // Version 3 keeps six places in two words, and the result is still printed as 16 digits. The
    // leading blank takes place 0 of the six, so "hello" exactly fills the other five, and the
    // second word changes from C685 to C634.
    s = debug_session(v3, "ehello\ne hello\nq\n");
    // The space after the letter is the first character of the text.
    EXPECT_EQ(s.text, break_at(start3) + "*Encoded: $000000003551C685.\n*Encoded: $0000000001AAC634.\n*Goodbye.\n");
}

TEST(debugger_data, output_stream_numbers) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    // A minus sign turns a stream off. A missing number reads as 0, and numbers with no stream
    // behind them, such as 7, are acknowledged all the same. Stream 1 is switched on again before
    // m so that its flag shows t.
    session s = debug_session(image, "o 7\no -7\no 0\no\no -0x1\no 1\no -4\no 4\nm\no -1\nc\n");
    EXPECT_EQ(s.text.substr(0, s.text.find("*Version")),
              break_at(start) +
                  "*Output stream 7 enabled.\n*Output stream 7 disabled.\n*Output stream 0 enabled.\n"
                  "*Output stream 0 enabled.\n*Output stream 1 disabled.\n*Output stream 1 enabled.\n"
                  "*Output stream 4 disabled.\n*Output stream 4 enabled.\n");
    // Without a command log, stream 4 stays off; stream 1 off hides "hi".
    EXPECT_NE(s.text.find("Flags: -u-t-b--\n*Output stream 1 disabled.\n*Continue.\n"), std::string::npos) << s.text;
    EXPECT_EQ(s.text.substr(s.text.size() - 11), "*Continue.\n");
}

// Stream 3 takes the table from the second operand of the instruction run
// before the stop: here the add that names the table.
TEST(debugger_data, output_stream_three_uses_the_last_operands) {
    story_builder b(5);
    b.label("table");
    b.fill(128);
    b.start();
    uint32_t start = b.here();
    // Written as a number because the instruction needs it before the image is finished. The
    // ASSERT further down checks it against the label.
    uint32_t table = 0x220;
    b.op(0xD4, {large(0), large(static_cast<uint16_t>(table))}).store(0x11);  // add 0 table -> g1
    b.label("stop");
    b.print("hi");
    b.label("after");
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    ASSERT_EQ(b.address("table"), table);
    // The first stop comes straight after the add, while its operands are still the last ones. The
    // second comes after the print, so the stream can be closed before the dump. The table then
    // holds the length 2 and the bytes 68 69, and "hi" does not appear on the console.
    session s = debug_session(image, "b " + hex8(b.address("stop")) + "\nb " + hex8(b.address("after")) +
                                         "\nc\no 3\nc\no -3\ny 220\nq\n");
    EXPECT_EQ(s.text, break_at(start) + "*Breakpoint [0] set at $" + hex8(b.address("stop")) + ".\n" +
                          "*Breakpoint [1] set at $" + hex8(b.address("after")) + ".\n" + "*Continue.\n" +
                          break_at(b.address("stop")) + "*Output stream 3 enabled.\n*Continue.\n" +
                          break_at(b.address("after")) + "*Output stream 3 disabled.\n*" + hex_heading +
                          "\n00000220 00 02 68 69 00 00 00 00 00 00 00 00 00 00 00 00 " + zero_hex_lines(0x230, 7) +
                          "\n*Goodbye.\n");
}

// Takes "I=i J=j MAX=0 VALUE=0" and the eight lines of 32 hexadecimal
// bytes from the start of text.
bool take_generator_state(std::string& text, int* i, int* j) {
    // Cuts one state display off the front of the text, so that a test can go on with what
    // follows. On failure it returns false with the text unchanged, and the caller can print it in
    // its message.
    size_t end = text.find('\n');
    if (end == std::string::npos) return false;
    std::string head = text.substr(0, end);
    char rest[64] = {0};
    // All three parts must be read. The width 63 leaves room for the closing zero in rest.
    if (std::sscanf(head.c_str(), "I=%d J=%d %63[^\n]", i, j, rest) != 3) return false;
    if (std::string(rest) != "MAX=0 VALUE=0") return false;
    size_t at = end;
    for (int line = 0; line < 8; line++) {
        // at stands on the line end before each row. A row is that character and 64 digits, 65 in
        // all, so adding 65 reaches the next line end. Eight rows give the 256 bytes of an ARCFOUR
        // state.
        if (text.size() < at + 65 || text[at] != '\n') return false;
        for (size_t k = at + 1; k < at + 65; k++) {
            // Only capital digits pass. The casts are needed because the character functions are
            // undefined for negative values, which a plain char may hold.
            if (!std::isxdigit(static_cast<unsigned char>(text[k])) || std::islower(static_cast<unsigned char>(text[k]))) {
                return false;
            }
        }
        at += 65;
    }
    if (text.size() <= at || text[at] != '\n') return false;
    text = text.substr(at + 1);
    return true;
}

TEST(debugger_data, random_draws_reseeds_and_state) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    // Predictable mode; 40000 draws as 32767 would.
    session s = debug_session(image, "r-5\nr10\nr10\nr10\nr10\nr10\nr10\nr40000\nr 5\nq\n");
    std::string expected = break_at(start) + "*Randomized.\n*2\n*3\n*4\n*5\n*1\n*2\n*3\n*I=";
    ASSERT_GE(s.text.size(), expected.size());
    EXPECT_EQ(s.text.substr(0, expected.size()), expected);
    EXPECT_NE(s.text.find(" MAX=5 VALUE=2\n"), std::string::npos) << s.text;
    // A seed of 1000 or more rebuilds the generator the same way every run.
    s = debug_session(image, "r-1000\nr\nr100\nr100\nr100\nr6\nr!\nq\n");
    std::string text = s.text;
    std::string first = break_at(start) + "*Randomized.\n*";
    ASSERT_EQ(text.substr(0, first.size()), first);
    text = text.substr(first.size());
    int i = -1, j = -1;
    ASSERT_TRUE(take_generator_state(text, &i, &j)) << text;
    // Fixed numbers can be expected here only because the seed was given: the same seed has to
    // lead to the same positions in every run.
    EXPECT_EQ(i, 9);
    EXPECT_EQ(j, 64);
    // These 16 characters are the four draws and the prompt before the second display. The prompt
    // has to be cut off too, since the next call expects the text to begin with "I=".
    ASSERT_EQ(text.substr(0, 16), "*76\n*97\n*49\n*4\n*");
    text = text.substr(16);
    ASSERT_TRUE(take_generator_state(text, &i, &j)) << text;
    EXPECT_EQ(i, 24);
    EXPECT_EQ(j, 121);
    EXPECT_EQ(text, "*Goodbye.\n");
}

TEST(debugger_data, random_zero_seeds_from_the_clock) {
    uint32_t start;
    std::vector<uint8_t> image = hello_story(&start);
    session s = debug_session(image, "r-7\nm\nr0\nm\nq\n");
    EXPECT_NE(s.text.find("Flags: -up"), std::string::npos);
    EXPECT_NE(s.text.find("*Randomized.\n*Version"), std::string::npos);
    // Compares two positions: the last line of flags must be one that begins -u-t, so the p set by
    // r-7 is gone after r0. No drawn number is checked, because a clock seed gives different ones
    // each run.
    EXPECT_EQ(s.text.rfind("Flags: -u-t"), s.text.rfind("Flags: "));
}

}  // namespace
