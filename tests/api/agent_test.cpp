// The agent's search (bench/agent_search.h) on small stories: it wins the
// little world, and the steeping pot, whose second point comes only after
// time has passed with nothing to do, by the no-op valid_actions offers
// while the pot's timer runs. Each path found is checked by plain steps.
#include <gtest/gtest.h>

#include "../../bench/agent_search.h"

namespace {

const std::string world_dir = std::string(NURLO_SOURCE_DIR) + "/tests/stories/world/";

struct story_case {
    const char* file;
    const char* debug_file;  // "" none
    bool needs_waiting;
};
const story_case cases[] = {
    {"world.z5", "world.z5.dbg", false},  // the win by deadflag
    {"steep.z5", "", true},               // by the text
};

nurlo::machine started(const story_case& c) {
    nurlo::options o;
    if (*c.debug_file) o.debug_file = world_dir + c.debug_file;
    nurlo::machine m(nurlo::story::from_file(world_dir + c.file), o);
    m.start();
    return m;
}

TEST(agent, the_search_wins_and_its_path_replays_to_the_win) {
    for (const story_case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.debug_file);
        nurlo::machine m = started(c);
        agent::settings s;
        s.threads = 2;
        s.expansions = 200;
        agent::outcome found = agent::search(m, s);
        ASSERT_TRUE(found.won);
        ASSERT_FALSE(found.path.empty());
        bool waited = std::any_of(found.path.begin(), found.path.end(), [](const agent::step& st) { return st.no_op; });
        EXPECT_EQ(waited, c.needs_waiting);
        // The machine is back at the start; each line, stepped, gives the
        // score the search reported, and the last one wins.
        nurlo::machine fresh = started(c);
        nurlo::result r;
        for (const agent::step& st : found.path) {
            ASSERT_EQ(fresh.state(), nurlo::waiting::line) << st.line;
            r = fresh.step(st.line);
            EXPECT_EQ(fresh.score().value_or(0), st.score) << st.line;
        }
        EXPECT_EQ(r.game, nurlo::game_status::won);
        EXPECT_EQ(m.world_key(), started(c).world_key());
    }
}

// Candidates cut in slices over machines give the lines of one call (a
// world that time changes may be named by another line that waits): the
// same path with two machines and with three, from the start and from the
// garden, where the cat's coming changes the world.
TEST(agent, slices_of_the_candidates_find_what_one_machine_finds) {
    const story_case c = {"world.z5", "", false};
    std::vector<std::string> paths;
    for (size_t threads : {2, 3}) {
        nurlo::machine m = started(c);
        agent::settings s;
        s.threads = threads;
        s.expansions = 200;
        agent::outcome found = agent::search(m, s);
        EXPECT_TRUE(found.won);
        std::string path;
        // A line that lets time pass may be another of the same world.
        for (const agent::step& st : found.path) path += (st.no_op ? "(waits)" : st.line) + ";";
        paths.push_back(path);
        for (const char* line : {"", "north"}) {
            if (*line) m.step(line);
            auto from = m.snapshot();
            std::vector<std::string> candidates = m.candidate_actions();
            std::vector<nurlo::machine> workers;
            for (size_t w = 0; w < threads; w++) workers.push_back(m.copy());
            std::vector<nurlo::valid_action> sliced = agent::detail::valid_actions(workers, from, candidates);
            std::vector<nurlo::valid_action> whole = m.valid_actions(from, candidates);
            ASSERT_EQ(sliced.size(), whole.size());
            for (size_t i = 0; i < whole.size(); i++) {
                if (!whole[i].no_op) {
                    EXPECT_EQ(sliced[i].line, whole[i].line);
                }
                EXPECT_EQ(sliced[i].world_key, whole[i].world_key);
                EXPECT_EQ(sliced[i].no_op, whole[i].no_op);
            }
        }
    }
    EXPECT_EQ(paths[0], paths[1]);
    EXPECT_FALSE(paths[0].empty());
}

}  // namespace
