// Routine calls, returns, branches, throw and catch, the stack limits.
#include <gtest/gtest.h>

#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/show.h"

using namespace nurlo_test;

namespace {

const int all_versions[] = {1, 2, 3, 4, 5, 7, 8, 9, 10};

// A routine whose frame starts at the top of a full stack: its locals name
// words past the stack, which read 0 and are not written.
TEST(routines, locals_past_a_full_stack_read_zero_and_are_not_written) {
    story_builder b(5);
    b.start();
    // The count must be exactly 1024, the stack's size in words: one push more would stop the
    // story with a stack overflow.
    b.op(0xCD, {small(0x10), large(1024)});
    b.label("fill");
    b.op(0xE8, {large(0xABCD)});
    // dec_chk branches once the counter is below 1: it holds 1023 after the first push and 0 after
    // push 1024.
    b.op(0xC4, {small(0x10), small(1)}).branch("full");
    b.jump("fill");
    b.label("full");
    b.op(0xF9, {routine("top")});
    b.op(0xBA);
    b.routine("top", 0);
    // With 1024 words in use and no locals, the frame starts at word 1024, so local 15 would be
    // word 1038 and the 7 is dropped.
    b.op(0xCD, {small(15), small(7)});
    b.op(0xD4, {var(1), var(15)}).store(0x11);
    b.op(0x85, {small(15)});
    b.op(0x8E, {small(15)}).store(0x12);
    // inc_chk reads 0, adds 1 and finds 1 above 0, so it branches although the 1 is not kept.
    // Without the branch the story would quit with nothing shown.
    b.op(0xC5, {small(15), small(0)}).branch("taken");
    b.op(0xBA);
    b.label("taken");
    b.op(0xD4, {var(14), var(15)}).store(0x13);
    show(b, var(0x11));
    show(b, var(0x12));
    show(b, var(0x13));
    b.op(0xB0);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "0 0 0 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(routines, locals_arguments_and_results_in_every_version) {
    for (int v : all_versions) {
        story_builder b(v);
        if (v == 7 || v == 10) b.set_offsets(3, 0);  // routines are found through the offset
        b.start();
        b.op(0xD9, {routine("f"), small(9)}).store(0x10);  // call_2s f 9 -> g0
        show(b, var(0x10));
        b.op(0xDA, {routine("g"), small(4)});  // call_2n: result dropped
        b.op(0x0C, {small(1)}).store(0x10);   // get_stack_index 1: the caller's stack is empty
        show(b, var(0x10));
        b.op(0xBA);
        // The values 1, 2, 3 count up to version 4 only; later versions start locals at 0. The
        // argument 9 replaces the first either way.
        b.routine("f", 3, {1, 2, 3});
        show(b, var(1));
        show(b, var(2));
        show(b, var(3));
        b.op(0x8B, {small(5)});  // ret 5
        b.routine("g", 1);
        b.op(0xE8, {small(77)});       // push on g's own stack
        b.op(0xE8, {var(1)});          // and the argument
        b.op(0xB8);                    // ret_popped: returns 4, discards 77
        std::vector<uint8_t> image = b.finish();
        run_result r = run_story(image);
        // After the three locals come f's result 5 and the stack index -1. Had g left its 77
        // behind, the index would be 0.
        std::string locals = v <= 4 ? "9 2 3 5 -1 " : "9 0 0 5 -1 ";
        EXPECT_EQ(story_text(r), locals) << "version " << v;
        EXPECT_EQ(r.status, 0) << "version " << v << r.err;
    }
}

// The callee's words must go before the result is pushed. In f, 99 and 98 lie above main's 11; the
// return drops both and then pushes 5, so main pops 5 and then 11.
TEST(routines, storing_call_result_goes_to_the_stack_after_the_callee_is_gone) {
    for (int v : {3, 5, 9}) {
        story_builder b(v);
        b.start();
        b.op(0xE8, {small(11)});
        b.op(0xD9, {routine("f"), small(1)}).store(0);  // result pushed on main's stack
        show(b, sp());
        show(b, sp());
        b.op(0xBA);
        b.routine("f", 2, {0, 0});
        b.op(0xE8, {small(99)});
        b.op(0xE8, {small(98)});
        b.op(0x8B, {small(5)});
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), "5 11 ") << "version " << v;
        EXPECT_EQ(r.status, 0);
    }
}

TEST(routines, branch_forms_and_return_offsets) {
    story_builder b(5);
    b.start();
    b.op(0x88, {routine("returns_true")}).store(0x10);  // call_1s
    show(b, var(0x10));
    b.op(0x88, {routine("returns_false")}).store(0x10);
    show(b, var(0x10));
    b.op(0x88, {routine("returns_false_on_false")}).store(0x10);
    show(b, var(0x10));
    // A long backward branch: count down from 3.
    b.op(0xCD, {small(0x11), small(3)});  // store g1 3
    b.label("loop");
    show(b, var(0x11));
    // g1 goes from 3 to 2, to 1, to 0, and only 0 is below 1, so the loop shows 3, 2 and 1 before
    // it leaves.
    b.op(0xC4, {small(0x11), small(1)}).branch("done", true);  // dec_chk g1 1 ?done
    b.op(0xC1, {small(1), small(1)}).branch("loop", true, true);  // je 1 1 ?loop (two-byte, backward)
    b.label("done");
    b.op(0xC1, {small(1), small(2)}).branch("bad", true);  // not taken
    b.op(0xC1, {small(1), small(2)}).branch("good", false);  // taken on false
    b.label("bad");
    // A wrong turn at either je above ends here instead of at good.
    b.op(0x00);
    b.label("good");
    b.op(0xBA);
    // These branches return from the routine instead of jumping, so main shows 1 for this routine
    // and 0 for the two after it.
    b.routine("returns_true", 0);
    b.op(0x80, {small(0)}).branch_return(true);  // jz 0 ?rtrue
    b.op(0x00);
    b.routine("returns_false", 0);
    b.op(0x80, {small(0)}).branch_return(false, true, true);  // two-byte offset 0
    b.op(0x00);
    b.routine("returns_false_on_false", 0);
    b.op(0x80, {small(1)}).branch_return(false, false);  // 0x40: branch on false, offset 0
    b.op(0x00);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "1 0 0 3 2 1 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

// a catches its own frame number, 1, and hands it through b to c. The throw in c drops the frames
// of c and b and makes a return 7 to main. If those frames stayed, the second call of a would
// catch a higher number.
TEST(routines, throw_returns_from_the_catching_routine) {
    story_builder b(5);
    b.start();
    b.op(0xB9).store(0x10);  // catch in the outermost routine gives 0
    show(b, var(0x10));
    b.op(0x88, {routine("a")}).store(0x10);
    show(b, var(0x10));
    b.op(0x88, {routine("a")}).store(0x10);  // the stack was cut back: works again
    show(b, var(0x10));
    b.op(0xBA);
    b.routine("a", 1);
    b.op(0xB9).store(1);  // catch -> local 1
    show(b, var(1));
    // The result of b is never stored: the throw ends a before b can return.
    b.op(0xE0, {routine("b"), var(1)}).store(0);
    b.op(0x00);  // never reached
    b.routine("b", 1);
    b.op(0xE8, {small(1)});
    b.op(0xE0, {routine("c"), var(1)}).store(0);
    b.op(0x00);
    b.routine("c", 1);
    b.op(0xDC, {small(7), var(1)});  // throw 7 frame
    b.op(0x00);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "0 1 7 1 7 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(routines, check_arg_count_counts_arguments_beyond_the_locals) {
    story_builder b(5);
    b.start();
    b.op(0xFA, {routine("f"), small(1), small(2), small(3), small(4)});  // call_vn2 with 4 arguments
    b.op(0xFA, {routine("f"), small(1), small(2), small(3), small(4), small(5), small(6), small(7)});
    b.op(0xBA);
    b.routine("f", 2);
    show(b, var(1));
    show(b, var(2));
    show(b, var(3));  // past the locals: the stack word after them, 0 here
    // This loop runs while the story is built and lays down seven checks, each with its own pair
    // of labels. The 256 is there for its low byte: a compare of that byte alone would see 0 and
    // print y.
    for (int n : {0, 3, 4, 5, 7, 8, 256}) {
        std::string yes = "yes" + std::to_string(n), next = "next" + std::to_string(n);
        b.op(0xFF, {large(static_cast<uint16_t>(n))}).branch(yes);  // check_arg_count n
        b.op(0xE5, {small('n')});
        b.jump(next);
        b.label(yes);
        b.op(0xE5, {small('y')});
        b.label(next);
    }
    b.op(0xE5, {small(' ')});
    b.op(0xB0);
    run_result r = run_story(b.finish());
    // With 4 arguments the checks for 0, 3 and 4 give y; with 7 arguments those for 5 and 7 do
    // too.
    EXPECT_EQ(story_text(r), "1 2 0 yyynnnn 1 2 0 yyyyynn ");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(routines, stack_slots) {
    story_builder b(5);
    b.start();
    b.op(0xE8, {small(5)});
    b.op(0xE8, {small(6)});
    b.op(0x0C, {small(1)}).store(0x10);  // get_stack_index 1: top word index
    show(b, var(0x10));
    b.op(0x0C, {small(0)}).store(0x10);  // 0: stack_base - 1 = 0xFFFF in frame 0
    show(b, var(0x10));
    b.op(0x0E, {small(0), small(42)});   // write_stack_slot 0 42
    // Slots run from 0 to 1023. A write past them does nothing, while a read there stops the
    // story, as the last fault case shows.
    b.op(0x0E, {large(1024), small(43)});  // ignored
    b.op(0x0D, {small(0)}).store(0x10);  // read_stack_slot 0
    show(b, var(0x10));
    b.op(0xD9, {routine("f"), small(1)}).store(0x10);
    show(b, var(0x10));
    b.op(0xBA);
    b.routine("f", 2);
    // Main holds two words, so f's frame starts at word 2 and the word before it has index 1.
    b.op(0x0C, {small(0)}).store(0);  // 1: the callers' last word
    b.op(0xB8);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "1 -1 42 1 ");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(routines, pop_and_catch_share_a_code) {
    for (int v : {3, 4, 5}) {
        story_builder b(v);
        b.start();
        b.op(0xE8, {small(1)});
        b.op(0xE8, {small(2)});
        b.op(0xB9);
        // Up to version 4 a store byte here would be taken for the next instruction.
        if (v >= 5) b.store(0x10);  // catch stores; pop discards the top
        show(b, sp());
        b.op(0xBA);
        // pop drops the 2 and uncovers the 1; catch leaves the stack alone, so the 2 is shown.
        EXPECT_EQ(story_text(run_story(b.finish())), v <= 4 ? "1 " : "2 ") << "version " << v;
    }
}

struct fault_case {
    const char* name;
    // Adds the faulty code after start. It is a plain function pointer, so the lambdas below
    // cannot capture anything.
    void (*build)(story_builder&);
    const char* message;
};

TEST(routines, faults_the_model_does_not_test_stop_the_story) {
    const fault_case cases[] = {
        {"push beyond 1024 words",
         [](story_builder& b) {
             // Nothing pops, so the loop ends only at push 1025, by the fault.
             b.label("again");
             b.op(0xE8, {small(1)});
             b.jump("again");
         },
         "Stack overflow"},
        {"pull from an empty stack", [](story_builder& b) { b.op(0xE9, {small(0x10)}); }, "Stack underflow"},
        {"return from the outermost routine", [](story_builder& b) { b.op(0xB0); },
         "Return from the outermost routine"},
        {"call beyond 256 frames",
         [](story_builder& b) {
             // r has no locals and pushes nothing, so its endless recursion runs out of frames and
             // not of stack.
             b.op(0xDA, {routine("r"), small(0)});
             b.routine("r", 0);
             b.op(0xDA, {routine("r"), small(0)});
         },
         "Call stack overflow"},
        {"locals beyond the stack",
         [](story_builder& b) {
             // Each call of r takes 255 words. Four fit in 1024 as 1020, the fifth would need
             // 1275, so the stack gives out long before the 256 frames do.
             b.op(0xDA, {routine("r"), small(0)});
             b.routine("r", 255);
             b.op(0xDA, {routine("r"), small(0)});
         },
         "Stack overflow"},
        {"throw to an inactive frame", [](story_builder& b) { b.op(0xDC, {small(0), small(3)}); },
         "Throw to a frame that is not active"},
        {"read_stack_slot beyond the stack", [](story_builder& b) { b.op(0x0D, {large(1024)}).store(0x10); },
         "Stack slot out of range"},
    };
    for (const fault_case& c : cases) {
        story_builder b(5);
        b.start();
        c.build(b);
        run_result r = run_story(b.finish());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.signal, 0) << c.name;
        // rfind from position 0 can match only at the very start, so no text may come before the
        // message. What follows "(near " is not compared.
        EXPECT_EQ(r.err.rfind(std::string("\n*** ") + c.message + " (near ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.back(), '\n') << c.name;
    }
}

}  // namespace
