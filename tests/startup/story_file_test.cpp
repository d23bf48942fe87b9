// The story image read into memory once at start-up: what load_story
// gives for each kind of file, and restart, verify and save files reading
// those bytes rather than the file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "persist/persist.h"
#include "persist/save_fixture.h"
#include "startup/startup.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;
using namespace persist_test;

namespace {

// Loads path; the bytes as a vector (empty when nothing was loaded).
story_load load_bytes(const std::string& path, std::vector<uint8_t>* bytes) {
    story* s = nullptr;
    story_load result = ::load_story(path.c_str(), &s);
    bytes->clear();
    if (result == story_load::loaded) {
        EXPECT_NE(s, nullptr);
        if (s) bytes->assign(s->bytes, s->bytes + s->size);
    } else {
        EXPECT_EQ(s, nullptr);
    }
    free_story(s);
    return result;
}

TEST(load_story, each_kind_of_plain_file) {
    std::string dir = make_temp_dir();
    std::vector<uint8_t> image;
    for (uint32_t i = 0; i < 1000; i++) image.push_back(static_cast<uint8_t>(i * 7));
    struct file_case {
        const char* what;
        std::vector<uint8_t> contents;
        story_load result;
    };
    const file_case cases[] = {
        {"a story", image, story_load::loaded},
        {"an empty file", {}, story_load::loaded},
        {"shorter than a header", std::vector<uint8_t>(image.begin(), image.begin() + 10), story_load::loaded},
        {"as large as story memory", std::vector<uint8_t>(memory_size, 0x5A), story_load::loaded},
        {"a byte larger", std::vector<uint8_t>(memory_size + 1, 0x5A), story_load::too_large},
    };
    for (const file_case& c : cases) {
        std::string path = dir + "/story";
        write_file(path, c.contents);
        std::vector<uint8_t> got;
        EXPECT_EQ(load_bytes(path, &got), c.result) << c.what;
        if (c.result == story_load::loaded) {
            EXPECT_TRUE(got == c.contents) << c.what << ": " << got.size() << " bytes";
        }
    }
    std::vector<uint8_t> got;
    EXPECT_EQ(load_bytes(dir + "/missing", &got), story_load::unreadable);
}

// A file whose length cannot be told gives no bytes: start-up then finds
// version 0, as it always has for a story given through a pipe.
TEST(load_story, a_pipe_gives_no_bytes) {
    story_builder b(5);
    b.start();
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    run_result r = run_nurlo({"/dev/stdin"}, std::string(image.begin(), image.end()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\n*** Unsupported Z-machine version: 0\n");
    EXPECT_EQ(r.status, 1);
}

// verify ?good; quit; good: save -> g0; quit. Dynamic memory past the
// globals is 600 bytes of 0x33, so that a save compared with any other
// bytes would be full of differences.
struct verify_save_story {
    std::vector<uint8_t> image;
    uint32_t good;
};

verify_save_story make_verify_save_story() {
    story_builder b(5);
    b.fill(600, 0x33);
    b.start();
    b.op(0xBD).branch("good");
    b.op(0xBA);
    b.label("good");
    b.op(0xB5).store(0x10);
    b.op(0xBA);
    return {b.finish(), b.address("good")};
}

// Once start-up has read the story, the file may change or go: restart,
// verify and a save see the bytes as they were loaded.
TEST(story_image, restart_verify_and_save_read_the_bytes_loaded_once) {
    verify_save_story s = make_verify_save_story();
    std::string saves[2];
    for (int changed = 0; changed < 2; changed++) {
        SCOPED_TRACE(changed ? "file overwritten after loading" : "file left alone");
        load_story(s.image);
        if (changed) write_file(current_story().path, std::vector<uint8_t>(s.image.size(), 0));
        for (uint32_t a = 64; a < machine.ram_size; a++) machine.story_memory[a] ^= 0xFF;
        restart_story(machine);
        EXPECT_TRUE(std::equal(s.image.begin() + 64, s.image.end(), machine.story_memory + 64));
        caught_step();  // verify
        EXPECT_EQ(machine.pc, s.good);
        std::string path = current_story().dir + "/game.sav";
        set_input(path + "\n");
        caught_step();  // save
        EXPECT_EQ(global(0), 1);
        saves[changed] = read_file(path);
    }
    EXPECT_FALSE(saves[0].empty());
    EXPECT_EQ(saves[0], saves[1]);
}

// A file that ends inside dynamic memory: restart reloads only what the
// file has, and the rest keeps what the story wrote; a save file compares
// the rest with 0, as memory first held there.
struct short_story {
    std::vector<uint8_t> image;  // the whole image; the file has `kept` bytes
    uint32_t kept;
};

short_story load_short_story() {
    story_builder b(5);
    b.fill(600, 0x44);
    b.start();
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    uint32_t kept = 544 + 300;  // inside the 600 bytes of fill
    load_story(std::vector<uint8_t>(image.begin(), image.begin() + kept));
    EXPECT_GT(machine.ram_size, kept + 200);
    return {image, kept};
}

TEST(story_image, restart_of_a_short_file_keeps_memory_past_its_end) {
    short_story s = load_short_story();
    uint32_t k = s.kept;
    EXPECT_EQ(machine.story_memory[k - 1], 0x44);
    EXPECT_EQ(machine.story_memory[k], 0);  // never loaded
    machine.story_memory[k - 1] = 0xAA;
    machine.story_memory[k] = 0xBB;
    machine.story_memory[k + 150] = 0xCC;
    restart_story(machine);
    EXPECT_EQ(machine.story_memory[k - 1], 0x44);
    EXPECT_EQ(machine.story_memory[k], 0xBB);
    EXPECT_EQ(machine.story_memory[k + 150], 0xCC);
}

TEST(story_image, save_files_of_a_short_file_compare_past_its_end_with_0) {
    short_story s = load_short_story();
    uint32_t k = s.kept;
    std::string path = current_story().dir + "/game.sav";
    // A game with nothing changed but one byte past the end, saved.
    machine.story_memory[k + 10] = 0x5A;
    set_input(path + "\n");
    {
        stdout_catcher out;
        save_game(machine, 0x10);
    }
    ASSERT_EQ(global(0), 1);
    // After the frame: a run over 56..64, g0's low byte (the 2 a restored
    // game sees), a run over 66 .. k + 9, and the byte at k + 10 XOR 0.
    std::string saved = read_file(path);
    ASSERT_GE(saved.size(), 5u);
    std::string differences = saved.substr(5);
    uint32_t run = k + 10 - 66;
    std::string expected = std::string("\x00\x08\x02\x00", 4) + static_cast<char>(0x80 | ((run - 1) & 0x7F)) +
                           static_cast<char>(((run - 1) >> 7) - 1) + "\x5A";
    EXPECT_EQ(differences, expected);
    // Restored over other bytes: inside the file the file's, past it 0
    // except the saved one.
    machine.story_memory[k - 1] = 0xAA;
    machine.story_memory[k] = 0xBB;
    machine.story_memory[k + 10] = 0;
    machine.settings.restore_file = path.c_str();
    restore_game(machine);
    EXPECT_EQ(machine.story_memory[k - 1], 0x44);
    EXPECT_EQ(machine.story_memory[k], 0);
    EXPECT_EQ(machine.story_memory[k + 10], 0x5A);
}

// A later library loads a story once and runs many machines on it: what
// one machine's game writes never reaches another's restart.
TEST(story_image, machines_share_one_load) {
    verify_save_story s = make_verify_save_story();
    std::string path = make_temp_dir() + "/story";
    write_file(path, s.image);
    story* shared = nullptr;
    ASSERT_EQ(::load_story(path.c_str(), &shared), story_load::loaded);
    machine_state* other = make_machine();
    ASSERT_NE(other, nullptr);
    reset_machine_state(machine);
    for (machine_state* m : {&machine, other}) {
        attach_story(*m, *shared);
        std::memcpy(m->story_memory, shared->bytes, 64);
        set_version_parameters(*m);
        build_handler_table(*m);
        restart_story(*m);
    }
    for (uint32_t a = 64; a < other->ram_size; a++) other->story_memory[a] = 0;
    restart_story(machine);
    EXPECT_TRUE(std::equal(s.image.begin() + 64, s.image.end(), machine.story_memory + 64));
    restart_story(*other);
    EXPECT_TRUE(std::equal(s.image.begin() + 64, s.image.end(), other->story_memory + 64));
    EXPECT_TRUE(std::equal(s.image.begin(), s.image.end(), shared->bytes));
    destroy_machine(other);
    reset_machine_state(machine);
    free_story(shared);
}

}  // namespace
