// The interpreter's header fields, per version and option, and the scan of
// the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo_test;

namespace {

struct header_case {
    int version;
    const char* options;  // flag letters given
    bool aux;             // an auxiliary file is open
    uint8_t loaded[4];    // loaded bytes 1, 2, 0x11 and 3
    std::map<int, int> expected;
};

void load_and_write(const header_case& c) {
    reset_machine_state(machine);
    uint8_t* h = machine.story_memory;
    h[0] = static_cast<uint8_t>(c.version);
    h[1] = c.loaded[0];
    h[2] = c.loaded[1];
    h[0x11] = c.loaded[2];
    h[3] = c.loaded[3];
    static char word[] = "-x";
    for (const char* p = c.options; *p; p++) machine.option_values[static_cast<unsigned char>(*p)] = word;
    machine.aux_file = c.aux ? stdin : nullptr;  // only its presence matters here
    set_version_parameters(machine);
    write_interpreter_header(machine);
    machine.aux_file = nullptr;
}

TEST(header, interpreter_fields_per_version_and_option) {
    const header_case cases[] = {
        {1, "", false, {0xFF, 0x00, 0xFF, 0x00}, {{1, 0x10}, {2, 8}, {3, 2}, {0x11, 0x53}, {0x1E, 0}, {0x20, 0}}},
        {2, "", false, {0x00, 0x00, 0x00, 0x00}, {{1, 0x10}}},
        {3, "", false, {0xFF, 0x00, 0xFF, 0x00}, {{1, 0x9F}, {0x11, 0x53}, {0x20, 0}}},
        {3, "t", false, {0x00, 0x00, 0x00, 0x00}, {{1, 0x18}}},
        {3, "t", false, {0x67, 0x00, 0x00, 0x00}, {{1, 0x1F}}},
        {4, "", false, {0xFF, 0x00, 0xFF, 0x00}, {{1, 0x00}, {0x1E, 1}, {0x20, 25}, {0x21, 80}, {0x23, 0}}},
        {4, "t", false, {0xFF, 0x00, 0x00, 0x00}, {{0x1E, 11}}},
        {5, "", false, {0xFF, 0x00, 0xFF, 0x00},
         {{1, 0x10}, {0x1E, 1}, {0x20, 25}, {0x21, 80}, {0x22, 0}, {0x23, 80}, {0x24, 0}, {0x25, 25},
          {0x26, 1}, {0x27, 1}, {0x2C, 2}, {0x2D, 9}, {0x1F, 0}, {0x10, 0}}},
        {8, "t", false, {0x00, 0x00, 0x00, 0x00}, {{1, 0x10}, {0x1E, 11}, {0x25, 25}}},
        {10, "", false, {0x00, 0x00, 0x00, 0x00}, {{1, 0x10}, {0x2D, 9}}},
        {5, "", true, {0x00, 0x7F, 0x00, 0x99}, {{2, 10}, {3, 2}}},
        {5, "", false, {0x00, 0x80, 0x00, 0x99}, {{2, 0x80}, {3, 0x99}}},
        {3, "", true, {0x00, 0xC5, 0x00, 0x07}, {{2, 0xC5}, {3, 0x07}}},
    };
    for (const header_case& c : cases) {
        load_and_write(c);
        for (auto [offset, value] : c.expected) {
            EXPECT_EQ(machine.story_memory[offset], value)
                << "version " << c.version << " options '" << c.options << "' byte 0x" << std::hex << offset;
        }
    }
}

TEST(header, option_u_clears_the_undo_bit_and_t_v_u_apply_at_run_time) {
    // Byte 0x11 is read back through loadb and printed.
    story_builder b(5);
    b.set_header_byte(0x11, 0xFF);
    b.start();
    b.op(0xD0, {small(0), small(0x11)}).store(0x10);
    b.op(0xE6, {var(0x10)});
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    EXPECT_EQ(story_text(run_story(image)), "83");         // 0x53
    EXPECT_EQ(story_text(run_story(image, {"-u"})), "67");  // 0x43
}

TEST(command_line, scan_rules) {
    struct scan_case {
        std::vector<std::string> words;
        std::map<char, std::string> values;
        std::string story;
    };
    const scan_case cases[] = {
        {{"-sb", "name", "story"}, {{'s', "name"}}, "story"},
        {{"-bs", "story"}, {{'b', "-bs"}, {'s', "-bs"}}, "story"},
        {{"story", "-s", "one", "-s", "two"}, {{'s', "two"}}, "story"},
        {{"-", "", "story", "-d"}, {{'d', "-d"}}, "story"},
        {{"story", "-o"}, {}, "story"},
        {{"-e", "27", "-qv", "z.z5"}, {{'e', "27"}, {'q', "-qv"}, {'v', "-qv"}}, "z.z5"},
        {{"-\xc3\xa9", "story"}, {}, "story"},
    };
    for (const scan_case& c : cases) {
        reset_machine_state(machine);
        std::vector<std::string> storage = {"nurlo"};
        storage.insert(storage.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        scan_command_line(machine, static_cast<int>(argv.size()), argv.data());
        for (int letter = 0; letter < 128; letter++) {
            auto it = c.values.find(static_cast<char>(letter));
            const char* got = machine.option_values[letter];
            if (it == c.values.end()) {
                EXPECT_EQ(got, nullptr) << "letter " << static_cast<char>(letter) << " in " << c.words[0];
            } else {
                ASSERT_NE(got, nullptr) << "letter " << it->first;
                EXPECT_STREQ(got, it->second.c_str());
            }
        }
        ASSERT_NE(machine.story_path, nullptr);
        EXPECT_STREQ(machine.story_path, c.story.c_str());
    }
}

}  // namespace
