// A machine's record goes back to its story's pool when the machine is
// destroyed, and the story's next machine takes it renewed: whatever the
// dropped machine did, the new one plays, prints and snapshots as a
// machine on a record of its own does.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "api/api.h"
#include "nurlo/nurlo.h"
#include "support/story_builder.h"

using namespace nurlo::core;

namespace {

const std::string demo_path = std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5";
const std::string driven_path = std::string(NURLO_SOURCE_DIR) + "/tests/stories/api/driven.z5";

std::size_t pooled(const nurlo::story& s) {
    std::lock_guard<std::mutex> held(s.data()->pool_lock);
    return s.data()->pooled;
}

// What a machine shows of itself: its first text, its snapshot then
// (before the story first saves an undo image), its answers to the probe
// lines and its snapshot after them.
struct shown {
    std::string text;
    std::vector<uint8_t> started, snapshot;
};

shown probe(nurlo::machine& m, const std::vector<std::string>& lines) {
    shown s;
    s.text = m.start().text;
    s.started = m.snapshot();
    for (const std::string& line : lines) s.text += m.step(line).text;
    s.snapshot = m.snapshot();
    return s;
}

// A history a dropped machine had, on the story of the probe.
struct history {
    const char* name;
    const std::string* story;
    std::function<void(nurlo::machine&)> play;
    std::vector<std::string> probe;
};

void play_lines(nurlo::machine& m, const std::vector<std::string>& lines) {
    m.start();
    for (const std::string& line : lines) m.step(line);
}

TEST(renewed_machine, plays_as_a_machine_on_a_record_of_its_own_whatever_the_dropped_one_did) {
    const std::vector<std::string> demo_probe = {"undo", "look under mat", "inventory"};
    // The story's own restore finds no save; the key, score and peek read
    // state the dropped machine changed.
    const std::vector<std::string> driven_probe = {"restore", "score", "peek", "hello"};
    const history histories[] = {
        {"started only", &demo_path, [](nurlo::machine& m) { m.start(); }, demo_probe},
        {"played with undo", &demo_path,
         [](nurlo::machine& m) { play_lines(m, {"look under mat", "take key", "unlock door with key", "undo", "north"}); },
         demo_probe},
        {"never started", &driven_path, [](nurlo::machine&) {}, driven_probe},
        {"saved, scored, read a key", &driven_path,
         [](nurlo::machine& m) {
             play_lines(m, {"save", "score", "score", "key"});
             m.key('x');
         },
         driven_probe},
        {"faulted on a bad instruction", &driven_path,
         [](nurlo::machine& m) {
             m.start();
             EXPECT_THROW(m.step("bad"), nurlo::story_fault);
         },
         driven_probe},
        {"overflowed the call stack", &driven_path,
         [](nurlo::machine& m) {
             m.start();
             EXPECT_THROW(m.step("deep"), nurlo::story_fault);
         },
         driven_probe},
        {"stopped at its budget in a loop", &driven_path,
         [](nurlo::machine& m) {
             m.start();
             EXPECT_EQ(m.step("loop").state, nurlo::waiting::budget_exhausted);
         },
         driven_probe},
        {"finished", &driven_path, [](nurlo::machine& m) { play_lines(m, {"score", "quit"}); }, driven_probe},
    };
    nurlo::options budgeted;
    budgeted.budget = 100000;
    for (const history& h : histories) {
        SCOPED_TRACE(h.name);
        nurlo::story s = nurlo::story::from_file(*h.story);
        {
            nurlo::machine dropped(s, budgeted);
            h.play(dropped);
        }
        ASSERT_EQ(pooled(s), 1u);
        nurlo::machine renewed(s, budgeted);
        EXPECT_EQ(pooled(s), 0u);
        shown on_renewed = probe(renewed, h.probe);
        nurlo::story apart = nurlo::story::from_file(*h.story);
        nurlo::machine fresh(apart, budgeted);
        shown on_fresh = probe(fresh, h.probe);
        EXPECT_EQ(on_renewed.text, on_fresh.text);
        EXPECT_EQ(on_renewed.started, on_fresh.started);
        EXPECT_EQ(on_renewed.snapshot, on_fresh.snapshot);
    }
}

// Nothing tells which bytes above the decode floor a story changed, so
// such a machine's record is given back to the system; a restore that
// puts them back as the image has them makes it fit to renew again.
TEST(renewed_machine, a_machine_that_wrote_far_above_dynamic_memory_is_renewed_only_once_it_is_put_back) {
    struct poke_case {
        bool put_back;
        std::size_t pooled;
    };
    for (const poke_case& c : {poke_case{false, 0}, poke_case{true, 1}}) {
        SCOPED_TRACE(c.put_back);
        nurlo::story s = nurlo::story::from_file(driven_path);
        {
            nurlo::machine dropped(s);
            dropped.start();
            std::vector<uint8_t> untouched = dropped.snapshot();
            dropped.step("poke");
            EXPECT_EQ(dropped.step("peek").text, "1\r\n>");
            if (c.put_back) dropped.restore(untouched);
        }
        EXPECT_EQ(pooled(s), c.pooled);
        nurlo::machine next(s);
        next.start();
        EXPECT_EQ(next.step("peek").text, "0\r\n>");
    }
}

// Story memory holds the image only once start-up has copied or mapped
// it: a machine whose start-up failed is not renewed.
TEST(renewed_machine, a_machine_whose_start_up_failed_is_not_renewed) {
    nurlo::story s = nurlo::story::from_file(demo_path);
    nurlo::options unwritable;
    unwritable.aux_file = "/nonexistent/folder/aux";
    EXPECT_THROW(nurlo::machine(s, unwritable), nurlo::error);
    EXPECT_EQ(pooled(s), 0u);
}

// A story whose globals run past the image's end: a fresh machine reads
// zero there, and so must a renewed one after a machine that counted in
// one of them.
TEST(renewed_machine, dynamic_memory_past_the_image_end_is_zero_again) {
    using namespace nurlo_test;
    story_builder b(5);
    b.set_header_word(0x0C, 0x100);  // global 200 is at 0x290, past the image
    b.start();
    b.op(0xE6, {var(0xD8)});           // print_num g200
    b.op(0x85, {small(0xD8)});         // inc g200
    b.op(0xF6, {small(1)}).store(0);   // read_char
    b.op(0xBA);                        // quit
    std::vector<uint8_t> image = b.finish();
    ASSERT_LT(image.size(), 0x290u);
    nurlo::story s = nurlo::story::from_bytes(image.data(), image.size());
    for (int i = 0; i < 3; i++) {
        nurlo::machine m(s);
        EXPECT_EQ(m.start().text, "\n0");
    }
    EXPECT_EQ(pooled(s), 1u);
}

// The pool is shared by the story's machines on every thread.
TEST(renewed_machine, machines_made_and_dropped_on_threads_each_play_as_new) {
    nurlo::story tea = nurlo::story::from_file(demo_path);
    const std::vector<std::string> lines = {"look under mat", "take key", "inventory"};
    nurlo::machine alone(tea);
    shown expected = probe(alone, lines);
    std::vector<int> mismatches(4);
    std::vector<std::thread> threads;
    for (int& wrong : mismatches) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; i++) {
                nurlo::machine m(tea);
                shown got = probe(m, lines);
                wrong += got.text != expected.text || got.started != expected.started || got.snapshot != expected.snapshot;
                // And every other time a copy that went on is dropped too.
                if (i & 1) m.copy().step("north");
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int wrong : mismatches) EXPECT_EQ(wrong, 0);
}

}  // namespace
