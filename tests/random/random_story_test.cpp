// The random instruction in built stories: reseeding through negative
// ranges and the draws that follow, checked inside the story and printed.
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

// (operand, result) pairs: negative operands reseed and give 0.
const std::vector<std::pair<int, int>> known_draws = {
    {-5, 0},   {10, 2},  {10, 3},  {10, 4}, {10, 5}, {10, 1}, {10, 2}, {3, 3}, {3, 1}, {3, 2},
    {-1, 0},   {7, 1},   {32767, 1},
    {-1000, 0}, {100, 76}, {100, 97}, {100, 49}, {6, 4},
    {-1000, 0}, {100, 76},  // the same seed repeats the sequence
    {-999, 0},  {1000, 2}, {1000, 3},
};

uint16_t word_of(int value) { return static_cast<uint16_t>(value); }

// Each result is compared in the story; a mismatch runs into an invalid
// instruction, so the run fails with the address of the draw.
TEST(random_story, draws_match_in_every_version) {
    for (int version : {1, 3, 4, 5, 8}) {
        story_builder b(version);
        b.start();
        for (auto [operand, result] : known_draws) {
            b.op(0xE7, {large(word_of(operand))}).store(0);
            b.op(0xC1, {sp(), large(word_of(result))}).branch("wrong", false, true);
        }
        b.op(0xBA);
        b.label("wrong");
        b.op(0x00);
        run_result r = run_story(b.finish());
        EXPECT_EQ(r.status, 0) << "version " << version << ": " << r.err;
        EXPECT_EQ(r.err, "") << "version " << version;
    }
}

TEST(random_story, printed_draws) {
    story_builder b(5);
    b.start();
    std::string expected;
    for (auto [operand, result] : known_draws) {
        b.op(0xE7, {large(word_of(operand))}).store(0x10);
        if (operand > 0) {
            b.op(0xE6, {var(0x10)});
            b.op(0xBB);
            expected += std::to_string(result) + "\r\n";  // new_line carries byte 13, then the newline
        }
    }
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), expected);
    EXPECT_EQ(r.status, 0);
}

// random 0 returns to clock mode: the draws are in range and the run ends
// normally (their values change from second to second).
TEST(random_story, clock_mode_draws_stay_in_range) {
    story_builder b(5);
    b.start();
    b.op(0xE7, {small(0)}).store(0);
    b.op(0xC1, {sp(), small(0)}).branch("wrong", false, true);
    for (int k = 0; k < 50; k++) {
        b.op(0xE7, {small(6)}).store(0x10);
        b.op(0xC2, {var(0x10), small(1)}).branch("wrong", true, true);  // jl g0 1
        b.op(0xC3, {var(0x10), small(6)}).branch("wrong", true, true);  // jg g0 6
    }
    b.op(0xBA);
    b.label("wrong");
    b.op(0x00);
    run_result r = run_story(b.finish());
    EXPECT_EQ(r.status, 0) << r.err;
}

// NURLO_SEED seeds the generator at start-up, before the first
// instruction, as the meta-command r would; a bad value stops start-up.
TEST(random_story, nurlo_seed_makes_the_first_draws_repeat) {
    struct seed_case {
        const char* value;
        std::string out;  // the four draws, or nothing after a refusal
        std::string err;
    };
    const std::string seeded = "76\r\n97\r\n49\r\n4\r\n";
    const seed_case cases[] = {
        {"1000", seeded, ""},
        {"0x3e8", seeded, ""},
        {"01750", seeded, ""},
        {"5", "2\r\n3\r\n4\r\n5\r\n", ""},  // the predictable mode
        {"", "", "\n*** Invalid NURLO_SEED: \n"},
        {"abc", "", "\n*** Invalid NURLO_SEED: abc\n"},
        {"12x", "", "\n*** Invalid NURLO_SEED: 12x\n"},
        {"0x", "", "\n*** Invalid NURLO_SEED: 0x\n"},
        {" 5", "", "\n*** Invalid NURLO_SEED:  5\n"},
        {"-1", "", "\n*** Invalid NURLO_SEED: -1\n"},
        {"65536", "", "\n*** Invalid NURLO_SEED: 65536\n"},
        {"99999999999999999999", "", "\n*** Invalid NURLO_SEED: 99999999999999999999\n"},
    };
    story_builder b(5);
    b.start();
    for (int range : {100, 100, 100, 6}) {
        b.op(0xE7, {small(static_cast<uint8_t>(range))}).store(0x10);
        b.op(0xE6, {var(0x10)});
        b.op(0xBB);
    }
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    for (const seed_case& c : cases) {
        setenv("NURLO_SEED", c.value, 1);
        run_result r = run_story(image);
        unsetenv("NURLO_SEED");
        EXPECT_EQ(story_text(r), c.out) << c.value;
        EXPECT_EQ(r.err, c.err) << c.value;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.value;
    }
}

}  // namespace
