// The facts an agent needs, on the little world's four builds: who and
// where the player is, what it holds, the dictionary's flags, how the game
// stands, and the world key's accuracy on the walkthrough's declared
// changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "nurlo/nurlo.h"

namespace {

// Starts a fresh machine for a story build, plays scripted commands and compares what the query
// methods report with what those commands must have led to. `started` turns a row of `builds` into
// a running machine, `walkthrough` supplies the declared command list, and `name_of` and `holds`
// let expectations be written as object names instead of numbers. Tests that need several outcomes
// from one position take a snapshot first and restore it before each branch.
const std::string world_dir = std::string(NURLO_SOURCE_DIR) + "/tests/stories/world/";

// Both names are relative to `world_dir`. `debug_file` must never be null, because `started`
// dereferences it to see whether it is empty.
struct build {
    const char* file;
    const char* debug_file;  // "" none
};
// Tests pick rows by index: 0 is the plain z5 build, 2 is `world_g1.z5`, and 4 is row 0's story
// with its debugging file. Add new rows at the end, or those tests will run on another build.
const build builds[] = {
    {"world.z5", ""}, {"world.z8", ""}, {"world_g1.z5", ""}, {"world_g1.z8", ""}, {"world.z5", "world.z5.dbg"},
};

// The debugging file is set only when the name's first character is not the terminator, so for ""
// the option keeps its default.
nurlo::machine started(const build& b) {
    nurlo::options o;
    if (*b.debug_file) o.debug_file = world_dir + b.debug_file;
    nurlo::machine m(nurlo::story::from_file(world_dir + b.file), o);
    m.start();
    return m;
}

// `changes` is what the walkthrough file declares, not something measured. The tests hold the
// library's answers against it.
struct walk_step {
    std::string line;
    bool changes;
};
// Each line is a command, a tab and a word: "take lamp", tab, "change" gives {"take lamp", true}.
// Any other word gives false, and the match is exact, so trailing blanks count. Empty lines and
// lines starting with # are skipped, and a file that cannot be opened gives an empty list.
std::vector<walk_step> walkthrough() {
    std::ifstream file(world_dir + "world.walk");
    std::vector<walk_step> steps;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Without a tab, `find` gives npos: the first substr takes the whole line, and npos + 1
        // wraps to 0, so the second does too. Such a line counts as no change unless it is the
        // word "change" itself.
        size_t tab = line.find('\t');
        steps.push_back({line.substr(0, tab), line.substr(tab + 1) == "change"});
    }
    return steps;
}

// Number 0 means no object was found. It has to be caught here, since `object_name` throws on 0.
std::string name_of(const nurlo::machine& m, const nurlo::found_object& o) { return o.number ? m.object_name(o.number) : ""; }

bool holds(const nurlo::machine& m, const nurlo::found_objects& list, const std::string& name) {
    return std::any_of(list.numbers.begin(), list.numbers.end(), [&](int n) { return m.object_name(n) == name; });
}

TEST(facts, player_location_inventory_and_score_on_every_build) {
    for (const build& b : builds) {
        SCOPED_TRACE(std::string(b.file) + " " + b.debug_file);
        nurlo::machine m = started(b);
        EXPECT_EQ(name_of(m, m.location()), "Hall");
        EXPECT_FALSE(m.location().basis.empty());
        nurlo::found_object player = m.player();
        ASSERT_NE(player.number, 0);
        EXPECT_FALSE(player.basis.empty());
        EXPECT_TRUE(m.inventory().numbers.empty());
        EXPECT_TRUE(holds(m, m.visible_objects(), "brass lamp"));
        // The mushroom is in the garden, so listing it from the hall would mean the search had
        // left the player's room.
        EXPECT_FALSE(holds(m, m.visible_objects(), "red mushroom"));
        EXPECT_EQ(m.max_score(), 10);
        // The order matters: the coin lies in the closed box, so the box is opened first. These
        // four commands are also the 4 moves expected below.
        for (const char* line : {"take lamp", "open box", "take coin", "north"}) m.step(line);
        EXPECT_EQ(name_of(m, m.location()), "Garden");
        EXPECT_TRUE(holds(m, m.inventory(), "brass lamp"));
        EXPECT_TRUE(holds(m, m.inventory(), "silver coin"));
        EXPECT_TRUE(holds(m, m.visible_objects(), "red mushroom"));
        // The story declares a global before the library's in world.inf:
        // score and moves come from look's calibration or the names.
        EXPECT_EQ(m.score(), 5);
        EXPECT_EQ(m.moves(), 4);
        EXPECT_EQ(m.player().number, player.number);
        // crouch sets an attribute of the player, rise clears it.
        nurlo::object_entry standing = m.objects()[static_cast<size_t>(player.number - 1)];
        // Object numbers start at 1 and the vector at 0, so object n is entry n - 1. `standing`
        // was copied out before this step and keeps the old flags.
        m.step("crouch");
        nurlo::object_entry crouching = m.objects()[static_cast<size_t>(player.number - 1)];
        // Six bytes hold the 48 attribute flags of an object in these story versions. They are
        // copied into vectors so that the contents are compared, not addresses.
        EXPECT_NE(std::vector<uint8_t>(standing.attributes, standing.attributes + 6),
                  std::vector<uint8_t>(crouching.attributes, crouching.attributes + 6));
        m.step("rise");
        nurlo::object_entry risen = m.objects()[static_cast<size_t>(player.number - 1)];
        // Equality over all six bytes also shows that the two commands together leave no other
        // attribute altered.
        EXPECT_EQ(std::vector<uint8_t>(standing.attributes, standing.attributes + 6),
                  std::vector<uint8_t>(risen.attributes, risen.attributes + 6));
    }
}

TEST(facts, the_game_state_follows_a_death_and_a_win) {
    for (const build& b : builds) {
        SCOPED_TRACE(std::string(b.file) + " " + b.debug_file);
        nurlo::machine m = started(b);
        EXPECT_EQ(m.game_state().status, nurlo::game_status::playing);
        // True at the ordinary command prompt. After the death below it must be false, as the game
        // then waits for input somewhere else.
        EXPECT_TRUE(m.pending().main_loop);
        auto saved = m.snapshot();
        m.step("north");
        // The step's text is kept because `game_state` takes it as evidence of how the game ended.
        std::string text = m.step("eat mushroom").text;
        EXPECT_FALSE(m.pending().main_loop);
        EXPECT_EQ(m.game_state(text).status, nurlo::game_status::died) << m.game_state(text).basis;
        // Goes back to before the walk north, since the winning route starts in the hall with a
        // living player. The lamp has to be lit before going down: in a dark cellar the location
        // would be the darkness object, not "Cellar".
        m.restore(saved);
        for (const char* line : {"take lamp", "turn on lamp", "down"}) m.step(line);
        EXPECT_EQ(name_of(m, m.location()), "Cellar");
        text = m.step("take crown").text;
        EXPECT_EQ(m.game_state(text).status, nurlo::game_status::won);
        m.step("quit");
        EXPECT_EQ(m.game_state().status, nurlo::game_status::finished);
    }
}

TEST(facts, the_dictionary_flags_and_verb_numbers) {
    nurlo::machine m = started(builds[0]);
    std::vector<nurlo::dictionary_entry> words = m.dictionary();
    // A missing word records a failure and yields a default entry, so the end iterator is never
    // dereferenced and the remaining checks still run.
    auto find = [&](const std::string& w) {
        auto it = std::find_if(words.begin(), words.end(), [&](const nurlo::dictionary_entry& e) { return e.word == w; });
        EXPECT_NE(it, words.end()) << w;
        return it == words.end() ? nurlo::dictionary_entry{} : *it;
    };
    EXPECT_TRUE(find("crouch").verb);
    EXPECT_GE(find("crouch").verb_number, 0);
    EXPECT_TRUE(find("lamp").noun);
    EXPECT_FALSE(find("lamp").verb);
    EXPECT_TRUE(find("into").preposition);
    EXPECT_TRUE(find("quit").meta);
    // Two unrelated verbs must have different numbers; a reader giving every verb the same valid
    // number would pass the check above and fail here.
    EXPECT_NE(find("rise").verb_number, find("crouch").verb_number);
}

// The walkthrough's declared changes against world_changed, each command
// tried from the state before it, then played.
TEST(facts, the_world_key_flags_the_walkthroughs_changes) {
    std::printf("%-24s %8s %8s\n", "build", "changes", "no-ops");
    for (const build& b : builds) {
        SCOPED_TRACE(std::string(b.file) + " " + b.debug_file);
        nurlo::machine m = started(b);
        int changes = 0, flagged = 0, noops = 0, false_flags = 0;
        for (const walk_step& s : walkthrough()) {
            // Tried from a snapshot of the current state, so the verdict is for this one command.
            // The real step at the end of the loop then moves on to the next command's starting
            // state.
            auto tried = m.try_actions(m.snapshot(), {s.line}, false);
            (s.changes ? changes : noops)++;
            // The conditional picks which counter to raise: a flag on a declared change is a hit,
            // a flag on a declared no-op is a false alarm.
            if (tried[0].world_changed) (s.changes ? flagged : false_flags)++;
            if (tried[0].world_changed != s.changes) std::printf("  %s: '%s' declared %s\n", b.file, s.line.c_str(), s.changes ? "change" : "same");
            m.step(s.line);
        }
        std::printf("%-24s %3d/%-4d %3d/%-4d\n", (std::string(b.file) + " " + b.debug_file).c_str(), flagged, changes,
                    false_flags, noops);
        // At least 95 percent of the changes must be flagged, in integers and without dividing: of
        // 40 changes, 38 pass (3800 >= 3800) and 37 do not.
        EXPECT_GE(flagged * 100, changes * 95);
        // At most 5 percent false alarms: with 20 no-ops one is allowed (100 <= 100), with 19 none
        // is (100 > 95).
        EXPECT_LE(false_flags * 100, noops * 5);
    }
}

TEST(facts, equal_worlds_have_equal_keys_and_a_key_ignores_the_turn) {
    nurlo::machine m = started(builds[0]);
    auto saved = m.snapshot();
    uint64_t key = m.world_key();
    // Both commands take a turn but leave the world alone, so the key must not take in turn
    // counting.
    m.step("look");
    m.step("inventory");
    EXPECT_EQ(m.world_key(), key);
    m.step("take lamp");
    EXPECT_NE(m.world_key(), key);
    m.restore(saved);
    EXPECT_EQ(m.world_key(), key);
    // Both lines are tried from `saved`, not one after the other, so taking the lamp must not show
    // up in the result for "look". The last argument is true because the first result's snapshot
    // is restored below.
    std::vector<nurlo::action_result> tried = m.try_actions(saved, {"take lamp", "look"}, true);
    EXPECT_TRUE(tried[0].world_changed);
    EXPECT_FALSE(tried[1].world_changed);
    ASSERT_FALSE(tried[0].snapshot.empty());
    m.restore(tried[0].snapshot);
    EXPECT_EQ(m.world_key(), tried[0].world_key);
}

TEST(facts, valid_actions_give_one_line_per_world) {
    nurlo::machine m = started(builds[0]);
    auto saved = m.snapshot();
    // "get lamp" leads to the same world as "take lamp", so only the earlier line stays. "look"
    // and "xyzzy" change nothing and drop out, and the rest keep the order given.
    std::vector<nurlo::valid_action> valid = m.valid_actions({}, {"take lamp", "get lamp", "look", "north", "xyzzy"});
    std::vector<std::string> lines;
    for (const auto& v : valid) lines.push_back(v.line);
    EXPECT_EQ(lines, (std::vector<std::string>{"take lamp", "north"}));
    EXPECT_EQ(m.snapshot(), saved);
    std::vector<std::string> made = m.candidate_actions();
    EXPECT_NE(std::find(made.begin(), made.end(), "crouch"), made.end());
    nurlo::machine g1 = started(builds[2]);
    made = g1.candidate_actions();
    EXPECT_NE(std::find(made.begin(), made.end(), "crouch"), made.end());
    // A line with two objects and a preposition shows that candidates are built from more than
    // single verbs.
    EXPECT_NE(std::find(made.begin(), made.end(), "put lamp in box"), made.end());
}

// Where a timer runs, waiting changes the world: valid_actions offers the
// story's no-op for it, marked, and not where waiting changes nothing (the
// cat's daemon runs every turn, and the learning in the hall left its
// comings and goings out of the world).
TEST(facts, valid_actions_offer_the_no_op_while_time_changes_the_world) {
    // `before` is played from the opening state; `waits` says whether one more "wait" would change
    // the world from there.
    struct state {
        std::vector<std::string> before;
        bool waits;
    };
    const std::vector<std::string> burning = {"north", "burn fuse", "south"};
    // Appends `waits` waits to the fuse sequence: then(2) is north, burn fuse, south, wait, wait.
    auto then = [&](int waits) {
        std::vector<std::string> lines = burning;
        lines.insert(lines.end(), static_cast<size_t>(waits), "wait");
        return lines;
    };
    const state states[] = {
        {{}, false},
        // The cat coming into the garden puts it before the player among
        // the garden's things: a change the learning did not see.
        {{"north"}, true},
        {{"north", "wait"}, false},
        {burning, true},
        {then(2), true},  // the next turn burns it out
        {then(3), false},
    };
    for (const build& b : builds) {
        nurlo::machine m = started(b);
        auto start = m.snapshot();
        for (const state& s : states) {
            SCOPED_TRACE(std::string(b.file) + " " + b.debug_file + " after " + std::to_string(s.before.size()));
            // Each row starts from the opening state again, so what one row burnt or moved does
            // not reach the next.
            m.restore(start);
            for (const std::string& line : s.before) m.step(line);
            auto from = m.snapshot();
            // The world one wait ahead, as a reference: a line marked as the no-op must lead to
            // exactly this key.
            uint64_t waited = m.try_actions(from, {"wait"}, false)[0].world_key;
            std::vector<nurlo::valid_action> valid = m.valid_actions(from);
            std::vector<std::string> marked;
            for (const nurlo::valid_action& v : valid) {
                if (!v.no_op) continue;
                marked.push_back(v.line);
                EXPECT_EQ(v.world_key, waited);
            }
            // Comparing the whole list also rules out a second marked line, or a marked line other
            // than "wait".
            EXPECT_EQ(marked, s.waits ? std::vector<std::string>{"wait"} : std::vector<std::string>{});
            // Given lines: the no-op among them stands for its world.
            valid = m.valid_actions(from, {"wait", "crouch"});
            // "crouch" changes the world in each of these states, so it is always there, and
            // "wait" joins it only where time matters. This is an ASSERT because `front` and
            // `back` need a non-empty vector; with one entry both name "crouch".
            ASSERT_EQ(valid.size(), s.waits ? 2u : 1u);
            EXPECT_EQ(valid.front().line, s.waits ? "wait" : "crouch");
            EXPECT_EQ(valid.front().no_op, s.waits);
            EXPECT_EQ(valid.back().line, "crouch");
            EXPECT_FALSE(valid.back().no_op);
            EXPECT_EQ(m.snapshot(), from);
        }
    }
}

TEST(facts, bad_calls_are_errors) {
    nurlo::machine m = started(builds[0]);
    EXPECT_THROW(m.object_name(0), nurlo::error);
    EXPECT_THROW(m.object_name(100000), nurlo::error);
    // In 32 bits 0xFFFFFFF0 + 32 wraps round to 0x10, so a range check on the plain sum would let
    // this read through.
    EXPECT_THROW(m.read_memory(0xFFFFFFF0u, 32), nurlo::error);
    // A story has 240 globals, numbered 0 to 239, so this is the first number past the end.
    EXPECT_THROW(m.global_value(240), nurlo::error);
    EXPECT_THROW(m.global_value(-1), nurlo::error);
    EXPECT_EQ(m.read_memory(0, 2).size(), 2u);
    nurlo::options o;
    // The walkthrough is plain text, not a debugging file. Construction and start still succeed,
    // and the error comes from the query that needs the facts.
    o.debug_file = world_dir + "world.walk";
    nurlo::machine bad(nurlo::story::from_file(world_dir + "world.z5"), o);
    bad.start();
    EXPECT_THROW(bad.location(), nurlo::error);
    // `m` is used after the move on purpose: its queries must throw. Checks that need a working
    // `m` have to stay above this line.
    nurlo::machine moved = std::move(m);
    EXPECT_THROW(m.player(), nurlo::error);
    EXPECT_THROW(m.world_key(), nurlo::error);
}

TEST(facts, objects_reads_the_table_quickly) {
    nurlo::machine m(nurlo::story::from_file(world_dir + "crowd.z5"));
    m.start();
    std::vector<nurlo::object_entry> all = m.objects();
    ASSERT_EQ(all.size(), 250u);
    // First, a middle and last object, so an offset slip at either end of the table shows. The
    // ASSERT above keeps index 249 in range.
    for (int n : {1, 100, 250}) {
        nurlo::object_info o = m.object(n);
        EXPECT_EQ(all[static_cast<size_t>(n - 1)].parent, o.parent);
        EXPECT_EQ(all[static_cast<size_t>(n - 1)].child, o.child);
        for (int a : o.attributes) EXPECT_TRUE(all[static_cast<size_t>(n - 1)].has(a));
    }
    constexpr int rounds = 20000;
    auto t0 = std::chrono::steady_clock::now();
    // Summing the sizes gives the calls a used result, and dividing by `rounds` gives back the
    // entry count for the printout. The time is only printed, never checked, so a slow host cannot
    // fail the test.
    size_t total = 0;
    for (int i = 0; i < rounds; i++) total += m.objects().size();
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / rounds;
    std::printf("objects(): %zu entries in %.2f us\n", total / rounds, us);
}

}  // namespace

namespace {

bool sees(const nurlo::machine& m, const std::string& name) { return holds(m, m.visible_objects(), name); }

TEST(facts, visible_objects_leave_out_closed_boxes_and_dark_rooms_by_the_debugging_file) {
    nurlo::machine m = started(builds[4]);
    auto saved = m.snapshot();
    EXPECT_TRUE(sees(m, "wooden box"));
    EXPECT_FALSE(sees(m, "silver coin"));  // in the closed box
    EXPECT_NE(m.visible_objects().basis.find("debugging file"), std::string::npos);
    m.step("open box");
    EXPECT_TRUE(sees(m, "silver coin"));
    m.restore(saved);
    // The lamp is carried but not lit, which is what makes the cellar dark.
    for (const char* line : {"take lamp", "down"}) m.step(line);
    // Inform's location is its darkness object there; the player is in the cellar.
    EXPECT_EQ(m.object_name(m.objects()[static_cast<size_t>(m.player().number - 1)].parent), "Cellar");
    EXPECT_TRUE(m.visible_objects().numbers.empty());  // dark: nothing but what is held
    EXPECT_NE(m.visible_objects().basis.find("dark"), std::string::npos);
    EXPECT_TRUE(holds(m, m.inventory(), "brass lamp"));
    for (const char* line : {"up", "turn on lamp", "down"}) m.step(line);
    EXPECT_TRUE(sees(m, "golden crown"));
    // Without the debugging file: the room's whole tree, said so.
    nurlo::machine plain = started(builds[0]);
    // The box is closed here too, yet the coin is listed: without the debugging file the contents
    // of closed boxes are not filtered out, and the basis has to admit it.
    EXPECT_TRUE(sees(plain, "silver coin"));
    EXPECT_NE(plain.visible_objects().basis.find("not known"), std::string::npos);
}

TEST(facts, every_result_carries_the_game_state) {
    for (const build& b : {builds[0], builds[4]}) {
        SCOPED_TRACE(std::string(b.file) + " " + b.debug_file);
        // Nothing learned: the main loop's read from start's first stop.
        nurlo::options o;
        if (*b.debug_file) o.debug_file = world_dir + b.debug_file;
        // Built by hand instead of through `started`, which discards the result of `start` that is
        // checked next.
        nurlo::machine m(nurlo::story::from_file(world_dir + b.file), o);
        EXPECT_EQ(m.start().game, nurlo::game_status::playing);
        auto saved = m.snapshot();
        EXPECT_EQ(m.step("north").game, nurlo::game_status::playing);
        EXPECT_EQ(m.step("eat mushroom").game, nurlo::game_status::died);
        // Answers the prompt after the death; the new game must report playing again, not the
        // earlier death.
        EXPECT_EQ(m.step("restart").game, nurlo::game_status::playing);
        m.restore(saved);
        for (const char* line : {"take lamp", "turn on lamp", "down"}) {
            EXPECT_EQ(m.step(line).game, nurlo::game_status::playing);
        }
        EXPECT_EQ(m.step("take crown").game, nurlo::game_status::won);
        EXPECT_EQ(m.step("quit").game, nurlo::game_status::finished);
        // A machine that only restored knows no main loop: the text tells.
        nurlo::machine other(nurlo::story::from_file(world_dir + b.file), o);
        other.restore(saved);
        other.step("north");
        EXPECT_EQ(other.step("eat mushroom").game, nurlo::game_status::died);
        // With the facts learned, as game_state() says.
        m.restore(saved);
        // Called for its effect, not its value: asking for a fact makes the machine learn them, so
        // the next steps take the other way to the status.
        m.max_score();
        m.step("north");
        nurlo::result r = m.step("eat mushroom");
        EXPECT_EQ(r.game, nurlo::game_status::died);
        EXPECT_EQ(r.game, m.game_state(r.text).status);
    }
}

// At every step of the walkthrough that changes the world, valid_actions
// (its own candidates) has a line that leads to the same world, where the
// grammar has the command (restart is a meta verb, left out).
TEST(facts, valid_actions_reach_every_walkthrough_change) {
    for (const build& b : builds) {
        SCOPED_TRACE(std::string(b.file) + " " + b.debug_file);
        nurlo::machine m = started(b);
        int reached = 0, changes = 0;
        for (const walk_step& s : walkthrough()) {
            if (s.changes && s.line != "restart") {
                changes++;
                auto from = m.snapshot();
                uint64_t wanted = m.try_actions(from, {s.line}, false)[0].world_key;
                std::vector<nurlo::valid_action> valid = m.valid_actions(from);
                // Matched by world key, not by text, since a candidate may word the same action
                // differently from the walkthrough.
                auto it = std::find_if(valid.begin(), valid.end(),
                                       [&](const nurlo::valid_action& v) { return v.world_key == wanted; });
                if (it != valid.end()) reached++;
                else ADD_FAILURE() << "no line of valid_actions does '" << s.line << "' (" << valid.size() << " lines)";
                EXPECT_EQ(m.snapshot(), from);
            }
            // Played for every line, also those not checked above, because later commands depend
            // on the state the earlier ones leave.
            m.step(s.line);
        }
        std::printf("%-24s valid_actions reach %d/%d changes\n", (std::string(b.file) + " " + b.debug_file).c_str(),
                    reached, changes);
    }
}

}  // namespace

namespace {

// A grammar table whose verbs point anywhere: the lines come from the
// dictionary's flags instead, with no fault.
TEST(facts, a_damaged_grammar_table_falls_back_on_the_dictionary) {
    std::ifstream file(world_dir + "world.z5", std::ios::binary);
    // The stream buffer iterator copies raw bytes without skipping whitespace, which a binary
    // image needs.
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), {});
    // The header word at 0x0E is the start of static memory, high byte first, where Inform places
    // its grammar table: bytes 0x12 0x34 would give 0x1234.
    uint32_t table = static_cast<uint32_t>(image[0x0E] << 8 | image[0x0F]);
    // Overwrites 128 bytes, so 64 two-byte table entries become 0xFFFF. The second bound keeps the
    // writes inside the image.
    for (uint32_t at = table; at < table + 128 && at < image.size(); at++) image[at] = 0xFF;
    nurlo::machine m(nurlo::story::from_bytes(image.data(), image.size()));
    m.start();
    std::vector<std::string> lines = m.candidate_actions();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "crouch"), lines.end());
    auto from = m.snapshot();
    // The result is not looked at: the call only has to get through the damaged table without
    // throwing and leave the machine where it was.
    m.valid_actions();
    EXPECT_EQ(m.snapshot(), from);
}

}  // namespace
