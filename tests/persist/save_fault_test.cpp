// Saves that fail must say so and leave an earlier file whole; damaged
// save files must leave the running game as it was; games beyond what the
// format can hold are refused rather than written wrongly.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "persist/save_fixture.h"
#include "persist/persist.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;
using namespace persist_test;

namespace {

std::string save_path() { return current_story().dir + "/game.sav"; }

// Version 5: changes `changed` bytes after the globals, then save -> g0.
struct big_save_story {
    uint32_t save_at;
    uint32_t after;
};

big_save_story load_big_save_story(uint32_t changed) {
    story_builder b(5);
    b.fill(changed);
    b.start();
    b.label("save");
    b.op(0xB5).store(0x10);
    b.label("after");
    b.op(0xB0);
    load_story(b.finish());
    for (uint32_t i = 0; i < changed; i++) machine.story_memory[544 + i] = 0xA5;
    return {b.address("save"), b.address("after")};
}

// Keeps files larger than `limit` bytes from being written while it lives.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_;
    void (*old_handler_)(int);
};

TEST(save_write_failure, is_reported_and_keeps_the_earlier_file) {
    big_save_story s = load_big_save_story(6000);
    write_file(save_path(), std::string("EARLIER"));
    set_input(save_path() + "\n" + save_path() + "\n");
    {
        file_size_limit limit(1000);
        caught_step();
    }
    EXPECT_EQ(global(0), 0);
    EXPECT_EQ(machine.pc, s.after);
    EXPECT_EQ(machine.stack_pointer, 0);
    EXPECT_EQ(read_file(save_path()), "EARLIER");
    EXPECT_FALSE(file_exists(save_path() + ".tmp"));
    // Without the limit the same save replaces it.
    machine.pc = s.save_at;
    caught_step();
    EXPECT_EQ(global(0), 1);
    EXPECT_GT(read_file(save_path()).size(), 6000u);
    EXPECT_FALSE(file_exists(save_path() + ".tmp"));
}

TEST(save_write_failure, target_that_cannot_be_replaced_fails) {
    big_save_story s = load_big_save_story(10);
    std::string folder = current_story().dir + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    set_input(folder + "\n" + current_story().dir + "/no/such/dir/game.sav\n");
    caught_step();
    EXPECT_EQ(global(0), 0);
    EXPECT_TRUE(file_exists(folder));
    EXPECT_FALSE(file_exists(folder + ".tmp"));
    machine.pc = s.save_at;
    caught_step();
    EXPECT_EQ(global(0), 0);
}

// In version 3 the success branch is taken before the file is written; a
// branch that returns from the routine must be undone when the write fails.
TEST(save_write_failure, version_3_branch_that_returned_is_undone) {
    story_builder b(3);
    b.fill(6000, 0);
    b.start();
    b.op(0xE0, {routine("f")}).store(0x15);  // call f -> g5
    b.label("back");
    b.op(0xB0);
    b.routine("f", 1, {0x4444});
    b.label("save");
    b.op(0xB5).branch_return(true);  // save ?rtrue
    b.label("failed");
    b.op(0xB0);
    load_story(b.finish());
    for (uint32_t i = 0; i < 6000; i++) machine.story_memory[544 + i] = 0x3C;
    write_global(machine, 0x15, 0x5555);
    run_to(b.address("save"));
    write_file(save_path(), std::string("EARLIER"));
    set_input(save_path() + "\n" + save_path() + "\n");
    {
        file_size_limit limit(1000);
        caught_step();
    }
    EXPECT_EQ(machine.pc, b.address("failed"));
    EXPECT_EQ(machine.frame_index, 1);
    EXPECT_EQ(machine.stack_pointer, 1);
    EXPECT_EQ(machine.value_stack[0], 0x4444);
    EXPECT_EQ(global(5), 0x5555);
    EXPECT_EQ(read_file(save_path()), "EARLIER");
    // Saved for real, the routine returns true into g5.
    machine.pc = b.address("save");
    caught_step();
    EXPECT_EQ(machine.pc, b.address("back"));
    EXPECT_EQ(global(5), 1);
    EXPECT_EQ(machine.frame_index, 0);
}

TEST(save_limits, more_frames_or_words_than_the_format_holds_fail) {
    struct limit_case {
        const char* what;
        int frame_index;
        int words_in_frame_0;
        bool saves;
    };
    const limit_case cases[] = {
        {"255 frames", 254, 0, true},
        {"256 frames", 255, 0, false},
        {"511 words in one frame", 0, 511, true},
        {"512 words in one frame", 0, 512, false},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        big_save_story s = load_big_save_story(0);
        write_file(save_path(), std::string("EARLIER"));
        machine.frame_index = c.frame_index;
        for (int i = 1; i <= c.frame_index; i++) {
            machine.frames[i].stack_base = static_cast<uint16_t>(c.words_in_frame_0);
            machine.frames[i - 1].resume_pc = s.after;
        }
        machine.stack_pointer = c.words_in_frame_0;
        for (int i = 0; i < c.words_in_frame_0; i++) machine.value_stack[i] = static_cast<uint16_t>(i);
        set_input(save_path() + "\n" + save_path() + "\n");
        caught_step();
        EXPECT_EQ(global(0), c.saves ? 1 : 0);
        if (!c.saves) {
            EXPECT_EQ(read_file(save_path()), "EARLIER");
            continue;
        }
        // What was saved comes back whole.
        machine_snapshot saved = machine_snapshot::take();
        machine.frame_index = 0;
        machine.stack_pointer = 0;
        std::string path = save_path();
        machine.settings.restore_file = path.c_str();
        machine.pc = s.after;
        restore_game(machine);
        EXPECT_EQ(machine.frame_index, c.frame_index);
        EXPECT_EQ(machine.stack_pointer, c.words_in_frame_0);
        EXPECT_EQ(machine.pc, s.after);
        EXPECT_TRUE(std::equal(saved.stack.begin(), saved.stack.begin() + c.words_in_frame_0, machine.value_stack));
    }
}

// Damaged files, given through -r so that no prompt is involved.
TEST(restore_damaged_file, changes_nothing) {
    auto record = [](uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) { return std::string{char(b0), char(b1), char(b2), char(b3)}; };
    std::string frame_zero = record(0, 0x40, 0x00, 0x40);      // no words, pc 0x40
    std::string stack_501 = record(0xFA, 0xC0, 0x00, 0x40);     // 501 words
    struct damaged_case {
        const char* what;
        std::string bytes;
    };
    const damaged_case cases[] = {
        {"empty", ""},
        {"frame count 0", std::string(1, '\0') + frame_zero},
        {"ends inside the frame records", std::string(1, '\2') + frame_zero + std::string("\x00\x40", 2)},
        {"ends inside the stack words", std::string(1, '\1') + record(0, 0xC0, 0, 0x40) + "\x12"},
        {"more than 1024 stack words", std::string(1, '\3') + stack_501 + stack_501 + stack_501 +
                                           std::string(2 * 1503, '\x11')},
        {"pc outside story memory", std::string(1, '\1') + record(0, 0x7F, 0xFF, 0xFF)},
        {"an outer frame outside story memory", std::string(1, '\2') + record(0, 0x60, 0, 0) + frame_zero},
    };
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.what);
        big_save_story s = load_big_save_story(20);
        machine.value_stack[0] = 0x1111;
        machine.stack_pointer = 1;
        machine.frames[0].resume_pc = 0x1234;
        write_file(save_path(), c.bytes);
        std::string path = save_path();
        machine.settings.restore_file = path.c_str();
        machine_snapshot before = machine_snapshot::take();
        restore_game(machine);
        EXPECT_TRUE(machine_snapshot::take() == before);
        EXPECT_EQ(machine.settings.restore_file, nullptr);
        (void)s;
    }
}

TEST(restore_damaged_file, run_past_dynamic_memory_is_cut_there) {
    big_save_story s = load_big_save_story(0);
    uint32_t ram = machine.ram_size;
    // Static memory that differs from the file must not be touched.
    machine.story_memory[ram] = 0xEE;
    machine.story_memory[ram + 300] = 0xEF;
    machine.story_memory[100] = 0x99;
    std::string frame = {0, 0x40, 0, 0x40};  // no words, pc 0x40
    // A run of 32896 addresses from 56, then a literal: both reach past ram_size.
    std::string bytes = std::string(1, '\1') + frame + std::string("\x00\xFF\xFF\x01", 4);
    write_file(save_path(), bytes);
    std::string path = save_path();
    machine.settings.restore_file = path.c_str();
    restore_game(machine);
    EXPECT_EQ(machine.pc, 0x40u);
    EXPECT_EQ(machine.story_memory[100], 0);  // inside: the story file's byte
    EXPECT_EQ(machine.story_memory[ram], 0xEE);
    EXPECT_EQ(machine.story_memory[ram + 300], 0xEF);
    (void)s;
}

TEST(restore_damaged_file, run_count_cut_short_fills_from_the_story_file) {
    big_save_story s = load_big_save_story(0);
    machine.story_memory[80] = 0x42;
    machine.story_memory[300] = 0x43;
    std::string frame = {0, 0x40, 0, 0x40};  // no words, pc 0x40
    // A literal at 56 (XOR 1), then a zero byte whose count is missing.
    write_file(save_path(), std::string(1, '\1') + frame + std::string("\x01\x00", 2));
    std::string path = save_path();
    machine.settings.restore_file = path.c_str();
    restore_game(machine);
    std::vector<uint8_t> image = file_bytes(current_story().path);
    EXPECT_EQ(machine.story_memory[56], image[56] ^ 1);
    EXPECT_EQ(machine.story_memory[80], 0);
    EXPECT_EQ(machine.story_memory[300], 0);
    (void)s;
}

}  // namespace
