// The interpreter's header fields, per version and option, and the scan of
// the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

struct header_case {
    int version;
    bool tandy;           // -t given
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
    machine.settings.tandy = c.tandy;
    machine.aux_file = c.aux ? stdin : nullptr;  // only its presence matters here
    set_version_parameters(machine);
    write_interpreter_header(machine);
    machine.aux_file = nullptr;
}

TEST(header, interpreter_fields_per_version_and_option) {
    const header_case cases[] = {
        {1, false, false, {0xFF, 0x00, 0xFF, 0x00}, {{1, 0x10}, {2, 8}, {3, 2}, {0x11, 0x53}, {0x1E, 0}, {0x20, 0}}},
        {2, false, false, {0x00, 0x00, 0x00, 0x00}, {{1, 0x10}}},
        {3, false, false, {0xFF, 0x00, 0xFF, 0x00}, {{1, 0x9F}, {0x11, 0x53}, {0x20, 0}}},
        {3, true, false, {0x00, 0x00, 0x00, 0x00}, {{1, 0x18}}},
        {3, true, false, {0x67, 0x00, 0x00, 0x00}, {{1, 0x1F}}},
        {4, false, false, {0xFF, 0x00, 0xFF, 0x00}, {{1, 0x00}, {0x1E, 1}, {0x20, 25}, {0x21, 80}, {0x23, 0}}},
        {4, true, false, {0xFF, 0x00, 0x00, 0x00}, {{0x1E, 11}}},
        {5, false, false, {0xFF, 0x00, 0xFF, 0x00},
         {{1, 0x10}, {0x1E, 1}, {0x20, 25}, {0x21, 80}, {0x22, 0}, {0x23, 80}, {0x24, 0}, {0x25, 25},
          {0x26, 1}, {0x27, 1}, {0x2C, 2}, {0x2D, 9}, {0x1F, 0}, {0x10, 0}}},
        {8, true, false, {0x00, 0x00, 0x00, 0x00}, {{1, 0x10}, {0x1E, 11}, {0x25, 25}}},
        {10, false, false, {0x00, 0x00, 0x00, 0x00}, {{1, 0x10}, {0x2D, 9}}},
        {5, false, true, {0x00, 0x7F, 0x00, 0x99}, {{2, 10}, {3, 2}}},
        {5, false, false, {0x00, 0x80, 0x00, 0x99}, {{2, 0x80}, {3, 0x99}}},
        {3, false, true, {0x00, 0xC5, 0x00, 0x07}, {{2, 0xC5}, {3, 0x07}}},
    };
    for (const header_case& c : cases) {
        load_and_write(c);
        for (auto [offset, value] : c.expected) {
            EXPECT_EQ(machine.story_memory[offset], value)
                << "version " << c.version << (c.tandy ? " -t" : "") << " byte 0x" << std::hex << offset;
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

// The record as text: each field that differs from "not given", in a
// fixed order, so that a case names everything the words set.
std::string describe(const nurlo_settings& s) {
    std::string out;
    auto text = [&](const char* name, const char* value) {
        if (value) out += std::string(" ") + name + "=" + value;
    };
    auto flag = [&](const char* name, bool value) {
        if (value) out += std::string(" ") + name;
    };
    text("story", s.story_path);
    text("a", s.aux_file);
    text("i", s.input_log);
    text("o", s.output_log);
    text("r", s.restore_file);
    text("s", s.transcript);
    if (s.escape_char) out += " e=" + std::to_string(s.escape_char);
    if (s.geometry || s.rows != -1 || s.columns != -1) {
        out += std::string(" g=") + (s.geometry ? s.geometry : "(none)") + ":" + std::to_string(s.rows) + "x" +
               std::to_string(s.columns);
    }
    flag("b", s.break_at_start);
    flag("d", s.trace);
    flag("n", s.score_notification);
    flag("q", s.question_marks);
    flag("t", s.tandy);
    flag("u", s.undo_off);
    flag("v", s.checksum_assumed);
    flag("U", s.utf8);
    return out.empty() ? out : out.substr(1);
}

TEST(command_line, scan_into_the_settings) {
    struct scan_case {
        std::vector<std::string> words;
        const char* settings;  // as describe() gives them
    };
    const scan_case cases[] = {
        // An option that takes a value takes the next word, whatever it is,
        // and the rest of its own word is ignored.
        {{"-sb", "name", "story"}, "story=story s=name"},
        {{"-o", "-b", "story"}, "story=story o=-b"},
        {{"-s", "story"}, "s=story"},
        // A flag word sets every letter in it: one that takes a value gets
        // the word itself.
        {{"-bs", "story"}, "story=story s=-bs b"},
        {{"--s", "name"}, "story=name s=--s"},
        {{"-bdnqtuvU", "z"}, "story=z b d n q t u v U"},
        {{"-xyzhU", "z"}, "story=z U"},
        // The last of several values counts.
        {{"story", "-s", "one", "-s", "two"}, "story=story s=two"},
        {{"-a", "x", "-i", "in", "-o", "out", "-r", "game.sav", "-a", "aux", "z"},
         "story=z a=aux i=in o=out r=game.sav"},
        // A bare dash and an empty word are nothing; a value missing at the
        // end is ignored.
        {{"-", "", "story", "-d"}, "story=story d"},
        {{"story", "-o"}, "story=story"},
        {{"-d", "-g"}, "d"},
        // A first letter of 128 or more ignores the whole word; later ones
        // are skipped.
        {{"-\xc3\xa9", "story"}, "story=story"},
        {{"-\xc3s", "story"}, "story=story"},
        {{"-d\xc3\xa9n", "story"}, "story=story d n"},
        // The escape: a number in automatic base kept to 8 bits, or the
        // first character; 0 is none.
        {{"-e", "27", "-qv", "z.z5"}, "story=z.z5 e=27 q v"},
        {{"-e", "0x1b", "z"}, "story=z e=27"},
        {{"-e", "033", "z"}, "story=z e=27"},
        {{"-e", "300", "z"}, "story=z e=44"},
        {{"-e", "9x", "z"}, "story=z e=9"},
        {{"-e", "Q", "z"}, "story=z e=81"},
        {{"-e", "", "z"}, "story=z"},
        {{"-e", "0", "z"}, "story=z"},
        {{"-be", "z"}, "story=z e=45 b"},
        // Geometry: kept as given; its numbers only when it reads as
        // ROWS,COLUMNS in range.
        {{"-g", "24,80", "z"}, "story=z g=24,80:24x80"},
        {{"-g", "0,0", "z"}, "story=z g=0,0:0x0"},
        {{"-g", "255,65535", "z"}, "story=z g=255,65535:255x65535"},
        {{"-g", "256,80", "z"}, "story=z g=256,80:-1x-1"},
        {{"-g", "24,65536", "z"}, "story=z g=24,65536:-1x-1"},
        {{"-g", "24x80", "z"}, "story=z g=24x80:-1x-1"},
        {{"-g", "24,", "z"}, "story=z g=24,:-1x-1"},
        {{"-g", ",80", "z"}, "story=z g=,80:-1x-1"},
        {{"-g", "24,80,", "z"}, "story=z g=24,80,:-1x-1"},
        {{"-g", "+24,80", "z"}, "story=z g=+24,80:-1x-1"},
        {{"-g", "24,80", "-g", "bad", "z"}, "story=z g=bad:-1x-1"},
        {{"-g", "bad", "-g", "3,4", "z"}, "story=z g=3,4:3x4"},
        {{"-bg", "z"}, "story=z g=-bg:-1x-1 b"},
    };
    for (const scan_case& c : cases) {
        reset_machine_state(machine);
        std::vector<std::string> storage = {"nurlo"};
        storage.insert(storage.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        std::string line;
        for (const std::string& w : c.words) line += " [" + w + "]";
        EXPECT_TRUE(scan_command_line(machine.settings, static_cast<int>(argv.size()), argv.data())) << line;
        EXPECT_EQ(describe(machine.settings), c.settings) << line;
    }
}

TEST(command_line, two_stories_stop_the_scan) {
    struct two_case {
        std::vector<std::string> words;
        bool accepted;
        const char* settings;  // what was read up to the end or the stop
    };
    const two_case cases[] = {
        {{"a", "b"}, false, "story=a"},
        {{"a", "-s", "x", "b", "-d"}, false, "story=a s=x"},
        {{"a", "-s", "b"}, true, "story=a s=b"},
        {{"a", "", "-", "-d"}, true, "story=a d"},
    };
    for (const two_case& c : cases) {
        reset_machine_state(machine);
        std::vector<std::string> storage = {"nurlo"};
        storage.insert(storage.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        EXPECT_EQ(scan_command_line(machine.settings, static_cast<int>(argv.size()), argv.data()), c.accepted)
            << c.words[1];
        EXPECT_EQ(describe(machine.settings), c.settings) << c.words[1];
    }
}

}  // namespace
