// Watches on tests/stories/debug/watch.inf, which writes what they look at
// in every way an instruction can, one way to a source line. While only
// watches are set the loop runs its fast form and sends just the
// instructions that may write through the table's way: each way must
// still stop at the next instruction with the old and new value and the
// line that wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "debug/debugging.h"
#include "interpreter/decoding.h"
#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "vm/vm.h"

using namespace nurlo_test;
using namespace nurlo::core;

namespace {

#ifdef NURLO_DEBUG_FILES
const std::string stories = std::string(NURLO_SOURCE_DIR) + "/tests/stories/debug/";
const std::string at_start = "\n*** Break at $00000521.\nIn Main__ at $00000521.\n";

run_result watch_run(const std::string& input) { return run_nurlo({"-b", "-k", "watch.z5.dbg", "watch.z5"}, input, stories); }

struct watched_write {
    const char* watch;
    const char* initially;  // the value the watch starts from
    const char* stop;       // the stop's place, reason and line, as printed
};

// The stop is at the instruction after the write; the change is the
// writer's, in its routine (a return's, for a routine's result).
TEST(watches, every_way_of_writing_stops_after_the_writer) {
    const watched_write cases[] = {
        {"g_store", "0",
         "*** Break at $00000538.\nIn Main at watch.inf:40.\n"
         "Watch 1: g_store changed from 0 to 3, at Main, watch.inf:39.\n40  g_add = g_store + 2;\n"},
        {"g_add", "0",
         "*** Break at $0000053C.\nIn Main at watch.inf:41.\n"
         "Watch 1: g_add changed from 0 to 5, at Main, watch.inf:40.\n41  g_inc++;\n"},
        {"g_inc", "0",
         "*** Break at $0000053E.\nIn Main at watch.inf:42.\n"
         "Watch 1: g_inc changed from 0 to 1, at Main, watch.inf:41.\n42  g_dec--;\n"},
        {"g_dec", "5",
         "*** Break at $00000540.\nIn Main at watch.inf:43.\n"
         "Watch 1: g_dec changed from 5 to 4, at Main, watch.inf:42.\n43  @inc_chk g_inc_chk 0 ?L1; .L1;\n"},
        {"g_inc_chk", "0",
         "*** Break at $00000544.\nIn Main at watch.inf:44.\n"
         "Watch 1: g_inc_chk changed from 0 to 1, at Main, watch.inf:43.\n44  @dec_chk g_dec_chk 0 ?L2; .L2;\n"},
        {"g_dec_chk", "5",
         "*** Break at $00000548.\nIn Main at watch.inf:45.\n"
         "Watch 1: g_dec_chk changed from 5 to 4, at Main, watch.inf:44.\n45  @storew #globals_array 6 9;\n"},
        {"g_storew", "0",
         "*** Break at $0000054E.\nIn Main at watch.inf:46.\n"
         "Watch 1: g_storew changed from 0 to 9, at Main, watch.inf:45.\n46  @push 11; @pull g_pull;\n"},
        {"g_pull", "0",
         "*** Break at $00000554.\nIn Main at watch.inf:47.\n"
         "Watch 1: g_pull changed from 0 to 11, at Main, watch.inf:46.\n47  v = 24; @store [v] 12;\n"},
        {"g_indirect", "0",
         "*** Break at $0000055A.\nIn Main at watch.inf:48.\n"
         "Watch 1: g_indirect changed from 0 to 12, at Main, watch.inf:47.\n48  g_result = Seven();\n"},
        {"g_result", "0",
         "*** Break at $0000055E.\nIn Main at watch.inf:49.\n"
         "Watch 1: g_result changed from 0 to 7, at Seven, watch.inf:30.\n49  g_branch = Check(1);\n"},
        // Check returns true by its je's branch.
        {"g_branch", "0",
         "*** Break at $00000564.\nIn Main at watch.inf:50.\n"
         "Watch 1: g_branch changed from 0 to 1, at Check, watch.inf:34.\n50  Box.level = 2;\n"},
        // The veneer's routines write properties, attributes and the tree.
        {"Box.level", "1",
         "*** Break at $00000BCF.\nIn RT__ChPS at $00000BCF.\n"
         "Watch 1: Box.level changed from 1 to 2, at RT__ChPS, $00000BCA, called from Main, watch.inf:50.\n"},
        {"table-->1", "0",
         "*** Break at $00000586.\nIn Main at watch.inf:52.\n"
         "Watch 1: table-->1 changed from 0 to 5, at Main, watch.inf:51.\n52  give Box open;\n"},
        {"Box has open", "0",
         "*** Break at $00000B8F.\nIn RT__ChG at $00000B8F.\n"
         "Watch 1: Box has open changed from 0 to 1, at RT__ChG, $00000B8C, called from Main, watch.inf:52.\n"},
        {"move Box", "0 (nothing)",
         "*** Break at $00000B23.\nIn RT__ChT at $00000B23.\n"
         "Watch 1: move Box changed from 0 (nothing) to 5 (Room \"room\"), at RT__ChT, $00000B20, "
         "called from Main, watch.inf:53.\n"},
    };
    for (const watched_write& c : cases) {
        SCOPED_TRACE(c.watch);
        run_result r = watch_run(std::string("watch ") + c.watch + "\nc\nq\n");
        EXPECT_EQ(story_text(r), at_start + "*Watch 1: " + c.watch + " = " + c.initially + "\n*Continue.\n\n" + c.stop +
                                     "*Goodbye.\n");
        EXPECT_EQ(r.status, 0);
    }
}

// remove takes the box out again: a second stop from the same watch.
TEST(watches, a_watch_stops_at_every_change) {
    run_result r = watch_run("watch move Box\nc\nc\nc\n");
    const std::string out = story_text(r);
    const std::string second =
        "*Continue.\n\n*** Break at $00000B41.\nIn RT__ChR at $00000B41.\n"
        "Watch 1: move Box changed from 5 (Room \"room\") to 0 (nothing), at RT__ChR, $00000B3F, called from Main, "
        "watch.inf:54.\n*Continue.\ndone\r\n";
    ASSERT_GE(out.size(), second.size());
    EXPECT_EQ(out.substr(out.size() - second.size()), second);
    EXPECT_EQ(r.status, 0);
}

// A breakpoint beside a watch: the loop tests before every instruction
// again, and both stop where they should, in the order the story meets them.
TEST(watches, a_watch_and_a_breakpoint_both_stop) {
    run_result r = watch_run("watch g_inc\nbreak Check\nc\nc\nc\n");
    EXPECT_EQ(story_text(r), at_start +
                                 "*Watch 1: g_inc = 0\n*Breakpoint 2 at $0000052D: Check, watch.inf:34.\n*Continue.\n\n"
                                 "*** Break at $0000053E.\nIn Main at watch.inf:42.\n"
                                 "Watch 1: g_inc changed from 0 to 1, at Main, watch.inf:41.\n42  g_dec--;\n*Continue.\n\n"
                                 "*** Break at $0000052D.\nIn Check at watch.inf:34.\nBreakpoint 2.\n"
                                 "34  if (a == 1) rtrue;\n*Continue.\ndone\r\n");
    EXPECT_EQ(r.status, 0);
}

// A watch set inside a routine, once the temporary breakpoint that stopped
// there is gone: the routine's return stores the watched result.
TEST(watches, a_watch_set_inside_a_routine_stops_at_its_return) {
    run_result r = watch_run("tbreak Seven\nc\nwatch g_result\nc\nc\n");
    EXPECT_EQ(story_text(r), at_start +
                                 "*Temporary breakpoint 1 at $00000529: Seven, watch.inf:30.\n*Continue.\n\n"
                                 "*** Break at $00000529.\nIn Seven at watch.inf:30.\nTemporary breakpoint 1.\n"
                                 "30  return 7;\n*Watch 2: g_result = 0\n*Continue.\n\n"
                                 "*** Break at $0000055E.\nIn Main at watch.inf:49.\n"
                                 "Watch 2: g_result changed from 0 to 7, at Seven, watch.inf:30.\n"
                                 "49  g_branch = Check(1);\n*Continue.\ndone\r\n");
    EXPECT_EQ(r.status, 0);
}

// A value the user sets in the console is not the story's change: set
// g_inc and go on, and the watch stops only where the story writes it.
TEST(watches, a_value_set_in_the_console_stops_nothing) {
    run_result r = watch_run("watch g_inc\nset g_inc = 7\nc\nc\n");
    EXPECT_EQ(story_text(r), at_start +
                                 "*Watch 1: g_inc = 0\n*g_inc = 7\n*Continue.\n\n"
                                 "*** Break at $0000053E.\nIn Main at watch.inf:42.\n"
                                 "Watch 1: g_inc changed from 7 to 8, at Main, watch.inf:41.\n42  g_dec--;\n"
                                 "*Continue.\ndone\r\n");
    EXPECT_EQ(r.status, 0);
}

// The entry the loop holds for the add of line 40, which stores to g_add,
// after a run with -b -k and the console lines: the table's way while a
// watch may see g_add (a watch on it, or on memory, where every global
// lies), its own body where none can. The watch on g_store stops the story
// at the add before the add has an entry.
struct cache_case {
    const char* lines;
    bool through_table;
};

const decoded_instruction* add_entry_after(const std::string& lines, machine_state* m) {
    std::string input = lines;
    m->in = fmemopen(input.data(), input.size(), "rb");
    m->out = std::fopen("/dev/null", "wb");
    m->err = std::fopen("/dev/null", "wb");
    std::string dbg = stories + "watch.z5.dbg", story = stories + "watch.z5";
    std::vector<std::string> words = {"nurlo", "-b", "-k", dbg, story};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = -1;
    try {
        prepare_story(*m, static_cast<int>(words.size()), argv.data());
        status = interpreter_loop(*m);
    } catch (const run_ended& end) {
        status = end.status;
    }
    for (FILE* file : {m->in, m->out, m->err}) std::fclose(file);
    m->in = m->out = m->err = nullptr;
    EXPECT_EQ(status, 0);
    for (const debug_point& p : m->debugging->points) {
        if (p.line == 40) return &m->decoded->entries[m->decoded->index[p.address]];
    }
    ADD_FAILURE() << "no line 40 in the debugging file";
    return nullptr;
}

TEST(watches, only_a_watch_that_may_see_a_global_sends_its_stores_through_the_table) {
    const cache_case cases[] = {
        {"c\n", false},
        {"watch g_store\nc\nc\n", false},
        {"watch g_store\nwatch g_add\nc\nc\nc\n", true},
        {"watch g_store\nwatch g_add\nc\ndelete 2\nc\n", false},
        {"watch g_store\nwatch g_add\nc\ndisable 2\nc\n", false},
        {"watch g_store\nwatch g_add\nc\ndisable 2\nenable 2\nc\nc\n", true},
        {"watch g_store\nwatch table-->1\nc\nc\nc\n", true},
    };
    for (const cache_case& c : cases) {
        SCOPED_TRACE(c.lines);
        machine_state* m = make_machine();
        ASSERT_NE(m, nullptr);
        const decoded_instruction* e = add_entry_after(c.lines, m);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e, m->decoded->entries) << "the add was never decoded";
        if (c.through_table) {
            EXPECT_EQ(e->fetch_id, table_case);
        } else {
            EXPECT_NE(e->fetch_id, table_case);
            EXPECT_EQ(e->body_id, add_body_global);
        }
        destroy_machine(m);
    }
}
#endif

}  // namespace
