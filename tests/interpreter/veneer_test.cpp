// The native forms of the Inform compiler's veneer routines
// (src/interpreter/veneer.cpp) against the routines' own bytecode: the
// checking mode holds every native call to the bytecode's run of it; runs
// with the forms on and off must leave the same text, memory, stack and
// usage marks, and the same machine after every bound of steps, wherever
// it ends; a routine that differs by one byte runs as bytecode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/decoding.h"
#include "interpreter/interpreter.h"
#include "nurlo/nurlo.h"
#include "random/random.h"
#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "vm/vm.h"

using namespace nurlo::core;
using namespace nurlo_test;

namespace {

const std::string source = NURLO_SOURCE_DIR;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The commands of a walkthrough: a line's first field (world.walk adds a
// tab and its note), without comments.
std::string commands_of(const std::string& path) {
    std::istringstream in(file_text(path));
    std::string line, commands;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        commands += line.substr(0, line.find('\t')) + "\n";
    }
    return commands;
}

// The lines valid_actions would try at the story's first input.
std::string candidates_of(const std::string& story) {
    nurlo::story s = nurlo::story::from_file(story);
    nurlo::machine m(s);
    m.start();
    std::string lines;
    for (const std::string& line : m.candidate_actions()) lines += line + "\n";
    return lines;
}

// A machine of the test's own on a story, its input from a string and its
// output and errors into memory, seeded as the other runs here.
struct veneer_machine {
    machine_state* m = nullptr;
    std::string input;
    char* out = nullptr;
    char* err = nullptr;
    size_t out_size = 0, err_size = 0;
    int end = -1;  // the status the run ended with, once it has

    veneer_machine(const std::string& story, const std::string& text, const std::function<void(machine_state&)>& set,
                   const std::vector<std::string>& options = {})
        : input(text) {
        m = make_machine();
        if (!m) throw std::runtime_error("no memory for a machine");
        m->in = input.empty() ? std::fopen("/dev/null", "rb") : fmemopen(input.data(), input.size(), "rb");
        m->out = open_memstream(&out, &out_size);
        m->err = open_memstream(&err, &err_size);
        std::vector<std::string> words = {"nurlo"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back(story);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        try {
            prepare_story(*m, static_cast<int>(words.size()), argv.data());
            random_seed(*m, 1234);
        } catch (const run_ended& ended) {
            end = ended.status;
        }
        set(*m);
    }
    ~veneer_machine() {
        for (FILE* file : {m->in, m->out, m->err}) std::fclose(file);
        m->in = m->out = m->err = nullptr;
        destroy_machine(m);
        std::free(out);
        std::free(err);
    }
    veneer_machine(const veneer_machine&) = delete;
    veneer_machine& operator=(const veneer_machine&) = delete;

    void run() {
        if (end < 0) end = interpreter_loop(*m);
    }
    // At most steps instructions; false once the run has ended.
    bool run_for(uint64_t steps) {
        if (end >= 0) return false;
        if (run_budgeted(*m, steps, false) == run_stop::finished) end = m->exit_status;
        return end < 0;
    }
    std::string text() {
        std::fflush(m->out);
        std::fflush(m->err);
        return std::string(out, out_size) + "\n--- errors\n" + std::string(err, err_size);
    }
};

void forms_off(machine_state& m) { m.veneer_off = true; }
void forms_on(machine_state&) {}

struct story_case {
    std::string story;  // from the source folder
    std::string input;
};

// Every Inform story in the tree with its walkthrough, or the lines
// valid_actions tries at its start (which reach the parser's odd paths),
// or both: after the walkthrough's first commands too.
std::vector<story_case> inform_stories() {
    const std::string world = source + "/tests/stories/world/";
    const std::string debug = source + "/tests/stories/debug/";
    const std::string walk = commands_of(world + "world.walk");
    std::string halfway;
    {
        std::istringstream in(walk);
        std::string line;
        for (int i = 0; i < 12 && std::getline(in, line); i++) halfway += line + "\n";
    }
    const std::string world_candidates = candidates_of(world + "world.z5");
    const std::string demo = source + "/demo/teatime.z5";
    const std::string demo_walk = file_text(source + "/demo/walkthrough.txt");
    const std::string harbour = debug + "harbour/harbour.z5";
    const std::string harbour_walk = file_text(debug + "harbour/walkthrough.txt");
    std::vector<story_case> cases = {
        {"demo/teatime.z5", demo_walk},
        {"demo/teatime.z5", candidates_of(demo) + demo_walk.substr(0, demo_walk.find("north")) + candidates_of(demo)},
        {"tests/stories/world/world.z5", walk},
        {"tests/stories/world/world.z5", world_candidates + halfway + world_candidates},
        {"tests/stories/world/world.z8", walk},
        {"tests/stories/world/world_g1.z5", walk},
        {"tests/stories/world/world_g1.z8", halfway + candidates_of(world + "world_g1.z8")},
        {"tests/stories/world/steep.z5", candidates_of(world + "steep.z5")},
        {"tests/stories/world/crowd.z5", candidates_of(world + "crowd.z5")},
        {"tests/stories/debug/harbour/harbour.z5", harbour_walk},
        {"tests/stories/debug/harbour/harbour.z8", candidates_of(debug + "harbour/harbour.z8") + harbour_walk},
    };
    // The debugger's stories that end (spin.z5 never does).
    for (const char* name : {"expr", "profile", "session", "source", "watch"})
        cases.push_back({std::string("tests/stories/debug/") + name + ".z5", "\n\n"});
    return cases;
}

const char* const kind_names[] = {"", "Unsigned__Compare", "Z__Region", "RT__ChLDB", "RT__ChLDW",
                                  "RA__Pr", "RL__Pr", "RV__Pr"};

// Each call that would be native runs as bytecode and is held to the
// native answer: result, instruction count, temporary global and the
// stack words left behind. The text is the same as with the forms off.
TEST(veneer, every_native_call_answers_as_its_bytecode) {
    uint64_t totals[veneer_kinds] = {};
    for (const story_case& c : inform_stories()) {
        std::string story = source + "/" + c.story, input = c.input;
        SCOPED_TRACE(story);
        veneer_check_record check{};
        veneer_machine checked(story, input, [&](machine_state& m) { m.veneer_check = &check; });
        veneer_machine off(story, input, forms_off);
        checked.run();
        off.run();
        EXPECT_EQ(check.differences, 0u) << check.first_difference;
        EXPECT_EQ(checked.text(), off.text());
        for (unsigned k = 1; k < veneer_kinds; k++) totals[k] += check.checked[k];
    }
    for (unsigned k = 1; k < veneer_kinds; k++) {
        std::printf("checked %s: %llu\n", kind_names[k], static_cast<unsigned long long>(totals[k]));
        EXPECT_GT(totals[k], 0u) << kind_names[k];
    }
}

// What the story's state shows of a machine.
struct machine_view {
    uint32_t pc;
    int stack_pointer;
    int frame_index;
    std::vector<uint16_t> stack;
    std::vector<call_frame> frames;
    std::vector<uint8_t> memory;

    explicit machine_view(const machine_state& m, uint32_t memory_end)
        : pc(m.pc), stack_pointer(m.stack_pointer), frame_index(m.frame_index),
          stack(m.value_stack, m.value_stack + stack_words), frames(m.frames, m.frames + m.frame_index + 1),
          memory(m.story_memory, m.story_memory + memory_end) {}
    bool operator==(const machine_view& o) const {
        return pc == o.pc && stack_pointer == o.stack_pointer && frame_index == o.frame_index && stack == o.stack &&
               memory == o.memory &&
               std::equal(frames.begin(), frames.end(), o.frames.begin(), o.frames.end(),
                          [](const call_frame& a, const call_frame& b) {
                              return a.resume_pc == b.resume_pc && a.stack_base == b.stack_base &&
                                     a.argument_count == b.argument_count && a.store_flag == b.store_flag;
                          });
    }
};

std::string first_difference(const machine_view& a, const machine_view& b) {
    char line[96];
    std::snprintf(line, sizeof line, "pc %06X and %06X, frame %d and %d", a.pc, b.pc, a.frame_index, b.frame_index);
    for (size_t i = 0; i < a.stack.size(); i++) {
        if (a.stack[i] != b.stack[i])
            std::snprintf(line, sizeof line, "stack word %zu: %04X and %04X", i, a.stack[i], b.stack[i]);
    }
    for (size_t i = 0; i < a.memory.size(); i++) {
        if (a.memory[i] != b.memory[i]) std::snprintf(line, sizeof line, "memory at %06zX", i);
    }
    return line;
}

// Whether pc lies in a veneer routine the machine recognised.
bool inside_veneer(const machine_state& m) {
    const decoded_code& d = *m.decoded;
    for (unsigned i = 1; i <= d.veneer_count; i++) {
        if (m.pc > d.veneer[i].address && m.pc < d.veneer[i].address + d.veneer[i].size) return true;
    }
    return false;
}

// Runs by bounds of 1 to 97 steps, the forms on and off side by side:
// after each bound both machines must stand at the same instruction with
// the same stack (every word, those above its top too), frames and
// memory, so each bound ends where the bytecode's would, inside a veneer
// routine too (the bound a native call would pass runs the call instead).
TEST(veneer, every_bound_ends_at_the_same_instruction) {
    const std::string walk = commands_of(source + "/tests/stories/world/world.walk");
    const story_case cases[] = {
        {"tests/stories/world/world.z5", walk},
        {"tests/stories/world/world.z8", walk.substr(0, 200)},
        {"demo/teatime.z5", file_text(source + "/demo/walkthrough.txt").substr(0, 150)},
    };
    for (const story_case& c : cases) {
        std::string story = source + "/" + c.story;
        SCOPED_TRACE(story);
        veneer_machine on(story, c.input, forms_on);
        veneer_machine off(story, c.input, forms_off);
        uint32_t dynamic_end = on.m->decode_floor;
        uint64_t bounds = 0, inside = 0;
        for (uint64_t steps = 1;; steps = steps % 97 + 1) {
            bool going = on.run_for(steps);
            off.run_for(steps);
            bounds++;
            if (inside_veneer(*on.m)) inside++;
            machine_view a(*on.m, dynamic_end), b(*off.m, dynamic_end);
            ASSERT_TRUE(a == b) << "after bound " << bounds << ": " << first_difference(a, b);
            if (!going) break;
        }
        EXPECT_EQ(on.end, off.end);
        EXPECT_EQ(on.text(), off.text());
        EXPECT_TRUE(machine_view(*on.m, memory_size) == machine_view(*off.m, memory_size));
        EXPECT_EQ(0, std::memcmp(on.m->usage_table, off.m->usage_table, sizeof on.m->usage_table));
        EXPECT_GT(inside, 0u) << "no bound ended inside a veneer routine";
        std::printf("%s: %llu bounds, %llu inside a veneer routine\n", c.story.c_str(), static_cast<unsigned long long>(bounds),
                    static_cast<unsigned long long>(inside));
    }
}

// A routine one byte away from its template runs as bytecode, and so do
// those that call it natively: the byte is in a path the native forms
// never take (RA__Pr's class path), or changes what the routine gives
// (Unsigned__Compare's -1 becomes -256, in both copies the story holds).
TEST(veneer, a_routine_one_byte_off_its_template_runs_as_bytecode) {
    struct near_match {
        std::vector<uint8_t> bytes;  // every copy in the story
        size_t changed;              // the index of the byte changed, +1
        std::vector<unsigned> bytecode_kinds, native_kinds;
    };
    const near_match cases[] = {
        {{0x56, 0x05, 0x0E, 0x00, 0x54, 0x03, 0x7C, 0x00}, 6, {read_address, read_length, read_value},
         {unsigned_compare, z_region, check_load_byte}},
        {{0x63, 0x03, 0x04, 0x43, 0xB0, 0x8B, 0xFF, 0xFF}, 7, {unsigned_compare, z_region, check_load_byte, check_load_word},
         {read_address, read_value}},
    };
    const std::string original = file_text(source + "/tests/stories/world/world.z5");
    const std::string walk = commands_of(source + "/tests/stories/world/world.walk");
    for (const near_match& c : cases) {
        std::string story = original;
        std::string pattern(c.bytes.begin(), c.bytes.end());
        int copies = 0;
        for (size_t at = story.find(pattern); at != std::string::npos; at = story.find(pattern, at + 1), copies++)
            story[at + c.changed] = static_cast<char>(story[at + c.changed] + 1);
        ASSERT_GT(copies, 0);
        std::string path = make_temp_dir() + "/near.z5";
        std::ofstream(path, std::ios::binary) << story;
        veneer_check_record check{};
        veneer_machine checked(path, walk, [&](machine_state& m) { m.veneer_check = &check; });
        veneer_machine off(path, walk, forms_off);
        checked.run();
        off.run();
        EXPECT_EQ(checked.text(), off.text());
        EXPECT_EQ(check.differences, 0u) << check.first_difference;
        for (unsigned kind : c.bytecode_kinds) EXPECT_EQ(check.checked[kind], 0u) << kind_names[kind];
        for (unsigned kind : c.native_kinds) EXPECT_GT(check.checked[kind], 0u) << kind_names[kind];
    }
}

// The debugger sees the routines' bytecode: a breakpoint on RA__Pr stops
// at each call, a step and finish inside it go as they went, and a watch
// on the temporary global stops after each instruction that writes it,
// the same with the native forms on as off.
TEST(veneer, breakpoints_steps_and_watches_see_the_bytecode) {
#ifdef NURLO_DEBUG_FILES
    const std::string world = source + "/tests/stories/world/";
    const struct {
        const char* commands;
        const char* shown;
    } cases[] = {
        {"break RA__Pr\nc\nbt\nc\nstep\nstep\nfinish\nc\ndelete\nc\nlook\nq\n", "In RA__Pr at $00012B01.\n"},
        {"watch temp_global\nc\nc\nbt\nc\nq\n", "Watch 1: temp_global changed from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands);
        const std::vector<std::string> options = {"-b", "-k", world + "world.z5.dbg"};
        veneer_machine on(world + "world.z5", c.commands, forms_on, options);
        veneer_machine off(world + "world.z5", c.commands, forms_off, options);
        on.run();
        off.run();
        EXPECT_EQ(on.text(), off.text());
        EXPECT_NE(on.text().find(c.shown), std::string::npos) << on.text();
    }
#else
    GTEST_SKIP() << "built without debugging files";
#endif
}

// While watches are set the native forms still stand for the calls that
// write nothing watched, and hold to the bytecode. The property forms set
// the compiler's temporary global, so a watch that may see it (on it, or
// on memory, which every global may hold) leaves them to the bytecode;
// the forms that write no global go on. A call whose result goes to a
// watched global runs as bytecode too, so that the watch sees the write.
TEST(veneer, watches_keep_the_forms_that_write_nothing_watched) {
#ifdef NURLO_DEBUG_FILES
    const std::string world = source + "/tests/stories/world/";
    const std::string walk = commands_of(world + "world.walk");
    const std::vector<std::string> options = {"-b", "-k", world + "world.z5.dbg"};
    const struct {
        std::string commands;
        bool property_forms;  // RA__Pr, RL__Pr and RV__Pr run natively beside the watch
        const char* shown;    // a stop the watch makes
    } cases[] = {
        // Set once by the story's own code, then the walkthrough.
        {"watch early_global\nc\nc\n" + walk, true, "Watch 1: early_global changed from 7 to 8"},
        // Set at start-up from the header by a checked read, RT__ChLDW.
        {"watch dict_start\nc\nc\nq\n", true, "Watch 1: dict_start changed from 0 to"},
        {"watch temp_global\nc\nc\nc\nq\n", false, "Watch 1: temp_global changed from"},
        // A property: every global may hold its memory.
        {"watch box.name\nc\n" + walk, false, "Hall"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands.substr(0, 40));
        veneer_check_record check{};
        veneer_machine checked(world + "world.z5", c.commands, [&](machine_state& m) { m.veneer_check = &check; },
                               options);
        veneer_machine off(world + "world.z5", c.commands, forms_off, options);
        checked.run();
        off.run();
        EXPECT_EQ(checked.text(), off.text());
        EXPECT_NE(checked.text().find(c.shown), std::string::npos) << checked.text();
        EXPECT_EQ(check.differences, 0u) << check.first_difference;
        uint64_t property_calls = check.checked[read_address] + check.checked[read_length] + check.checked[read_value];
        EXPECT_EQ(property_calls > 0, c.property_forms) << property_calls;
        EXPECT_GT(check.checked[unsigned_compare] + check.checked[z_region], 0u);
    }
#else
    GTEST_SKIP() << "built without debugging files";
#endif
}

}  // namespace
