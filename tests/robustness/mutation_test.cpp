// Real story files and save files, damaged byte by byte with a fixed seed:
// every run must end by nurlo's own means (status 0 or 1, or the
// instruction bound), never by a signal or a sanitizer report.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "robustness/bounded_run.h"
#include "support/run_nurlo.h"

using namespace nurlo_robustness;
using namespace nurlo_test;

namespace {

constexpr unsigned long instruction_limit = 100000;

// Commands that reach the parser, save, restore, undo and the prompts.
const std::string script =
    "look\ninventory\nsave\ngame.sav\nnorth\nrestore\ngame.sav\nundo\ntake all\n\n*1\ny\nquit\ny\n";

std::string source(const std::string& relative) { return std::string(NURLO_SOURCE_DIR) + "/" + relative; }

struct tally {
    int runs = 0, quit = 0, fatal = 0, bound = 0;
    void add(const bounded_result& r) {
        runs++;
        if (r.status == 0) quit++;
        else if (r.status == 1) fatal++;
        else if (r.status == bound_status) bound++;
    }
    void print(const char* what) const {
        std::printf("%s: %d mutants; status 0: %d, status 1: %d, at the bound: %d\n", what, runs, quit, fatal, bound);
    }
};

// Changes 1 to 8 bytes: a quarter of them in the header, where every
// address and the version live.
void mutate(std::string& bytes, std::mt19937& rng) {
    if (bytes.empty()) return;
    int changes = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < changes; k++) {
        size_t span = rng() % 4 == 0 && bytes.size() > 64 ? 64 : bytes.size();
        size_t at = rng() % span;
        switch (rng() % 4) {
        case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8))); break;
        case 1: bytes[at] = static_cast<char>(rng() % 2 ? 0x00 : 0xFF); break;
        default: bytes[at] = static_cast<char>(rng()); break;
        }
    }
}

TEST(robustness_mutation, damaged_story_files_end_soundly) {
    const std::vector<std::string> stories = {
        "tests/stories/core/arith.z3",    "tests/stories/core/arith.z5",     "tests/stories/core/arith.z8",
        "tests/stories/text/text.z3",     "tests/stories/text/text.z8",      "tests/stories/objects/tree.z3",
        "tests/stories/objects/tree.z5",  "tests/stories/objects/trace.z8",  "tests/stories/output/streams.z5",
        "tests/stories/input/input.z3",   "tests/stories/input/input.z5",    "tests/stories/persist/roundtrip.z5",
        "tests/stories/persist/undo.z8",  "tests/stories/random/draws.z5",   "tests/stories/debug/session.z3",
        "demo/teatime.z5"};
    std::vector<std::string> images;
    for (const std::string& s : stories) {
        images.push_back(read_file(source(s)));
        ASSERT_FALSE(images.back().empty()) << s;
    }
    std::mt19937 rng(20261221);
    std::string dir = make_temp_dir();
    tally t;
    for (int i = 0; i < 240; i++) {
        size_t pick = rng() % images.size();
        std::string image = images[pick];
        mutate(image, rng);
        std::remove((dir + "/game.sav").c_str());
        std::remove((dir + "/aux").c_str());
        write_file(dir + "/story", image);
        bounded_result r = run_bounded(instruction_limit, {"-n", "-a", "aux", "-s", "transcript", "story"}, script, dir);
        if (!ended_soundly(r)) write_file(dir + "/failing_story", image);
        ASSERT_TRUE(ended_soundly(r)) << "mutant " << i << " of " << stories[pick] << " (kept as " << dir
                                      << "/failing_story): " << describe(r);
        t.add(r);
    }
    t.print("story mutants");
    // The damage must reach every kind of end, or the test runs nothing.
    EXPECT_GT(t.quit, 0);
    EXPECT_GT(t.fatal, 0);
}

TEST(robustness_mutation, damaged_save_files_end_soundly) {
    // Each story with the input that makes it save.
    const std::vector<std::pair<std::string, std::string>> stories = {
        {"tests/stories/persist/roundtrip.z3", "game.sav\n"},
        {"tests/stories/persist/roundtrip.z5", "game.sav\n"},
        {"tests/stories/persist/roundtrip.z8", "game.sav\n"},
        {"demo/teatime.z5", "look\nsave\ngame.sav\n"}};
    // A real save of each story, made first.
    std::string dir = make_temp_dir();
    std::vector<std::string> images, saves;
    for (const auto& [s, input] : stories) {
        images.push_back(read_file(source(s)));
        write_file(dir + "/story", images.back());
        std::remove((dir + "/game.sav").c_str());
        bounded_result r = run_bounded(instruction_limit, {"-g", "255,80", "story"}, input, dir);
        ASSERT_TRUE(ended_soundly(r)) << s << ": " << describe(r);
        saves.push_back(read_file(dir + "/game.sav"));
        ASSERT_FALSE(saves.back().empty()) << s;
    }
    std::mt19937 rng(61221);
    tally t;
    for (int i = 0; i < 160; i++) {
        size_t pick = rng() % images.size();
        std::string save = saves[pick];
        mutate(save, rng);
        // Some mutants are cut short or run on past the end.
        if (rng() % 4 == 0) save.resize(rng() % (save.size() + 1));
        else if (rng() % 4 == 0) save.append(1 + rng() % 64, static_cast<char>(rng()));
        write_file(dir + "/story", images[pick]);
        write_file(dir + "/game.sav", save);
        bounded_result r = run_bounded(instruction_limit, {"-r", "game.sav", "story"}, "*1\nrestore\n" + script, dir);
        if (!ended_soundly(r)) write_file(dir + "/failing_save", save);
        ASSERT_TRUE(ended_soundly(r)) << "save mutant " << i << " for " << stories[pick].first << " (kept as " << dir
                                      << "/failing_save): " << describe(r);
        t.add(r);
    }
    t.print("save mutants");
    EXPECT_GT(t.quit + t.fatal + t.bound, 0);
}

}  // namespace
