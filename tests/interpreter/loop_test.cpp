// The main loop's own cases against the handler table: every instruction
// run as a case must leave the machine as the table's handler does, and a
// story fault inside a case must stop with the handler's message and pc.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/input_story.h"
#include "interpreter/compared_stories.h"
#include "interpreter/decoding.h"
#include "interpreter/interpreter.h"
#include "support/in_process_run.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

// The registers of a machine and a sum of its stack.
uint64_t registers_of(const machine_state& m) {
    return (uint64_t{m.pc} << 32) | (uint64_t(m.stack_pointer) << 16) | uint64_t(m.frame_index);
}

uint32_t stack_sum(const machine_state& m) {
    uint32_t sum = 0;
    for (int w = 0; w < m.stack_pointer; w++) sum = sum * 31 + m.value_stack[w];
    return sum;
}

// The story at path on two machines stepped side by side, one through the
// loop's cases and one with every instruction through the handler table
// (breakpoints on, none set), compared after every instruction and at the
// end.
void expect_cases_as_table(const std::string& path, const std::string& story) {
    stepped_machine cases(path, false), table(path, true);
    int steps = 0;
    for (; steps < 150000; steps++) {
        bool going = cases.step();
        ASSERT_EQ(table.step(), going) << story << ": instruction " << steps;
        ASSERT_EQ(registers_of(*cases.m), registers_of(*table.m)) << story << ": instruction " << steps;
        ASSERT_EQ(stack_sum(*cases.m), stack_sum(*table.m)) << story << ": instruction " << steps;
        if (!going) break;
    }
    EXPECT_GT(steps, 0) << story;
    EXPECT_EQ(cases.end, table.end) << story;
    EXPECT_TRUE(std::equal(cases.m->usage_table, cases.m->usage_table + 256, table.m->usage_table)) << story;
    EXPECT_TRUE(std::equal(cases.m->story_memory, cases.m->story_memory + memory_size, table.m->story_memory))
        << story;
}

TEST(loop, cases_leave_the_machine_as_the_handler_table_does) {
    const std::string root = NURLO_SOURCE_DIR;
    for (const char* story : compared_stories) expect_cases_as_table(root + "/" + story, story);
}

// Calls with a second type byte (operands popped after the first four,
// more arguments than locals, the second byte all omitted, address 0),
// calls by a variable, storing or not, and the shifts of the extended
// form, whose counts wrap at 32; in version 4 the locals not passed keep
// their initial values.
TEST(loop, long_calls_and_shifts_leave_the_machine_as_the_handler_table_does) {
    for (int version : {4, 5}) {
        story_builder b(version);
        b.start();
        for (uint8_t v : {10, 20, 30, 40}) b.op(0xE8, {small(v)});
        b.op(0xEC, {routine("seven"), small(1), large(500), var(0x10), sp(), sp(), sp(), small(7)}).store(0x11);
        b.op(0xFA, {routine("two"), small(1), small(2), small(3), small(4), sp()});
        b.op(0xEC, {routine("seven"), small(9), small(8), small(7), small(6)}).store(0);
        b.op(0xEC, {routine("seven"), small(1), small(2)}).store(0x12);
        b.op(0xEC, {large(0), small(1), small(2), small(3), small(4), small(5)}).store(0x13);
        // By a variable, the routine's count of locals is read at the call,
        // and in version 4 its first instruction follows the initial values.
        b.op(0xCD, {small(0x15), routine("seven")});              // store g5 seven
        b.op(0xE0, {var(0x15), small(1), small(2)}).store(0x16);  // call_vs g5 1 2 -> g6
        if (version == 5) b.op(0xF9, {var(0x15), small(3)});      // call_vn g5 3
        // A local past the routine's count is the stack word above its
        // locals, which the call leaves as it was: 66 here.
        b.op(0xE8, {small(55)});
        b.op(0xE8, {small(66)});
        b.op(0xE9, {small(0x17)});                                // pull g7
        b.op(0xE9, {small(0x17)});
        b.op(0xE0, {routine("one"), small(7)}).store(0x18);       // call_vs one 7 -> g8
        const uint16_t shifts[][2] = {{0x8421, 3},      {0x8421, 0xFFFD}, {0x8421, 15}, {0x8421, 16},
                                      {0x8421, 0xFFF0}, {0x8421, 0xFFE0}, {0x8421, 32}, {0x7FFF, 0xFFEF}};
        for (const auto& shift : shifts) {
            b.op_extended(2, {large(shift[0]), large(shift[1])}).store(0);
            b.op_extended(3, {large(shift[0]), large(shift[1])}).store(0);
        }
        b.op(0xE8, {large(0xF000)});
        b.op_extended(3, {sp(), small(4)}).store(0x14);
        // An extended code without a case; only in version 4, so that in
        // version 5 the mark of 0xBE is the cases' own.
        if (version == 4) b.op_extended(0x0C, {}).store(0);
        b.op(0xBA);
        b.routine("seven", 7, {101, 102, 103, 104, 105, 106, 107});
        for (uint8_t local = 1; local <= 7; local++) b.op(0xE8, {var(local)});
        b.op(0xD4, {var(1), var(7)}).store(0);
        b.op(0xB8);
        b.routine("two", 2, {201, 202});
        b.op(0xD5, {var(1), var(2)}).store(0);
        b.op(0xB8);
        b.routine("one", 1, {301});
        b.op(0x8B, {var(2)});  // ret local 2
        std::string path = make_temp_dir() + "/long.z" + std::to_string(version);
        write_file(path, b.finish());
        expect_cases_as_table(path, "long calls, version " + std::to_string(version));
    }
}

// A routine in dynamic memory lies below the floor, where nothing is
// decoded and a write drops nothing: a call of it by a constant reads its
// header at each call. Between the calls its count of locals goes from 1
// to 3; in version 4 the code then starts after three initial values,
// which are nops where it started before.
TEST(loop, a_call_of_a_routine_in_dynamic_memory_reads_its_header_each_time) {
    for (int version : {4, 5}) {
        story_builder b(version);
        b.routine("low", 1, {0xB4B4});
        if (version == 4) {
            b.word(0xB4B4);  // nop nop
            b.word(0xB4B4);
        }
        b.op(0x8B, {var(3)});  // ret local 3
        b.end_dynamic();
        b.start();
        b.label("again");
        b.op(0xE0, {routine("low"), small(7)}).store(0);                // call_vs low 7 -> sp: the same call twice
        b.op(0xE2, {address_of("low"), small(0), small(3)});            // storeb low 0 3
        b.op(0x85, {small(0x10)});                                      // inc g0
        b.op(0xC1, {var(0x10), small(1)}).branch("again", true, true);  // je g0 1 ?again
        b.op(0xBA);
        std::string path = make_temp_dir() + "/low.z" + std::to_string(version);
        write_file(path, b.finish());
        expect_cases_as_table(path, "a routine in dynamic memory, version " + std::to_string(version));
    }
}

// Every way a single step can end, each at least once: link 0 and link 1
// of a branch, a branch that returns, a direct call, a call by a
// variable and its ret, a jump by a variable, a jump back, the table's
// way and a write over decoded code. A step that ran on past its
// instruction, or stopped before it, leaves other registers than the
// table's steps.
TEST(loop, every_way_out_of_a_single_step_ends_where_the_table_does) {
    story_builder b(5);
    b.start();
    b.op(0xD4, {small(1), small(2)}).store(0x10);          // add 1 2 -> g0
    b.op(0xC1, {var(0x10), small(3)}).branch("taken");     // je g0 3 ?taken
    b.op(0xBA);
    b.label("taken");
    b.op(0xC1, {var(0x10), small(4)}).branch("taken", true, true);  // je g0 4 ?taken: not taken
    b.op(0xE0, {routine("returns_by_branch")}).store(0x11);  // call_vs
    b.op(0xCD, {small(0x12), routine("returns")});         // store g2 returns
    b.op(0xE0, {var(0x12), small(7)}).store(0x13);         // call_vs g2 7 -> g3
    b.op(0xCD, {small(0x14), small(3)});                   // store g4 3
    b.op(0x8C, {var(0x14)});                               // jump g4: over the quit
    b.op(0xBA);
    b.label("loop");
    b.op(0xC5, {small(0x15), small(2)}).branch("looped");  // inc_chk g5 2 ?looped
    b.jump("loop");
    b.label("looped");
    b.op(0xB4);  // nop: no case of its own
    b.op(0xE2, {address_of("next"), small(0), small(0xB4)});  // storeb: the byte it holds
    b.label("next");
    b.op(0xB4);
    b.op(0xBA);
    b.routine("returns_by_branch", 0);
    b.op(0x80, {small(0)}).branch_return(true);  // jz 0 ?rtrue
    b.routine("returns", 1);
    b.op(0x8B, {var(1)});  // ret local 1
    std::string path = make_temp_dir() + "/ways_out.z5";
    write_file(path, b.finish());
    expect_cases_as_table(path, "ways out of a single step");
}

// The fused bodies (fused_cases.h), each with the number of its operands.
struct fused_body {
    case_id body;
    int operands;
};
#define FUSED_BODY(X, body, operands) {body, operands},
constexpr fused_body fused_bodies_listed[] = {NURLO_FUSED_BODIES(FUSED_BODY, )};
#undef FUSED_BODY
// Every fused and hand-over case, by its body and kinds.
struct fused_case_row {
    case_id body;
    int x, y;
    case_id id;
};
#define FUSED_ROW(body, x, y) {body, x, y, NURLO_FUSED_NAME(body, x, y)},
constexpr fused_case_row fused_case_rows[] = {NURLO_FUSED_CASES(FUSED_ROW)};
#undef FUSED_ROW
// The inline list's rows by their first body case; a row that stores has
// its local and global bodies next (decoding.h, NURLO_BODY_CASES).
struct inline_row {
    case_id body;
    uint8_t code;
    uint8_t gives;
};
#define INLINE_ROW(code, name, handler, gives) {name##_body, code, gives},
constexpr inline_row inline_rows[] = {
    NURLO_INLINE_INSTRUCTIONS(INLINE_ROW, INLINE_ROW, INLINE_ROW, INLINE_ROW, INLINE_ROW, INLINE_ROW)};
#undef INLINE_ROW
static_assert(add_body_local == add_body + 1 && add_body_global == add_body + 2);

// The row of a fused body and where its result goes (0 the stack, 2 local
// 2, 0x11 global 1). The loop's own cases stand for an instruction in one
// form: je of two operands, a jump back by a constant, a call of a
// constant routine.
inline_row row_of(case_id body, uint8_t* result) {
    case_id first = body == je_two_case        ? je_body
                    : body == jump_back_case   ? jump_body
                    : body == direct_call_case ? call_vs_body
                                               : body;
    for (const inline_row& row : inline_rows) {
        int place = first - row.body;
        if (place < 0 || place > ((row.gives & gives_store) ? 2 : 0)) continue;
        *result = std::array<uint8_t, 3>{0, 2, 0x11}[place];
        return row;
    }
    ADD_FAILURE() << "fused body " << body << " has no row in the inline list";
    return {};
}

// Every fused body of the list, with each pair of operand kinds (a
// constant, a local, a global, the stack) its decoded entries can have,
// storing where its body stores, so that every fetch by kinds that goes
// straight into its body fetches what the table does; the branches go
// each way. Each case must be decoded as the fused case of its body and
// kinds, or the run tested another.
TEST(loop, fused_cases_fetch_every_pair_of_kinds_as_the_table_does) {
    // Values a comparison finds equal, less and greater, and that address
    // the header when summed by loadw and loadb.
    auto kinds = [](int kind, uint16_t value) {
        switch (kind) {
            case 0: return value < 256 ? small(static_cast<uint8_t>(value)) : large(value);
            case 1: return var(1);
            case 2: return var(0x10);
            default: return sp();
        }
    };
    // local 1, g0 and the stack each hold 4; a constant is 3 or 4.
    auto set_up = [](story_builder& b, int x, int y) {
        b.op(0xCD, {small(1), small(4)});
        b.op(0xCD, {small(0x10), small(4)});
        if (x == 3) b.op(0xE8, {small(4)});
        if (y == 3) b.op(0xE8, {small(4)});
    };
    story_builder b(5);
    b.start();
    b.op(0xE0, {routine("r")}).store(0);
    b.op(0xBA);
    b.routine("r", 2);
    std::vector<std::pair<case_id, case_id>> built;  // a body, the fused case it is built for
    std::vector<std::function<void()>> routines;     // the returns, each in a routine of its own
    int at = 0;
    for (const fused_body& fused : fused_bodies_listed) {
        uint8_t result = 0;
        inline_row row = row_of(fused.body, &result);
        bool constant_first = fused.body == jump_back_case || fused.body == direct_call_case;
        bool returns = row.code == 0x8B || row.code == 0xB0 || row.code == 0xB1 || row.code == 0xB8;
        for (int x = 0; x < (fused.operands == 0 || constant_first ? 1 : 4); x++) {
            for (int y = 0; y < (fused.operands == 2 ? 4 : 1); y++) {
                for (const fused_case_row& c : fused_case_rows) {
                    if (c.body == fused.body && c.x == x && c.y == y) built.push_back({fused.body, c.id});
                }
                uint16_t value = static_cast<uint16_t>(3 + (at++ % 2));
                std::string next = "next" + std::to_string(at);
                std::vector<operand> operands;
                if (fused.operands > 0) operands.push_back(kinds(x, value));
                if (fused.operands > 1) operands.push_back(kinds(y, value));
                if (fused.body == jump_back_case) {
                    // Back once: g3 counts the passes.
                    b.op(0xCD, {small(0x13), small(0)});
                    b.label(next + "back");
                    b.op(0x85, {small(0x13)});
                    b.op(0xC1, {var(0x13), small(2)}).branch(next);
                    b.jump(next + "back");
                } else if (fused.body == direct_call_case) {
                    set_up(b, x, y);
                    operands[0] = routine("callee");
                    b.op(row.code, operands).store(0);
                } else if (returns) {
                    std::string name = "returns" + std::to_string(at);
                    b.op(0xE0, {routine(name)}).store(0);
                    routines.push_back([&b, &set_up, name, row, x, y, operands] {
                        b.routine(name, 2);
                        set_up(b, x, y);
                        if (row.code == 0xB8) b.op(0xE8, {small(6)});  // what ret_popped returns
                        b.op(row.code, operands);
                    });
                } else {
                    set_up(b, x, y);
                    if (row.code == 0xE9) b.op(0xE8, {small(6)});  // what pull takes
                    // store's first operand names a variable: local 2, not 3 or 4
                    if (row.code == 0xCD && x == 0) operands[0] = small(2);
                    if (row.gives & gives_branch) {
                        b.op(row.code, operands).branch(next);
                        b.op(0xE8, {small(9)});  // run only when the branch is not taken
                    } else if (row.gives & gives_store) {
                        b.op(row.code, operands).store(result);
                    } else {
                        b.op(row.code, operands);
                    }
                }
                b.label(next);
            }
        }
    }
    b.op(0xB0);
    for (const auto& emit : routines) emit();
    b.routine("callee", 1);
    b.op(0x8B, {var(1)});  // ret local 1
    std::string path = make_temp_dir() + "/fused.z5";
    write_file(path, b.finish());
    expect_cases_as_table(path, "fused cases");

    stepped_machine run(path, false);
    while (run.step()) {
    }
    const decoded_code& cache = *run.m->decoded;
    for (const auto& [body, id] : built) {
        bool decoded = false;
        for (unsigned i = first_entry; i < cache.used; i++) decoded = decoded || cache.entries[i].fetch_id == id;
        EXPECT_TRUE(decoded) << "no entry of body " << body << " was decoded as fused case " << id;
    }
}

struct stop_case {
    const char* name;
    void (*build)(story_builder&);
    const char* stop;            // the label of the instruction that stops
    uint32_t after;              // pc in the message: bytes after that label
    const char* message;
};

TEST(loop, faults_inside_cases_stop_with_the_handlers_pc) {
    const stop_case cases[] = {
        {"first operand popped from an empty stack",
         [](story_builder& b) { b.label("stop"); b.op(0xD4, {sp(), small(1)}).store(0x10); },
         "stop", 2, "Stack underflow"},
        {"second operand popped from an empty stack",
         [](story_builder& b) { b.label("stop"); b.op(0xD4, {small(1), sp()}).store(0x10); },
         "stop", 3, "Stack underflow"},
        {"both operands popped, one word on the stack",
         [](story_builder& b) {
             b.op(0xE8, {small(5)});
             b.label("stop");
             b.op(0xC2, {sp(), sp()}).branch("stop", true, true);
         },
         "stop", 3, "Stack underflow"},
        {"variable-form operand popped from an empty stack",
         [](story_builder& b) { b.label("stop"); b.op(0xD4, {large(300), sp()}).store(0x10); },
         "stop", 5, "Stack underflow"},
        {"inc_chk of the empty stack",
         [](story_builder& b) {
             b.label("stop");
             b.op(0xC5, {small(0), small(1)}).branch("stop", true, true);
         },
         "stop", 3, "Stack underflow"},
        {"pull from an empty stack",
         [](story_builder& b) { b.label("stop"); b.op(0xE9, {small(0x10)}); }, "stop", 3, "Stack underflow"},
        {"ret_popped from an empty stack", [](story_builder& b) { b.label("stop"); b.op(0xB8); }, "stop", 1,
         "Stack underflow"},
        {"push onto a full stack",
         [](story_builder& b) {
             b.label("stop");
             b.op(0xE8, {small(1)});
             b.jump("stop");
         },
         "stop", 3, "Stack overflow"},
        {"result stored onto a full stack",
         [](story_builder& b) {
             b.op(0xCD, {small(0x10), large(1024)});
             b.label("fill");
             b.op(0xE8, {small(1)});
             b.op(0xC4, {small(0x10), small(1)}).branch("stop");
             b.jump("fill");
             b.label("stop");
             b.op(0xD4, {small(1), small(1)}).store(0);
         },
         "stop", 4, "Stack overflow"},
        {"rtrue from the outermost routine", [](story_builder& b) { b.label("stop"); b.op(0xB0); }, "stop", 1,
         "Return from the outermost routine"},
        {"branch that returns from the outermost routine",
         [](story_builder& b) { b.label("stop"); b.op(0x80, {small(0)}).branch_return(true); }, "stop", 3,
         "Return from the outermost routine"},
        {"call_vs beyond 256 frames",
         [](story_builder& b) {
             b.op(0xE0, {routine("r")}).store(0);
             b.routine("r", 0);
             b.label("stop");
             b.op(0xE0, {routine("r")}).store(0);
         },
         "stop", 5, "Call stack overflow"},
        {"call_2s with locals beyond the stack",
         [](story_builder& b) {
             b.op(0xD9, {routine("r"), small(0)}).store(0);
             b.routine("r", 255);
             b.label("stop");
             b.op(0xD9, {routine("r"), small(0)}).store(0);
         },
         "stop", 6, "Stack overflow"},
    };
    for (const stop_case& c : cases) {
        story_builder b(5);
        b.start();
        c.build(b);
        uint32_t at = b.address(c.stop) + c.after;
        run_result r = run_story(b.finish());
        char expected[128];
        std::snprintf(expected, sizeof expected, "\n*** %s (near %06X)\n", c.message, static_cast<unsigned>(at));
        EXPECT_EQ(r.err, expected) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// The start of a story of the test below whose first run pushes one word
// more (5), so that its second finds one word fewer: label "again", g0
// counting the runs.
void push_on_the_first_run(story_builder& b) {
    b.label("again");
    b.op(0xC1, {var(0x10), small(1)}).branch("second_run");  // je g0 1 ?second_run
    b.op(0xE8, {small(5)});                                   // push 5
    b.label("second_run");
}

// A body that pushes its result hands the word in a to the next entry's
// fetch (by its link, so from the second run on), which then pops it
// without reading it back. That entry reached another way, a fault in
// it that replays it through the table, the stack at its limit and a
// cache dropped between the two must leave the stack as the table does.
// Each story runs its code twice, g0 counting the runs; a fault comes in
// the second.
TEST(loop, a_pushed_word_handed_over_leaves_the_stack_as_the_table_does) {
    struct handed_case {
        const char* name;
        void (*build)(story_builder&);
        const char* out;
        const char* stop;  // the label of the instruction that stops, or null
        uint32_t after;    // pc in the message: bytes after that label
        const char* err;   // the message, or with no stop the whole error output
    };
    const handed_case cases[] = {
        // By a forward branch with a word on the stack but not in a, the
        // second time by the link kept; then by the hand-over.
        {"branched into, the second pops the word the branch left",
         [](story_builder& b) {
             b.label("again");
             b.op(0xE8, {small(100)});                            // push 100
             b.op(0xC2, {var(0x10), small(2)}).branch("second");  // jl g0 2 ?second
             b.op(0xD4, {small(40), small(2)}).store(0);          // add 40 2 -> sp
             b.label("second");
             b.op(0xD4, {sp(), var(0x10)}).store(0);              // add sp g0 -> sp
             b.op(0xE6, {sp()});                                  // print_num sp
             b.op(0xBB);
             b.op(0x85, {small(0x10)});                           // inc g0
             b.op(0xC1, {var(0x10), small(3)}).branch("end");     // je g0 3 ?end
             b.jump("again");
             b.label("end");
         },
         "100\r\n101\r\n44\r\n", nullptr, 0, ""},
        // The first run pushes one word more.
        {"a second stack operand missing",
         [](story_builder& b) {
             push_on_the_first_run(b);
             b.op(0xD4, {small(1), small(2)}).store(0);
             b.label("stop");
             b.op(0xC2, {sp(), sp()}).branch("next");  // jl sp sp ?next
             b.label("next");
             b.op(0x85, {small(0x10)});
             b.jump("again");
         },
         "", "stop", 3, "Stack underflow"},
        {"a third stack operand missing",
         [](story_builder& b) {
             push_on_the_first_run(b);
             b.op(0xD4, {small(200), small(0)}).store(0);  // an address among the globals
             b.label("stop");
             b.op(0xE1, {sp(), small(0), sp()});  // storew sp 0 sp
             b.op(0x85, {small(0x10)});
             b.jump("again");
         },
         "", "stop", 5, "Stack underflow"},
        // The word replays through the table as its dividend; 77 is below it.
        {"a division by zero, replayed",
         [](story_builder& b) {
             b.label("again");
             b.op(0xE8, {small(77)});
             b.op(0xD4, {small(1), small(2)}).store(0);
             b.op(0xD7, {sp(), var(0x12)}).store(0x11);  // div sp g2 -> g1, g2 0
             b.op(0xE6, {var(0x11)});
             b.op(0xE6, {sp()});
             b.op(0x85, {small(0x10)});
             b.op(0xC1, {var(0x10), small(2)}).branch("end");
             b.jump("again");
             b.label("end");
         },
         "877877", nullptr, 0, "\n*** Division by zero\n\n*** Division by zero\n"},
        // 1023 words on the stack: the first run fills it and empties one
        // word, the second stops at the add, whose push the next would pop.
        {"the stack at its limit",
         [](story_builder& b) {
             b.op(0xCD, {small(0x11), large(1023)});
             b.label("fill");
             b.op(0xE8, {small(1)});
             b.op(0xC4, {small(0x11), small(1)}).branch("again");  // dec_chk g1 1 ?again
             b.jump("fill");
             b.label("again");
             b.label("stop");
             b.op(0xD4, {small(1), small(1)}).store(0);
             b.op(0xD4, {sp(), small(5)}).store(0x12);
             b.op(0xE8, {small(9)});
             b.op(0x85, {small(0x10)});
             b.jump("again");
         },
         "", "stop", 4, "Stack overflow"},
        // More instructions than the cache holds, each handing its word to
        // the next, in a routine called twice: the cache is dropped between
        // two of them each time. 66000 wraps to 464.
        {"the cache dropped between the two",
         [](story_builder& b) {
             b.op(0xE0, {routine("long")}).store(0x11);
             b.op(0xE0, {routine("long")}).store(0x11);
             b.op(0xE6, {var(0x11)});
             b.op(0xBA);
             b.routine("long", 0);
             b.op(0xE8, {var(0x11)});
             for (int i = 0; i < 33000; i++) b.op(0xD4, {sp(), small(1)}).store(0);  // add sp 1 -> sp
             b.op(0xB8);  // ret_popped
         },
         "464", nullptr, 0, ""},
        // A return hands over the result it pushes.
        {"a result pushed by the return, a second stack operand missing",
         [](story_builder& b) {
             push_on_the_first_run(b);
             b.op(0xE0, {routine("r")}).store(0);  // call_vs r -> sp
             b.label("stop");
             b.op(0xC2, {sp(), sp()}).branch("next");
             b.label("next");
             b.op(0x85, {small(0x10)});
             b.jump("again");
             b.routine("r", 0);
             b.op(0x8B, {small(40)});  // ret 40
         },
         "", "stop", 3, "Stack underflow"},
        {"a result pushed by the return",
         [](story_builder& b) {
             b.label("again");
             b.op(0xE0, {routine("r")}).store(0);
             b.op(0xD4, {sp(), var(0x10)}).store(0x11);  // add sp g0 -> g1
             b.op(0xE6, {var(0x11)});
             b.op(0x85, {small(0x10)});
             b.op(0xC1, {var(0x10), small(2)}).branch("end");
             b.jump("again");
             b.label("end");
             b.op(0xBA);
             b.routine("r", 0);
             b.op(0x8B, {small(40)});
         },
         "4041", nullptr, 0, ""},
        // ret_popped takes the handed word too.
        {"ret_popped of the handed word",
         [](story_builder& b) {
             b.label("again");
             b.op(0xE0, {routine("r")}).store(0x11);
             b.op(0xE6, {var(0x11)});
             b.op(0x85, {small(0x10)});
             b.op(0xC1, {var(0x10), small(2)}).branch("end");
             b.jump("again");
             b.label("end");
             b.op(0xBA);
             b.routine("r", 0);
             b.op(0xD4, {var(0x10), small(40)}).store(0);
             b.op(0xB8);
         },
         "4041", nullptr, 0, ""},
    };
    for (const handed_case& c : cases) {
        story_builder b(5);
        b.start();
        c.build(b);
        b.op(0xBA);
        uint32_t at = c.stop ? b.address(c.stop) + c.after : 0;
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), c.out) << c.name;
        if (c.stop) {
            char expected[128];
            std::snprintf(expected, sizeof expected, "\n*** %s (near %06X)\n", c.err, static_cast<unsigned>(at));
            EXPECT_EQ(r.err, expected) << c.name;
            EXPECT_EQ(r.status, 1) << c.name;
        } else {
            EXPECT_EQ(r.err, c.err) << c.name;
            EXPECT_EQ(r.status, 0) << c.name;
        }
    }
}

// The whole loop marks a byte's first run in the usage table once; after
// the table is cleared, the bytes that run again are marked again: the
// table then is what a run that cleared it before any of them ran gives.
TEST(loop, usage_marks_are_made_again_after_the_table_is_cleared) {
    const std::vector<std::string> escape = {"-e", "\\"};
    run_story(echo_story(5), escape, "\\Y\none\n\\Uusage.bin\n");
    std::string first_run = read_file(last_story_dir() + "/usage.bin");
    run_story(echo_story(5), escape, "one\n\\Y\ntwo\n\\Uusage.bin\n");
    std::string second_run = read_file(last_story_dir() + "/usage.bin");
    ASSERT_EQ(first_run.size(), 256u);
    EXPECT_EQ(static_cast<uint8_t>(first_run[0x8C]), 5);  // jump, a case of its own
    EXPECT_EQ(first_run, second_run);
}

// A branch or a jump past the end of memory parks pc at the guard, as the
// table's path does: the zero byte there stops with the same address.
TEST(loop, branch_past_memory_stops_at_the_guard) {
    story_builder b(5);
    b.start();
    b.op_raw({0x90, 0x00, 0xA0, 0x00});  // jz 0, taken, offset -8192: below address 0
    run_result r = run_story(b.finish());
    EXPECT_EQ(r.err, "\n*** Invalid instruction: C0 (near 200003)\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
