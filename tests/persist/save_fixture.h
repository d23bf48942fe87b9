// In-process fixtures for the save, restore and undo tests: a builder story
// loaded into the one machine as start-up would, instructions run one at a
// time, the prompts answered from a string and their output caught.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

namespace persist_test {

// The story file and its folder stay for the rest of the test.
struct loaded_story {
    std::string dir;
    std::string path;
};

inline loaded_story& current_story() {
    static loaded_story story;
    return story;
}

// Resets the machine and loads the image as start-up does, without the
// interpreter's header fields (so the header matches the file).
inline void load_story(const std::vector<uint8_t>& image) {
    loaded_story& s = current_story();
    if (machine.in && machine.in != stdin) std::fclose(machine.in);  // a set_input of the last test
    reset_machine_state(machine);
    s.dir = nurlo_test::make_temp_dir();
    s.path = s.dir + "/story";
    nurlo_test::write_file(s.path, image);
    machine.settings.story_path = s.path.c_str();
    ASSERT_EQ(::load_story(s.path.c_str(), &machine.owned_story), story_load::loaded);
    attach_story(machine, *machine.owned_story);
    std::memcpy(machine.story_memory, image.data(), image.size() < 64 ? image.size() : 64);
    set_version_parameters(machine);
    build_handler_table(machine);
    restart_story(machine);
}

// Runs instructions until pc reaches the address (at least one runs).
inline void run_to(uint32_t address, int limit = 100000) {
    for (int i = 0; i < limit; i++) {
        execute_instruction(machine);
        if (machine.pc == address) return;
    }
    FAIL() << "pc never reached " << address;
}

inline void step(int count = 1) {
    for (int i = 0; i < count; i++) execute_instruction(machine);
}

// The machine's input for the prompts: the given text, then end of input.
inline void set_input(const std::string& text) {
    std::string path = current_story().dir + "/stdin";
    nurlo_test::write_file(path, text);
    if (machine.in && machine.in != stdin) std::fclose(machine.in);
    machine.in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(machine.in, nullptr);
}

// Catches what the machine writes to its output until text() is called.
class stdout_catcher {
public:
    stdout_catcher() {
        path_ = nurlo_test::make_temp_dir() + "/stdout";
        kept_ = machine.out;
        machine.out = std::fopen(path_.c_str(), "wb");
    }
    ~stdout_catcher() { text(); }
    std::string text() {
        if (kept_) {
            std::fclose(machine.out);
            machine.out = kept_;
            kept_ = nullptr;
            caught_ = nurlo_test::read_file(path_);
        }
        return caught_;
    }

private:
    std::string path_;
    std::string caught_;
    FILE* kept_ = nullptr;
};

// Runs instructions, or runs to an address, with standard output caught
// only meanwhile (so test failures still show); returns what they wrote.
inline std::string caught_step(int count = 1) {
    stdout_catcher out;
    step(count);
    return out.text();
}

inline std::string caught_run_to(uint32_t address) {
    stdout_catcher out;
    run_to(address);
    return out.text();
}

// Global n (variable 16 + n).
inline uint16_t global(int n) { return read_global(machine, 16 + n); }

// The state a restore or undo may replace, to show that it did not.
struct machine_snapshot {
    uint32_t pc;
    int frame_index;
    int stack_pointer;
    std::vector<uint8_t> frames;
    std::vector<uint16_t> stack;
    std::vector<uint8_t> memory;  // all of story memory

    static machine_snapshot take() {
        machine_snapshot s;
        s.pc = machine.pc;
        s.frame_index = machine.frame_index;
        s.stack_pointer = machine.stack_pointer;
        const uint8_t* f = reinterpret_cast<const uint8_t*>(machine.frames);
        s.frames.assign(f, f + sizeof machine.frames);
        s.stack.assign(machine.value_stack, machine.value_stack + stack_words);
        s.memory.assign(machine.story_memory, machine.story_memory + memory_size);
        return s;
    }
    bool operator==(const machine_snapshot&) const = default;
};

inline std::vector<uint8_t> file_bytes(const std::string& path) {
    std::string text = nurlo_test::read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace persist_test
