// nurlo::batch: machines stepped across a pool give what the same machines
// give one by one; a fault stays in its machine; a second thread is refused.
// Named library.*thread* so that the ThreadSanitizer run covers them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nurlo/nurlo.h"

namespace {

const std::string demo = std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5";
const std::string driven = std::string(NURLO_SOURCE_DIR) + "/tests/stories/api/driven.z5";

TEST(library, batch_threads_step_as_machines_one_by_one) {
    nurlo::story s = nurlo::story::from_file(demo);
    nurlo::batch b(s, 5, {}, 3);
    EXPECT_EQ(b.threads(), 3u);
    b.start();
    nurlo::machine alone(s);
    alone.start();
    for (const char* line : {"look", "look under mat", "take key", "north", "inventory"}) {
        std::vector<nurlo::batch_result> results = b.step(std::vector<std::string>(5, line));
        std::string expected = alone.step(line).text;
        for (const auto& r : results) {
            EXPECT_TRUE(r.ran);
            EXPECT_EQ(r.step.text, expected);
            EXPECT_EQ(r.score, alone.score());
        }
    }
}

// A call returns once its machines are done, while a worker may still be
// on its way out of the call before: the next call's job must reach each
// machine once, with its own line, never the call before's.
TEST(library, batch_threads_back_to_back_calls_each_run_their_own_lines) {
    nurlo::story s = nurlo::story::from_file(driven);
    nurlo::batch b(s, 3, {}, 3);
    b.start();
    for (int call = 0; call < 400; call++) {
        std::vector<std::string> lines;
        for (int i = 0; i < 3; i++) lines.push_back(std::to_string(call) + "-" + std::to_string(i));
        std::vector<nurlo::batch_result> results = b.step(lines);
        for (int i = 0; i < 3; i++) {
            const std::string& line = lines[static_cast<std::size_t>(i)];
            ASSERT_EQ(results[static_cast<std::size_t>(i)].step.text,
                      "[" + std::to_string(line.size()) + "] " + line + "\r\n>") << "call " << call;
        }
    }
    for (std::size_t i = 0; i < 3; i++) EXPECT_EQ(b.at(i).moves(), 400);
}

TEST(library, batch_threads_keep_a_fault_in_its_machine) {
    nurlo::story s = nurlo::story::from_file(driven);
    nurlo::options o;
    o.budget = 100000;
    nurlo::batch b(s, 4, o, 4);
    b.start();
    auto saved = b.snapshots();
    auto results = b.step({"hello", "bad", "key", "loop"});
    EXPECT_TRUE(results[0].ran && !results[0].faulted);
    EXPECT_TRUE(results[1].faulted);
    EXPECT_NE(results[1].message.find("Invalid instruction"), std::string::npos);
    EXPECT_EQ(results[2].step.state, nurlo::waiting::key);
    EXPECT_EQ(results[3].step.state, nurlo::waiting::budget_exhausted);
    results = b.act({"x", "x", "A", "x"});
    EXPECT_FALSE(results[1].ran);
    EXPECT_EQ(results[2].step.text.substr(0, 2), "65");
    EXPECT_THROW(b.step({"x"}), nurlo::error);
    b.restore({{}, saved[1], {}, saved[3]});
    EXPECT_TRUE(b.step({"x", "x", "x", "x"})[1].ran);
}

TEST(library, batch_threads_refuse_a_second_caller) {
    nurlo::story s = nurlo::story::from_file(driven);
    nurlo::options o;
    o.budget = 20000000;
    nurlo::batch b(s, 2, o, 2);
    b.start();
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (bool ran = false; !ran;) {
            try {
                b.step({"loop", "loop"});
                ran = true;
            } catch (const nurlo::error&) {  // the main thread held it: again
            }
        }
        done = true;
    });
    bool refused = false;
    while (!refused && !done) {
        try {
            b.step({"x", "x"});
        } catch (const nurlo::error& e) {
            refused = std::string(e.what()) == "the batch is in use on another thread";
        }
    }
    other.join();
    EXPECT_TRUE(refused);
}

}  // namespace
