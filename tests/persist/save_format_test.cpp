// Save files byte for byte: frame records, stack words, the memory
// difference stream and its run coding; round trips through restore in the
// branch and store forms; the prompt and its answers; option -r.
#include <unistd.h>

#include "persist/save_fixture.h"
#include "persist/persist.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;
using namespace persist_test;

namespace {

std::string save_path() { return current_story().dir + "/game.sav"; }

// A version 5 story whose dynamic memory runs from 64 to 64 + 480 + extra,
// all zero after the globals, that saves with its result on the stack.
std::vector<uint8_t> stack_save_story(uint32_t extra, uint32_t* after_save) {
    story_builder b(5);
    b.fill(extra);
    b.start();
    b.op(0xB5).store(0);
    b.label("after");
    b.op(0xB6).store(0);  // restore -> sp
    b.label("after_restore");
    std::vector<uint8_t> image = b.finish();
    *after_save = b.address("after");
    return image;
}

// The header a version 5 save at frame 0 with one stack word (the pushed
// result 2) begins with.
std::vector<uint8_t> one_word_header(uint32_t pc) {
    return {1, 0x00, static_cast<uint8_t>(0x80 | 0x40 | (pc >> 16)), static_cast<uint8_t>(pc >> 8),
            static_cast<uint8_t>(pc), 0x00, 0x02};
}

TEST(save_format, frame_records_and_stack_words) {
    // Frame 0 holds one word and calls f, which discards its result; f has
    // two locals, pushes one word and saves with the result on the stack.
    story_builder b(5);
    b.start();
    b.op(0xE8, {large(0x1234)});            // push
    b.op(0xF9, {routine("f"), small(7)});   // call_vn f 7
    b.label("back");
    b.op(0xB0);
    b.routine("f", 2);
    b.op(0xE8, {large(0xBEEF)});
    b.op(0xB5).store(0);
    b.label("after");
    std::vector<uint8_t> image = b.finish();
    load_story(image);
    set_input(save_path() + "\n");
    EXPECT_EQ(caught_run_to(b.address("after")), "\n*** Save? ");
    uint32_t back = b.address("back"), after = b.address("after");
    std::vector<uint8_t> expected = {
        2,
        // frame 0: 1 word, its store_flag clear (nothing receives it)
        0x00, static_cast<uint8_t>(0x80 | 0x40 | (back >> 16)), static_cast<uint8_t>(back >> 8),
        static_cast<uint8_t>(back),
        // frame 1: 2 locals, 0xBEEF and the result 2, discarded by call_vn
        0x02, static_cast<uint8_t>(0x40 | (after >> 16)), static_cast<uint8_t>(after >> 8),
        static_cast<uint8_t>(after),
        0x12, 0x34, 0x00, 0x07, 0x00, 0x00, 0xBE, 0xEF, 0x00, 0x02};
    EXPECT_EQ(file_bytes(save_path()), expected);
    // The running game goes on with exactly one new word: 1.
    EXPECT_EQ(machine.stack_pointer, 5);
    EXPECT_EQ(machine.value_stack[4], 1);
}

TEST(save_format, store_flag_set_when_the_caller_keeps_the_result) {
    story_builder b(5);
    b.start();
    b.op(0xE0, {routine("f")}).store(0x20);  // call_vs f -> g16
    b.label("back");
    b.op(0xB0);
    b.routine("f", 0);
    b.op(0xB5).store(0x10);
    b.label("after");
    load_story(b.finish());
    set_input(save_path() + "\n");
    caught_run_to(b.address("after"));
    std::vector<uint8_t> bytes = file_bytes(save_path());
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[6] & 0x40, 0);  // frame 1: bit 6 clear, the caller stores
    EXPECT_EQ(global(0), 1);
    // g0 is at address 64: it holds 2 in the file, 0 in the story file.
    std::vector<uint8_t> tail(bytes.begin() + 9, bytes.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x08, 0x02}));
}

// Unchanged bytes from 56 on, then one changed byte (XOR 0x5A).
TEST(save_format, run_coding_table) {
    struct run_case {
        uint32_t unchanged;
        std::vector<uint8_t> coded;
    };
    const run_case cases[] = {
        {0, {}},
        {1, {0x00, 0x00}},
        {127, {0x00, 0x7E}},
        {128, {0x00, 0x7F}},
        {129, {0x00, 0x80, 0x00}},
        {256, {0x00, 0xFF, 0x00}},
        {257, {0x00, 0x80, 0x01}},
        {16383, {0x00, 0xFE, 0x7E}},
        {16384, {0x00, 0xFE, 0x7E, 0x00, 0x00}},
        {16383 + 16384, {0x00, 0xFE, 0x7E, 0x00, 0xFE, 0x7E, 0x00, 0x00}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.unchanged);
        uint32_t after = 0;
        load_story(stack_save_story(33000, &after));
        uint32_t changed = 56 + c.unchanged;
        machine.story_memory[changed] ^= 0x5A;
        std::vector<uint8_t> before(machine.story_memory, machine.story_memory + machine.ram_size);
        set_input(save_path() + "\n" + save_path() + "\n");
        caught_run_to(after);
        std::vector<uint8_t> expected = one_word_header(after);
        expected.insert(expected.end(), c.coded.begin(), c.coded.end());
        expected.push_back(0x5A);
        EXPECT_EQ(file_bytes(save_path()), expected);
        // The file restores the changed byte and nothing else.
        machine.story_memory[changed] ^= 0x5A;
        machine.story_memory[changed + 1] = 0x77;
        machine.story_memory[60] = 0x11;
        caught_step();
        EXPECT_EQ(machine.pc, after);
        std::vector<uint8_t> restored(machine.story_memory, machine.story_memory + machine.ram_size);
        EXPECT_TRUE(restored == before);
    }
}

TEST(save_format, no_changed_byte_gives_frames_and_stack_only) {
    uint32_t after = 0;
    load_story(stack_save_story(100, &after));
    set_input(save_path() + "\n" + save_path() + "\n");
    caught_run_to(after);
    EXPECT_EQ(file_bytes(save_path()), one_word_header(after));
    // Restoring it loads the story file's bytes into 56 .. ram_size - 1.
    for (uint32_t a = 56; a < machine.ram_size; a++) machine.story_memory[a] = static_cast<uint8_t>(a * 7 + 1);
    machine.story_memory[10] = 0xAB;  // below 56: the interpreter's, kept
    caught_step();
    std::vector<uint8_t> image = file_bytes(current_story().path);
    EXPECT_EQ(machine.story_memory[10], 0xAB);
    for (uint32_t a = 56; a < machine.ram_size; a++) ASSERT_EQ(machine.story_memory[a], image[a]) << a;
    EXPECT_EQ(machine.stack_pointer, 1);
    EXPECT_EQ(machine.value_stack[0], 2);
}

TEST(save_format, last_byte_of_dynamic_memory_is_a_literal) {
    uint32_t after = 0;
    load_story(stack_save_story(10, &after));
    uint32_t last = machine.ram_size - 1;
    machine.story_memory[last] = 0xC3;  // the file has 0 there
    set_input(save_path() + "\n");
    caught_run_to(after);
    std::vector<uint8_t> bytes = file_bytes(save_path());
    uint32_t n = last - 56;  // unchanged bytes before it
    std::vector<uint8_t> expected = one_word_header(after);
    expected.push_back(0x00);
    expected.push_back(static_cast<uint8_t>(0x80 | ((n - 1) & 0x7F)));
    expected.push_back(static_cast<uint8_t>(((n - 1) >> 7) - 1));
    expected.push_back(0xC3);
    EXPECT_EQ(bytes, expected);
}

// A story that saves, changes a global and restores, in the form of its
// version: a branch in versions 1-3, a store into g0 from 4 on.
struct round_trip_story {
    std::vector<uint8_t> image;
    uint32_t resumed;  // where the saved game goes on: the branch target or behind the save
    uint32_t restore_at;
    uint32_t after_restore;
};

round_trip_story make_round_trip(int version, bool extended) {
    story_builder b(version);
    b.start();
    b.op(0xCD, {small(0x11), small(5)});  // store g1 5
    if (version <= 3 && !extended) {
        b.op(0xB5).branch("saved", true, true);
        b.op(0xCD, {small(0x12), small(77)});  // g2: the save failed
        b.label("saved");
    } else {
        b.op(extended ? 0x00 : 0xB5).store(0x10);
        b.label("saved");
    }
    b.op(0xCD, {small(0x11), small(99)});  // change the world
    b.label("restore");
    if (version <= 3 && !extended) {
        b.op(0xB6).branch("never", true, true);
    } else {
        b.op(extended ? 0x01 : 0xB6).store(0x13);
    }
    b.label("after_restore");
    b.op(0xB0);
    b.label("never");
    b.op(0xB0);
    round_trip_story s;
    s.image = b.finish();
    s.resumed = b.address("saved");
    s.restore_at = b.address("restore");
    s.after_restore = b.address("after_restore");
    return s;
}

TEST(save_round_trip, each_version_and_form) {
    struct form_case {
        int version;
        bool extended;
    };
    const form_case cases[] = {{3, false}, {3, true}, {5, false}, {5, true}, {8, false}, {8, true}, {10, false}};
    for (const form_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.extended ? " EXT" : ""));
        round_trip_story s = make_round_trip(c.version, c.extended);
        load_story(s.image);
        bool as_branch = c.version <= 3 && !c.extended;
        set_input(save_path() + "\n" + save_path() + "\n");
        EXPECT_EQ(caught_run_to(s.resumed), "\n*** Save? ");
        EXPECT_EQ(global(2), 0);  // the branch was taken
        if (!as_branch) { EXPECT_EQ(global(0), 1); }
        run_to(s.restore_at);
        EXPECT_EQ(global(1), 99);
        EXPECT_EQ(caught_step(), "\n*** Restore? ");
        EXPECT_EQ(machine.pc, s.resumed);
        EXPECT_EQ(global(1), 5);
        if (!as_branch) { EXPECT_EQ(global(0), 2); }
        EXPECT_EQ(global(3), 0);  // the restore's own result is overwritten
        EXPECT_EQ(machine.frame_index, 0);
        EXPECT_EQ(machine.stack_pointer, 0);
    }
}

TEST(save_round_trip, restore_that_fails_gives_the_failure_result) {
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        round_trip_story s = make_round_trip(version, false);
        load_story(s.image);
        set_input(current_story().dir + "/missing.sav\n");
        machine.pc = s.restore_at;
        EXPECT_EQ(caught_step(), "\n*** Restore? ");
        EXPECT_EQ(machine.pc, s.after_restore);  // the branch is not taken
        if (version > 3) { EXPECT_EQ(global(3), 0); }
    }
}

TEST(save_round_trip, option_r_restores_first_without_a_prompt) {
    round_trip_story s = make_round_trip(5, false);
    load_story(s.image);
    set_input(save_path() + "\n");
    caught_run_to(s.resumed);
    std::string saved = save_path();
    machine.settings.restore_file = saved.c_str();
    machine.input_replay = 1;  // the waiting file is still used
    run_to(s.restore_at);
    set_input("");
    EXPECT_EQ(caught_step(), "");
    EXPECT_EQ(machine.pc, s.resumed);
    EXPECT_EQ(global(0), 2);
    EXPECT_EQ(global(1), 5);
    EXPECT_EQ(machine.settings.restore_file, nullptr);
    // The next restore prompts: with replay on it does nothing at all.
    run_to(s.restore_at);
    EXPECT_EQ(caught_step(), "");
    EXPECT_EQ(machine.pc, s.after_restore);
    machine.input_replay = 0;
    machine.pc = s.restore_at;
    EXPECT_EQ(caught_step(), "\n*** Restore? ");
}

TEST(save_round_trip, option_r_naming_a_missing_file_is_used_up) {
    round_trip_story s = make_round_trip(5, false);
    load_story(s.image);
    std::string missing = current_story().dir + "/none.sav";
    machine.settings.restore_file = missing.c_str();
    machine.pc = s.restore_at;
    set_input("");
    EXPECT_EQ(caught_step(), "");
    EXPECT_EQ(machine.pc, s.after_restore);
    EXPECT_EQ(machine.settings.restore_file, nullptr);
}

// A version 5 story: save -> g0, then stop.
struct answer_story {
    uint32_t after;
};

answer_story load_answer_story(int version = 5) {
    story_builder b(version);
    b.start();
    if (version <= 3) {
        b.op(0xB5).branch("yes", true, true);
        b.op(0xB0);
        b.label("yes");
    } else {
        b.op(0xB5).store(0x10);
    }
    b.label("after");
    b.op(0xB0);
    load_story(b.finish());
    machine.cursor_column = 33;
    return {b.address("after")};
}

TEST(save_answers, results_of_each_answer) {
    struct answer_case {
        std::string answer;
        uint16_t result;
        bool writes;
    };
    const answer_case cases[] = {
        {"", 0, false},     {"*", 0, false},       {"*2", 2, false},  {"*0x10", 16, false},
        {"*010", 8, false}, {"*-1", 0xFFFF, false}, {"*70000", 4464, false},
        {"*junk", 0, false}, {"@game", 1, true},    {"@game\r", 1, true},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.answer);
        load_answer_story();
        std::string answer = c.answer;
        if (answer[0] == '@') answer = save_path() + answer.substr(5);
        set_input(answer + "\n");
        EXPECT_EQ(caught_step(), "\n*** Save? ");
        EXPECT_EQ(global(0), c.result);
        EXPECT_EQ(machine.cursor_column, 0);
        EXPECT_EQ(file_exists(save_path()), c.writes);
    }
}

TEST(save_answers, end_of_input_cancels) {
    load_answer_story();
    set_input("");
    EXPECT_EQ(caught_step(), "\n*** Save? ");
    EXPECT_EQ(global(0), 0);
}

TEST(save_answers, star_in_version_3_takes_the_branch) {
    answer_story s = load_answer_story(3);
    set_input("*\n");
    caught_step();
    EXPECT_EQ(machine.pc, s.after);
}

TEST(save_answers, replay_fails_without_a_prompt) {
    load_answer_story();
    machine.input_replay = 1;
    set_input(save_path() + "\n");
    EXPECT_EQ(caught_step(), "");
    EXPECT_EQ(global(0), 0);
    EXPECT_FALSE(file_exists(save_path()));
}

TEST(save_answers, full_stop_names_the_story_file_and_longer_answers_are_names) {
    load_answer_story();
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(current_story().dir.c_str()), 0);
    set_input(".\n");
    caught_step();
    EXPECT_EQ(global(0), 1);
    EXPECT_TRUE(file_exists(current_story().path + ".sav"));
    machine.pc = machine.initial_pc;
    set_input(".x\n");
    caught_step();
    EXPECT_TRUE(file_exists(current_story().dir + "/.x"));
    ASSERT_EQ(chdir(here), 0);
}

TEST(save_answers, long_answer_is_cut_and_the_rest_of_its_line_dropped) {
    load_answer_story();
    // 1023 characters that name dir/keep, then more on the same line.
    std::string name = current_story().dir + "/";
    name.append(1023 - 4 - name.size(), '/');
    name += "keep";
    ASSERT_EQ(name.size(), 1023u);
    set_input(name + "EXTRA-DROPPED\n*7\n");
    caught_step();
    EXPECT_EQ(global(0), 1);
    EXPECT_TRUE(file_exists(current_story().dir + "/keep"));
    // The next prompt reads the next line.
    machine.pc = machine.initial_pc;
    caught_step();
    EXPECT_EQ(global(0), 7);
}

}  // namespace
