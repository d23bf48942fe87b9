// Stories that write over their own code and run it again. Whatever
// instruction writes the bytes, the next time they run they run as
// written: in static and in dynamic memory, the very next instruction
// included. Restart brings back the code of the story file, and undo the
// code that lies in dynamic memory. Each story prints what ran, so a loop
// that ran old bytes prints something else.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/show.h"

using namespace nurlo_test;

namespace {

const int versions[] = {3, 5, 8};

// The code lies in static memory (where the builder puts it) or, with
// end_dynamic() after it, in dynamic memory.
enum class code_in { static_memory, dynamic_memory };
const code_in placements[] = {code_in::static_memory, code_in::dynamic_memory};

std::string where(int version, code_in place) {
    return " (version " + std::to_string(version) +
           (place == code_in::static_memory ? ", static memory)" : ", dynamic memory)");
}

// Builds the story from its first instruction on, runs it and gives what
// it printed; the story must end by quit without a message.
std::string run_code(int version, code_in place, const std::function<void(story_builder&)>& build,
                     const std::string& input = "") {
    story_builder b(version);
    b.start();
    build(b);
    if (place == code_in::dynamic_memory) b.end_dynamic();
    run_result r = run_story(b.finish(), {}, input);
    EXPECT_EQ(r.err, "") << where(version, place);
    EXPECT_EQ(r.status, 0) << where(version, place);
    return story_text(r);
}

// Routine r's first instruction is print_num 1111, laid out byte by byte
// so that its type byte and its operand have labels; then rtrue.
void print_1111(story_builder& b) {
    b.label("print");
    b.byte(0xE6);
    b.label("types");
    b.byte(0x3F);  // one large constant
    b.label("operand");
    b.word(1111);
    b.op(op_rtrue);
}

// Calls r twice, each call followed by a space; patch runs between them.
void call_twice(story_builder& b, void (*patch)(story_builder&)) {
    b.op(op_call_vs, {routine("r")}).store(0x10);
    b.op(op_print_char, {small(' ')});
    patch(b);
    b.op(op_call_vs, {routine("r")}).store(0x10);
    b.op(op_print_char, {small(' ')});
    b.op(op_quit);
}

struct routine_case {
    const char* name;
    void (*body)(story_builder&);   // r's code, after its header
    void (*patch)(story_builder&);  // what changes it between the calls
    const char* expected;
    const char* expected_v3 = nullptr;  // where version 3 differs
    const char* input = "";              // standard input
};

const routine_case routine_cases[] = {
    {"storew over the operand", print_1111,
     [](story_builder& b) { b.op(op_storew, {address_of("operand"), small(0), large(2222)}); }, "1111 2222 "},
    {"storeb over the operand's high byte", print_1111,
     [](story_builder& b) { b.op(op_storeb, {address_of("operand"), small(0), small(0x08)}); },
     "1111 2135 "},  // 0x0857
    {"storeb over the operand's low byte", print_1111,
     [](story_builder& b) { b.op(op_storeb, {address_of("operand"), small(1), small(0x58)}); },
     "1111 1112 "},
    {"storeb over the first byte: the routine returns at once", print_1111,
     [](story_builder& b) { b.op(op_storeb, {address_of("print"), small(0), small(op_rtrue)}); }, "1111  "},
    {"copy_table from a table over the operand", print_1111,
     [](story_builder& b) {
         b.op(op_copy_table, {address_of("template"), address_of("operand"), small(2)});
         b.jump("over");
         b.label("template");
         b.word(3333);
         b.label("over");
     },
     "1111 3333 "},
    {"copy_table zeroing the operand", print_1111,
     [](story_builder& b) { b.op(op_copy_table, {address_of("operand"), small(0), small(2)}); }, "1111 0 "},
    // The table's count word lands on the operand and the two codes
    // printed into it on the bytes after: new_line, then rtrue.
    {"a memory stream whose table is the operand", print_1111,
     [](story_builder& b) {
         b.op(op_output_stream, {small(3), address_of("operand")});
         b.op(op_print_char, {small(op_new_line)});
         b.op(op_print_char, {small(op_rtrue)});
         b.op(op_output_stream, {large(0xFFFD)});
     },
     "1111 2\r\n "},
    // The text buffer starts at the type byte (a length of 63): an empty
    // line's length (from version 5) or terminator (before) zeroes the
    // operand's high byte, leaving 0x0057. The parse buffer lies among
    // the unused globals.
    {"read into a text buffer over the instruction", print_1111,
     [](story_builder& b) {
         if (b.version() <= 4) b.op(op_read, {address_of("types"), large(0x200)});
         else b.op(op_read, {address_of("types"), large(0x200)}).store(0x11);
     },
     "1111 87 ", nullptr, "\n"},
    // r calls routine one; storew makes the call site name two.
    {"storew over a call's routine address",
     [](story_builder& b) {
         b.label("site");
         b.op(op_call_vs, {routine("one")}).store(0);
         b.op(op_print_num, {sp()});
         b.op(op_rtrue);
         b.routine("one", 0);
         b.op(op_ret, {small(1)});
         b.routine("two", 0);
         b.op(op_ret, {small(2)});
     },
     [](story_builder& b) { b.op(op_storew, {address_of("site"), small(1), routine("two")}); }, "1 2 "},
    // Before version 5 a routine's code starts after its locals' initial
    // values: one local moves the start past the inc, whose two bytes
    // become the local's initial value.
    {"storeb over the routine's locals count",
     [](story_builder& b) {
         b.op(op_inc, {small(0x13)});
         b.op(op_print_num, {var(0x13)});
         b.op(op_rtrue);
     },
     [](story_builder& b) { b.op(op_storeb, {address_of("r"), small(0), small(1)}); }, "1 2 ", "1 1 "},
};

TEST(code_writes, a_routine_changed_between_two_calls_runs_the_new_bytes) {
    for (const routine_case& c : routine_cases) {
        for (int version : versions) {
            for (code_in place : placements) {
                std::string out = run_code(version, place, [&](story_builder& b) {
                    call_twice(b, c.patch);
                    b.routine("r", 0);
                    c.body(b);
                }, c.input);
                const char* expected = version == 3 && c.expected_v3 ? c.expected_v3 : c.expected;
                EXPECT_EQ(out, expected) << c.name << where(version, place);
            }
        }
    }
}

struct straight_case {
    const char* name;
    void (*build)(story_builder&);
    const char* expected;
};

const straight_case next_instruction_cases[] = {
    {"storeb over the next instruction's operand",
     [](story_builder& b) {
         b.op(op_storeb, {address_of("next"), small(2), small(9)});
         b.label("next");
         b.op(op_print_num, {small(7)});
     },
     "9"},
    {"storeb turning the next print_char into print_num",
     [](story_builder& b) {
         b.op(op_storeb, {address_of("next"), small(0), small(op_print_num)});
         b.label("next");
         b.op(op_print_char, {small('A')});
     },
     "65"},
    {"storew over the next instruction's operand and the byte after it",
     [](story_builder& b) {
         b.op(op_storew, {address_of("next"), small(1), large(0x09B4)});  // 9, then nop
         b.label("next");
         b.op(op_print_num, {small(7)});
         b.op(op_new_line);  // becomes the nop
         b.op(op_print_char, {small('.')});
     },
     "9."},
    {"storeb two instructions ahead",
     [](story_builder& b) {
         b.op(op_storeb, {address_of("later"), small(2), small(9)});
         b.op(op_print_char, {small('-')});
         b.label("later");
         b.op(op_print_num, {small(7)});
     },
     "-9"},
    {"copy_table over the next instruction",
     [](story_builder& b) {
         b.op(op_copy_table, {address_of("template"), address_of("next"), small(3)});
         b.label("next");
         b.op(op_print_num, {small(7)});
         b.op(op_quit);
         b.label("template");
         b.op(op_print_num, {small(5)});
     },
     "5"},
    // Each round writes the counter into the print_num that follows.
    {"storeb over the next instruction in every round of a loop",
     [](story_builder& b) {
         b.label("loop");
         b.op(op_storeb, {address_of("next"), small(2), var(0x10)});
         b.label("next");
         b.op(op_print_num, {small(0)});
         b.op(op_print_char, {small(' ')});
         b.op(op_inc_chk, {small(0x10), small(4)}).branch("done");
         b.jump("loop");
         b.label("done");
     },
     "0 1 2 3 4 "},
};

TEST(code_writes, the_next_instruction_runs_as_just_written) {
    for (const straight_case& c : next_instruction_cases) {
        for (int version : versions) {
            for (code_in place : placements) {
                std::string out = run_code(version, place, [&](story_builder& b) {
                    c.build(b);
                    b.op(op_quit);
                });
                EXPECT_EQ(out, c.expected) << c.name << where(version, place);
            }
        }
    }
}

// The body runs six times, each followed by a space; the change is made
// before the fourth, so three rounds run the old bytes and three the new.
// The body's instruction to change is at label x.
void six_rounds(story_builder& b, void (*body)(story_builder&), void (*change)(story_builder&)) {
    b.label("loop");
    b.op(op_je, {var(0x10), small(3)}).branch("body", false);
    change(b);
    b.label("body");
    body(b);
    b.op(op_print_char, {small(' ')});
    b.op(op_inc_chk, {small(0x10), small(5)}).branch("done");
    b.jump("loop");
    b.label("done");
    b.op(op_quit);
}

struct changed_case {
    const char* name;
    void (*body)(story_builder&);
    void (*change)(story_builder&);
    const char* expected;
};

// Prints 0, 1 or 2 by where the instruction at x (a branch or a jump)
// goes; one and two lie 6 bytes apart.
void print_target(story_builder& b, bool is_jump) {
    b.label("x");
    if (is_jump) b.jump("one");
    else b.op(op_jz, {small(0)}).branch("one");
    b.op(op_print_char, {small('0')});
    b.jump("end");
    b.label("one");
    b.op(op_print_char, {small('1')});
    b.jump("end");
    b.label("two");
    b.op(op_print_char, {small('2')});
    b.label("end");
}

const changed_case changed_cases[] = {
    {"add turned into sub",
     [](story_builder& b) {
         b.label("x");
         b.op(op_add, {var(0x11), small(10)}).store(0x11);
         b.op(op_print_num, {var(0x11)});
     },
     [](story_builder& b) { b.op(op_storeb, {address_of("x"), small(0), small(0x55)}); },  // sub var, small
     "10 20 30 20 10 0 "},
    {"a branch's sense turned",
     [](story_builder& b) {
         b.label("x");
         b.op(op_jz, {small(0)}).branch("yes");
         b.op(op_print_char, {small('n')});
         b.jump("end");
         b.label("yes");
         b.op(op_print_char, {small('y')});
         b.label("end");
     },
     [](story_builder& b) {
         b.op(op_loadb, {address_of("x"), small(2)}).store(0);
         b.op(op_and, {sp(), small(0x7F)}).store(0);
         b.op(op_storeb, {address_of("x"), small(2), sp()});
     },
     "y y y n n n "},
    {"a branch's offset moved", [](story_builder& b) { print_target(b, false); },
     [](story_builder& b) {
         b.op(op_loadb, {address_of("x"), small(2)}).store(0);
         b.op(op_add, {sp(), small(6)}).store(0);
         b.op(op_storeb, {address_of("x"), small(2), sp()});
     },
     "1 1 1 2 2 2 "},
    // The jump's offset starts at an odd address.
    {"a jump's offset moved", [](story_builder& b) { print_target(b, true); },
     [](story_builder& b) {
         b.op(op_add, {address_of("x"), small(1)}).store(0x12);
         b.op(op_loadw, {var(0x12), small(0)}).store(0);
         b.op(op_add, {sp(), small(6)}).store(0);
         b.op(op_storew, {var(0x12), small(0), sp()});
     },
     "1 1 1 2 2 2 "},
    {"print_num of a large constant turned into print_char and nop",
     [](story_builder& b) {
         b.label("x");
         b.op(op_print_num, {large(1111)});
     },
     [](story_builder& b) {
         b.op(op_storew, {address_of("x"), small(0), large(0xE57F)});  // print_char, one small constant
         b.op(op_storew, {address_of("x"), small(1), large(0x41B4)});  // 'A', nop
     },
     "1111 1111 1111 A A A "},
};

TEST(code_writes, an_instruction_changed_inside_a_loop_runs_changed_from_then_on) {
    {  // the moved offsets rely on this layout
        story_builder b(5);
        print_target(b, false);
        ASSERT_EQ(b.address("two") - b.address("one"), 6u);
    }
    for (const changed_case& c : changed_cases) {
        for (int version : versions) {
            for (code_in place : placements) {
                std::string out =
                    run_code(version, place, [&](story_builder& b) { six_rounds(b, c.body, c.change); });
                EXPECT_EQ(out, c.expected) << c.name << where(version, place);
            }
        }
    }
}

// A return reads its caller's store byte when it returns: the routine
// moves its own result from g1 to g2 while it runs.
TEST(code_writes, a_call_stores_where_its_store_byte_names_at_the_return) {
    for (int version : versions) {
        for (code_in place : placements) {
            std::string out = run_code(version, place, [](story_builder& b) {
                b.label("site");
                b.op(op_call_vs, {routine("r")}).store(0x11);  // the store byte is at site + 4
                show(b, var(0x11));
                show(b, var(0x12));
                b.op(op_quit);
                b.routine("r", 0);
                b.op(op_storeb, {address_of("site"), small(4), small(0x12)});
                b.op(op_ret, {small(5)});
            });
            EXPECT_EQ(out, "0 5 ") << where(version, place);
        }
    }
}

// The first run changes r and restarts; header byte 0x3F, which restart
// keeps, tells the second run to quit after its first call.
TEST(code_writes, restart_runs_the_code_of_the_story_file_again) {
    for (int version : versions) {
        for (code_in place : placements) {
            std::string out = run_code(version, place, [](story_builder& b) {
                b.op(op_call_vs, {routine("r")}).store(0x10);
                b.op(op_print_char, {small(' ')});
                b.op(op_loadb, {small(0), small(0x3F)}).store(0);
                b.op(op_jz, {sp()}).branch("first");
                b.op(op_quit);
                b.label("first");
                b.op(op_storeb, {small(0), small(0x3F), small(1)});
                b.op(op_storew, {address_of("operand"), small(0), large(2222)});
                b.op(op_call_vs, {routine("r")}).store(0x10);
                b.op(op_print_char, {small(' ')});
                b.op(op_restart);
                b.routine("r", 0);
                print_1111(b);
            });
            EXPECT_EQ(out, "1111 2222 1111 ") << where(version, place);
        }
    }
}

// restore_undo takes back the change where the code lies in dynamic
// memory; static memory is not part of the undo image, so there the
// changed code runs on.
TEST(code_writes, restore_undo_takes_back_a_change_of_code_in_dynamic_memory) {
    for (int version : versions) {
        for (code_in place : placements) {
            std::string out = run_code(version, place, [](story_builder& b) {
                b.op(ext_save_undo).store(0x11);
                b.op(op_call_vs, {routine("r")}).store(0x10);
                b.op(op_print_char, {small(' ')});
                b.op(op_je, {var(0x11), small(2)}).branch("done");
                b.op(op_storew, {address_of("operand"), small(0), large(2222)});
                b.op(op_call_vs, {routine("r")}).store(0x10);
                b.op(op_print_char, {small(' ')});
                b.op(ext_restore_undo).store(0x12);
                b.label("done");
                b.op(op_quit);
                b.routine("r", 0);
                print_1111(b);
            });
            EXPECT_EQ(out, place == code_in::dynamic_memory ? "1111 2222 1111 " : "1111 2222 2222 ")
                << where(version, place);
        }
    }
}

}  // namespace
