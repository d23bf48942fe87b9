// The generator in-process: seeded and predictable sequences, the state
// left behind, and the random instruction's sign test.
#include <gtest/gtest.h>

#include <vector>

#include "random/random.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

namespace {

// expected[k] is the result of drawing from ranges[k], so both lists need the same length. The
// name becomes part of the test's name.
struct draw_case {
    const char* name;
    uint16_t seed;
    std::vector<int> ranges;
    std::vector<int> expected;
};

// Draws one number per range, in order, from the shared machine, so a call also moves the
// generator on for whatever follows.
std::vector<int> draws(const std::vector<int>& ranges) {
    std::vector<int> got;
    for (int n : ranges) got.push_back(random_draw(machine, n));
    return got;
}

class random_sequences : public testing::TestWithParam<draw_case> {};

TEST_P(random_sequences, give_the_known_numbers) {
    const draw_case& c = GetParam();
    reset_machine_state(machine);
    random_seed(machine, c.seed);
    EXPECT_EQ(draws(c.ranges), c.expected);
}

// The predictable results follow a counter that starts at 0, goes up by one modulo the seed before
// a draw, and gives counter % range + 1. With seed 5 the first six draws see 1, 2, 3, 4, 0, 1 and
// give 2, 3, 4, 5, 1, 2; range 3 then sees 2, 3, 4 and gives 3, 1, 2. Seed 999 is still
// predictable, 1000 is not.
INSTANTIATE_TEST_SUITE_P(
    random, random_sequences,
    testing::Values(
        draw_case{"predictable_5", 5, {10, 10, 10, 10, 10, 10, 3, 3, 3}, {2, 3, 4, 5, 1, 2, 3, 1, 2}},
        draw_case{"predictable_1", 1, {10, 100, 32767, 1}, {1, 1, 1, 1}},
        draw_case{"predictable_999", 999, {998, 32767, 2, 2}, {2, 3, 2, 1}},
        draw_case{"seeded_1000", 1000, {100, 100, 100, 6}, {76, 97, 49, 4}},
        draw_case{"seeded_65535", 65535, {2, 2, 2, 1000, 7}, {2, 2, 2, 451, 6}}),
    [](const testing::TestParamInfo<draw_case>& info) { return std::string(info.param.name); });

TEST(random, seeding_1000_leaves_the_indices_known) {
    reset_machine_state(machine);
    random_seed(machine, 1000);
    EXPECT_EQ(machine.arcfour_i, 9);
    EXPECT_EQ(machine.arcfour_j, 64);
    EXPECT_FALSE(machine.clock_seeded);
    EXPECT_EQ(machine.predictable_range, 0);
    // These four draws take i from 9 to 24, which is 15 steps. At three steps an attempt that
    // makes five attempts, so one draw was rejected once and tried again.
    draws({100, 100, 100, 6});
    EXPECT_EQ(machine.arcfour_i, 24);
    EXPECT_EQ(machine.arcfour_j, 121);
}

// The result can only be 1, yet the generator moves on by three steps, so a draw from range 1
// still shifts the numbers after it.
TEST(random, range_1_in_seeded_mode_still_makes_one_attempt) {
    reset_machine_state(machine);
    random_seed(machine, 1000);
    uint8_t before = machine.arcfour_i;
    EXPECT_EQ(random_draw(machine, 1), 1);
    EXPECT_EQ(machine.arcfour_i, static_cast<uint8_t>(before + 3));
}

TEST(random, the_state_stays_a_permutation) {
    reset_machine_state(machine);
    random_seed(machine, 4321);
    for (int k = 0; k < 500; k++) {
        int n = 1 + (k * 97) % 32767;
        int r = random_draw(machine, n);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, n);
    }
    bool seen[256] = {};
    // The state has 256 entries, so finding all 256 values means that none occurs twice.
    for (uint8_t s : machine.arcfour_state) seen[s] = true;
    for (int k = 0; k < 256; k++) EXPECT_TRUE(seen[k]) << k;
}

TEST(random, the_same_large_seed_repeats_whatever_came_before) {
    reset_machine_state(machine);
    random_seed(machine, 1234);
    std::vector<int> first = draws({50, 50, 50, 50, 50, 32767});
    // Clock seeding and the draws after it leave a state the test cannot know, so the repeat below
    // holds only if seeding rebuilds the state from scratch.
    random_seed(machine, 0);
    draws({7, 7, 7});
    random_seed(machine, 12);  // predictable mode keeps the state; the next seed rebuilds it
    draws({3});
    random_seed(machine, 1234);
    EXPECT_EQ(draws({50, 50, 50, 50, 50, 32767}), first);
}

TEST(random, predictable_mode_leaves_the_arcfour_state_alone) {
    reset_machine_state(machine);
    random_seed(machine, 1000);
    uint8_t state[256];
    std::copy(std::begin(machine.arcfour_state), std::end(machine.arcfour_state), state);
    uint8_t i = machine.arcfour_i, j = machine.arcfour_j;
    random_seed(machine, 7);
    draws({10, 10, 10});
    EXPECT_TRUE(std::equal(std::begin(state), std::end(state), machine.arcfour_state));
    EXPECT_EQ(machine.arcfour_i, i);
    EXPECT_EQ(machine.arcfour_j, j);
    EXPECT_EQ(machine.predictable_range, 7);
    EXPECT_EQ(machine.predictable_counter, 3);
}

TEST(random, clock_seed_sets_the_clock_flag) {
    reset_machine_state(machine);
    // Leaves a predictable range of 5 that the clock seed has to clear.
    random_seed(machine, 5);
    random_seed(machine, 0);
    EXPECT_TRUE(machine.clock_seeded);
    EXPECT_EQ(machine.predictable_range, 0);
    EXPECT_EQ(machine.predictable_counter, 0);
    for (int k = 0; k < 100; k++) {
        int r = random_draw(machine, 6);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 6);
    }
}

// op_random with the store byte at pc: global 0x10 of a version 5 machine.
uint16_t run_random(uint16_t operand) {
    // Needs reset_version_5 first, which places the globals. op_random finds its store byte at pc
    // and steps past it, hence 0x101; pc is set anew on every call, so calls can follow one
    // another.
    machine.operands[0] = operand;
    machine.operand_count = 1;
    machine.pc = 0x100;
    machine.story_memory[0x100] = 0x10;
    op_random(machine);
    EXPECT_EQ(machine.pc, 0x101u);
    return read_global(machine, 0x10);
}

void reset_version_5() {
    reset_machine_state(machine);
    machine.version = 5;
    machine.globals_address = 0x200;
}

TEST(random, instruction_reseeds_with_the_negated_range) {
    struct {
        uint16_t operand;
        uint16_t range;
        bool clock;
    } cases[] = {
        {static_cast<uint16_t>(-5), 5, false},
        {static_cast<uint16_t>(-999), 999, false},
        {static_cast<uint16_t>(-1000), 0, false},
        {0x8000, 0, false},  // -32768 seeds 32768
        {0, 0, true},
    };
    for (const auto& c : cases) {
        reset_version_5();
        // Differs from the expected 0, so that the store is seen to happen.
        write_global(machine, 0x10, 0xFFFF);
        EXPECT_EQ(run_random(c.operand), 0) << c.operand;
        EXPECT_EQ(machine.predictable_range, c.range) << c.operand;
        EXPECT_EQ(machine.clock_seeded, c.clock) << c.operand;
    }
}

TEST(random, instruction_minus_1000_matches_seed_1000) {
    reset_version_5();
    run_random(static_cast<uint16_t>(-1000));
    EXPECT_EQ(machine.arcfour_i, 9);
    EXPECT_EQ(machine.arcfour_j, 64);
    std::vector<uint16_t> got;
    for (uint16_t n : {100, 100, 100, 6}) got.push_back(run_random(n));
    EXPECT_EQ(got, (std::vector<uint16_t>{76, 97, 49, 4}));
}

// -32768 has no positive counterpart in a signed 16-bit number, so the negated operand must be
// taken as unsigned 32768.
TEST(random, instruction_minus_32768_matches_seed_32768) {
    reset_version_5();
    random_seed(machine, 32768);
    std::vector<int> expected = draws({1000, 1000, 1000, 32767});
    reset_version_5();
    run_random(0x8000);
    std::vector<int> got;
    for (uint16_t n : {1000, 1000, 1000, 32767}) got.push_back(run_random(n));
    EXPECT_EQ(got, expected);
}

TEST(random, instruction_draws_up_to_32767) {
    reset_version_5();
    run_random(static_cast<uint16_t>(-20));
    // 32767 is the largest operand that is still positive. With seed 20 the counter is 1, 2 and 3
    // for these draws: 1 % 32767 + 1 is 2, 2 % 1 + 1 is 1, and 3 % 3 + 1 is 1.
    EXPECT_EQ(run_random(32767), 2);
    EXPECT_EQ(run_random(1), 1);
    EXPECT_EQ(run_random(3), 1);  // counter 3 of range 20
}

}  // namespace
