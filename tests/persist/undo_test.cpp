// Single-level undo: save_undo, restore_undo and their results, the
// image's mark, the edges of dynamic memory, and restart.
#include <chrono>
#include <cstdio>

#include "persist/save_fixture.h"
#include "persist/persist.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;
using namespace persist_test;

namespace {

// save_undo -> sp; g1 += 1; restore_undo -> g2 [with an operand]; stop.
struct undo_story {
    uint32_t save_at;
    uint32_t after_save;
    uint32_t change;
    uint32_t restore_at;
    uint32_t after_restore;
};

// Loads the story into the shared machine and returns its label addresses. The operand goes in
// whatever the version, so versions that ignore it can be tested too.
undo_story load_undo_story(int version, bool restore_operand = false) {
    story_builder b(version);
    b.start();
    b.op(0xE8, {large(0x0AAA)});  // push: a word below the result
    b.label("save");
    // Store byte 0 pushes the result, so save_undo's result lands in value_stack[1], above 0x0AAA.
    // A wrong stack depth after a restore then shows in either word.
    b.op(0x09).store(0);
    b.label("after_save");
    b.op(0xD4, {var(0x11), small(1)}).store(0x11);  // add g1 1 -> g1
    b.label("restore");
    if (restore_operand) {
        b.op(0x0A, {small(7)}).store(0x12);
    } else {
        b.op(0x0A).store(0x12);
    }
    b.label("after_restore");
    b.op(0xB0);
    load_story(b.finish());
    return {b.address("save"), b.address("after_save"), b.address("after_save"), b.address("restore"),
            b.address("after_restore")};
}

// save_undo first pushes 1. The capture holds the stack as it was before that push, with one word
// on it, and pc at save_undo's store byte. Restoring runs that store again with 2, so the stack
// pointer ends at 2 and not 3, and g1 goes from 1 back to 0.
TEST(undo, restore_returns_to_the_capture_with_2_on_the_stack) {
    undo_story s = load_undo_story(5);
    run_to(s.after_save);
    EXPECT_EQ(machine.stack_pointer, 2);
    EXPECT_EQ(machine.value_stack[1], 1);
    run_to(s.restore_at);
    EXPECT_EQ(global(1), 1);
    step();
    EXPECT_EQ(machine.pc, s.after_save);
    EXPECT_EQ(global(1), 0);
    EXPECT_EQ(global(2), 0);  // restore_undo's own store byte is never read
    EXPECT_EQ(machine.stack_pointer, 2);
    EXPECT_EQ(machine.value_stack[0], 0x0AAA);
    EXPECT_EQ(machine.value_stack[1], 2);
}

TEST(undo, the_second_capture_wins) {
    undo_story s = load_undo_story(5);
    run_to(s.restore_at);  // g1 = 1
    // Goes back to save_undo by hand. A stack pointer of 1 drops the first result and keeps
    // 0x0AAA, so the second capture starts from the same stack as the first.
    machine.pc = s.save_at;
    machine.stack_pointer = 1;
    run_to(s.restore_at);  // captured with g1 = 1, then g1 = 2
    EXPECT_EQ(global(1), 2);
    step();
    EXPECT_EQ(global(1), 1);
    EXPECT_EQ(machine.pc, s.after_save);
}

TEST(undo, two_restores_return_to_the_same_point) {
    undo_story s = load_undo_story(5);
    run_to(s.restore_at);
    step();
    machine_snapshot first = machine_snapshot::take();
    run_to(s.restore_at);
    EXPECT_EQ(global(1), 1);
    step();
    // A restore leaves the image in place. The add has run again in between, taking g1 from 0 to
    // 1, and the second restore must bring the machine back to just what the first one left, the
    // pushed 2 included.
    EXPECT_TRUE(machine_snapshot::take() == first);
    EXPECT_EQ(machine.value_stack[machine.stack_pointer - 1], 2);
}

TEST(undo, operand_of_restore_undo_by_version) {
    struct operand_case {
        int version;
        uint16_t stored;
    };
    const operand_case cases[] = {{5, 2}, {8, 2}, {9, 7}, {10, 7}};
    for (const operand_case& c : cases) {
        SCOPED_TRACE(c.version);
        undo_story s = load_undo_story(c.version, true);
        run_to(s.restore_at);
        step();
        EXPECT_EQ(machine.pc, s.after_save);
        EXPECT_EQ(machine.value_stack[machine.stack_pointer - 1], c.stored);
    }
}

TEST(undo, switched_off_both_store_minus_one) {
    undo_story s = load_undo_story(5);
    machine.undo_enabled = false;
    // Nothing is restored, so the run passes straight on through restore_undo: g1 keeps the add's
    // 1, and restore_undo uses its own store byte, putting -1, 0xFFFF as a word, in g2.
    run_to(s.after_restore);
    EXPECT_EQ(machine.value_stack[1], 0xFFFF);
    EXPECT_EQ(global(1), 1);
    EXPECT_EQ(global(2), 0xFFFF);
    EXPECT_FALSE(machine.undo_image.captured);
}

TEST(undo, restore_before_any_capture_stores_0_and_changes_nothing) {
    undo_story s = load_undo_story(5);
    machine.pc = s.restore_at;
    write_global(machine, 0x11, 0x1234);
    machine_snapshot before = machine_snapshot::take();
    EXPECT_FALSE(apply_undo_image(machine));
    EXPECT_TRUE(machine_snapshot::take() == before);
    step();
    EXPECT_EQ(machine.pc, s.after_restore);
    EXPECT_EQ(global(2), 0);
    EXPECT_EQ(global(1), 0x1234);
    EXPECT_EQ(machine.stack_pointer, 0);
    EXPECT_EQ(machine.frame_index, 0);
}

TEST(undo, apply_reports_a_capture) {
    undo_story s = load_undo_story(5);
    run_to(s.after_save);
    write_global(machine, 0x11, 9);
    EXPECT_TRUE(apply_undo_image(machine));
    // apply_undo_image puts the state back but stores no result; pc is left on the store byte so
    // that the 2 can be stored through it afterwards.
    EXPECT_EQ(machine.pc, s.after_save - 1);  // the store byte
    EXPECT_EQ(global(1), 0);
}

// The image starts at byte 64. Bytes 0x20 and 63 lie below it and keep what was written after the
// capture, while byte 64 returns to its captured 0.
TEST(undo, header_is_never_undone) {
    undo_story s = load_undo_story(5);
    run_to(s.after_save);
    machine.story_memory[0x20] = 0x77;
    machine.story_memory[63] = 0x66;
    machine.story_memory[64] = 0x55;  // g0, above the header
    EXPECT_TRUE(apply_undo_image(machine));
    EXPECT_EQ(machine.story_memory[0x20], 0x77);
    EXPECT_EQ(machine.story_memory[63], 0x66);
    EXPECT_EQ(machine.story_memory[64], 0);
}

TEST(undo, dynamic_memory_below_64_copies_no_memory) {
    undo_story s = load_undo_story(5);
    // Dynamic memory now ends before byte 64, where the image starts, so 40 - 64 must count as
    // nothing to copy. This has to be set before run_to, which makes the capture. pc is still
    // restored.
    machine.ram_size = 40;
    run_to(s.after_save);
    machine.story_memory[64] = 0x55;
    machine.story_memory[100] = 0x56;
    EXPECT_TRUE(apply_undo_image(machine));
    EXPECT_EQ(machine.story_memory[64], 0x55);
    EXPECT_EQ(machine.story_memory[100], 0x56);
    EXPECT_EQ(machine.pc, s.after_save - 1);
}

TEST(undo, dynamic_memory_beyond_the_image_is_clipped) {
    undo_story s = load_undo_story(5);
    machine.ram_size = 64 + undo_memory_size + 0x1000;
    // The last byte the image has room for; last + 1 is dynamic memory too but falls outside.
    uint32_t last = 64 + undo_memory_size - 1;
    machine.story_memory[last] = 0x31;
    machine.story_memory[last + 1] = 0x32;
    run_to(s.after_save);
    machine.story_memory[last] = 0x41;
    machine.story_memory[last + 1] = 0x42;
    EXPECT_TRUE(apply_undo_image(machine));
    EXPECT_EQ(machine.story_memory[last], 0x31);
    EXPECT_EQ(machine.story_memory[last + 1], 0x42);  // outside the image: left alone
    EXPECT_EQ(machine.frame_index, 0);
    EXPECT_EQ(machine.stack_pointer, 1);
}

TEST(undo_restart, reloads_memory_and_keeps_header_and_undo_image) {
    story_builder b(5);
    b.start();
    b.op(0x09).store(0x10);                   // save_undo -> g0
    b.op(0xCD, {small(0x11), large(0x4321)}); // store g1
    b.label("restart");
    b.op(0xB7);
    load_story(b.finish());
    machine.story_memory[0x20] = 25;  // as start-up sets the screen height
    run_to(b.address("restart"));
    // Put above 0 by hand, as this story pushes nothing, so that the reset by restart can be seen.
    machine.stack_pointer = 3;
    EXPECT_EQ(global(1), 0x4321);
    step();
    EXPECT_EQ(machine.pc, machine.initial_pc);
    EXPECT_EQ(global(0), 0);
    EXPECT_EQ(global(1), 0);
    EXPECT_EQ(machine.stack_pointer, 0);
    EXPECT_EQ(machine.frame_index, 0);
    EXPECT_EQ(machine.story_memory[0x20], 25);
    EXPECT_TRUE(machine.undo_image.captured);
}

// A benchmark, not a test: run with --gtest_also_run_disabled_tests.
TEST(undo, DISABLED_cost_with_64_kib_of_dynamic_memory) {
    story_builder b(10);
    // Sized so that dynamic memory comes to exactly 65536 bytes, which the assertion below checks
    // before anything is timed.
    b.fill(65536 - 544);
    b.start();
    b.label("save");
    b.op(0x09).store(0);
    b.op(0x0A).store(0x10);
    load_story(b.finish());
    ASSERT_EQ(machine.ram_size, 65536u);
    const int rounds = 20000;
    using clock = std::chrono::steady_clock;
    double save_total = 0, restore_total = 0;
    for (int i = 0; i < rounds; i++) {
        machine.pc = b.address("save");
        // restore_undo leaves its result on the stack, one word a round, so without this the stack
        // would grow by 20000 words over the run.
        machine.stack_pointer = 0;
        auto t0 = clock::now();
        step();  // save_undo
        auto t1 = clock::now();
        step();  // restore_undo, back behind save_undo
        auto t2 = clock::now();
        save_total += std::chrono::duration<double, std::micro>(t1 - t0).count();
        restore_total += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    std::printf("save_undo %.2f us, restore_undo %.2f us (mean of %d)\n", save_total / rounds,
                restore_total / rounds, rounds);
}

}  // namespace
