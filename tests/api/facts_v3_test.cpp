// The world's facts on a story laid out as the 1980s ones are: version 3,
// global 0 the location, globals 1 and 2 score and moves, a dictionary
// whose flag byte marks verbs (0x40), nouns (0x80), adjectives (0x20),
// directions (0x10) and prepositions (0x08), and a tiny parser of its own
// that keeps the verb, the noun and the word count in globals of scratch
// and a door's state in a global of the world. A mouse wanders every turn;
// crash faults and spin loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "nurlo/nurlo.h"
#include "support/opcodes.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

// Objects.
enum : uint8_t { porch = 1, hall, vault, player, key, mushroom, crown, door, mouse };
// Globals as variables: 0x10 + n.
constexpr uint8_t location = 0x10, score = 0x11, moves = 0x12, unlocked = 0x13, verb = 0x14, noun_word = 0x15,
                  noun = 0x16, words = 0x17, item = 0x18, scratch = 0x19;
constexpr int fixed = 0;  // the attribute of what cannot be taken

std::vector<uint8_t> tiny_story() {
    story_builder b(3);
    object_definition rooms[3] = {{0, hall, player, {}, "Porch", {}, {}},
                                  {0, vault, door, {}, "Hall", {}, {}},
                                  {0, 0, crown, {}, "Vault", {}, {}}};
    std::vector<object_definition> table = {
        rooms[0], rooms[1], rooms[2],
        {porch, key, 0, {}, "you", {}, {}},
        {porch, mouse, 0, {}, "brass key", {}, {}},
        {hall, 0, 0, {}, "red mushroom", {}, {}},
        {vault, 0, 0, {}, "golden crown", {}, {}},
        {hall, mushroom, 0, {fixed}, "oak door", {}, {}},
        {porch, 0, 0, {}, "mouse", {}, {}},
    };
    b.objects({}, table);
    struct word_flags {
        const char* word;
        uint8_t flags;
    };
    std::vector<word_flags> dictionary = {
        {"brass", 0x20}, {"crash", 0x40}, {"crown", 0x80}, {"door", 0x80},  {"drop", 0x40},   {"eat", 0x40},  {"get", 0x40},
        {"golden", 0x20}, {"i", 0x40},    {"inventory", 0x40}, {"key", 0x80}, {"l", 0x40},   {"look", 0x40},
        {"mouse", 0x80},  {"mushroom", 0x80}, {"n", 0x10},  {"north", 0x10}, {"oak", 0x20},  {"quit", 0x40},
        {"red", 0x20},    {"restart", 0x40}, {"s", 0x10},   {"score", 0x40}, {"south", 0x10}, {"spin", 0x40}, {"take", 0x40},
        {"unlock", 0x40}, {"wait", 0x40},  {"with", 0x08}, {"z", 0x40},
    };
    std::vector<std::string> list;
    for (const word_flags& w : dictionary) list.push_back(w.word);
    b.dictionary(" ", list);
    for (const word_flags& w : dictionary) b.image()[b.dictionary_entry(w.word) + 4] = w.flags;
    auto word = [&](const char* w) { return large(static_cast<uint16_t>(b.dictionary_entry(w))); };
    b.label("text");
    b.byte(60);
    b.fill(62);
    b.label("parse");
    b.byte(4);
    b.fill(18);
    uint16_t text = static_cast<uint16_t>(b.address("text")), parse = static_cast<uint16_t>(b.address("parse"));
    b.end_dynamic();

    b.start();
    b.op(op_store, {small(location), small(porch)});
    b.print("Tiny World. A story of the old layout.");
    b.op(op_new_line);
    b.op(op_call_vs, {routine("look")}).store(scratch);
    // The main loop: read, find the verb and the noun, act, pass the turn.
    b.label("turn");
    b.op(op_new_line);
    b.print(">");
    b.op(op_read, {large(text), large(parse)});
    b.op(op_loadb, {large(parse), small(1)}).store(words);
    b.op(op_loadw, {large(parse), small(1)}).store(verb);
    b.op(op_store, {small(noun_word), small(0)});
    b.op(op_store, {small(noun), small(0)});
    b.op(op_jl, {var(words), small(2)}).branch("dispatch", true, true);
    b.op(op_loadw, {large(parse), small(3)}).store(noun_word);
    const std::pair<const char*, uint8_t> nouns[] = {{"key", key}, {"mushroom", mushroom}, {"crown", crown},
                                                     {"door", door}, {"mouse", mouse}};
    for (const auto& [w, object] : nouns) {
        std::string next = std::string("not_") + w;
        b.op(op_je, {var(noun_word), word(w)}).branch(next, false, true);
        b.op(op_store, {small(noun), small(object)});
        b.label(next);
    }
    b.label("dispatch");
    b.op(op_je, {var(verb), word("look"), word("l")}).branch("do_look", true, true);
    b.op(op_je, {var(verb), word("inventory"), word("i")}).branch("do_inventory", true, true);
    b.op(op_je, {var(verb), word("wait"), word("z")}).branch("do_wait", true, true);
    b.op(op_je, {var(verb), word("take"), word("get")}).branch("do_take", true, true);
    b.op(op_je, {var(verb), word("drop")}).branch("do_drop", true, true);
    b.op(op_je, {var(verb), word("north"), word("n")}).branch("do_north", true, true);
    b.op(op_je, {var(verb), word("south"), word("s")}).branch("do_south", true, true);
    b.op(op_je, {var(verb), word("unlock")}).branch("do_unlock", true, true);
    b.op(op_je, {var(verb), word("eat")}).branch("do_eat", true, true);
    b.op(op_je, {var(verb), word("score")}).branch("do_score", true, true);
    b.op(op_je, {var(verb), word("quit")}).branch("do_quit", true, true);
    b.op(op_je, {var(verb), word("crash")}).branch("do_crash", true, true);
    b.op(op_je, {var(verb), word("spin")}).branch("do_spin", true, true);
    b.print("I don't know that word.");
    b.jump("turn");
    // The turn passes: the mouse, unless held, runs to the other of porch
    // and hall.
    b.label("end_turn");
    b.op(op_inc, {small(moves)});
    b.op(op_jin, {small(mouse), small(player)}).branch("turn", true, true);
    b.op(op_jin, {small(mouse), small(porch)}).branch("mouse_to_hall", true, true);
    b.op(op_insert_obj, {small(mouse), small(porch)});
    b.jump("turn");
    b.label("mouse_to_hall");
    b.op(op_insert_obj, {small(mouse), small(hall)});
    b.jump("turn");

    b.label("do_look");
    b.op(op_call_vs, {routine("look")}).store(scratch);
    b.jump("end_turn");
    b.label("do_inventory");
    b.print("You have:");
    b.op(op_get_child, {small(player)}).store(item).branch("list", true, true);
    b.print(" nothing.");
    b.jump("end_turn");
    b.label("list");
    b.print(" ");
    b.op(op_print_obj, {var(item)});
    b.op(op_get_sibling, {var(item)}).store(item).branch("list", true, true);
    b.jump("end_turn");
    b.label("do_wait");
    b.print("Time passes.");
    b.jump("end_turn");
    b.label("do_take");
    b.op(op_jz, {var(noun)}).branch("cannot_see", true, true);
    b.op(op_jin, {var(noun), var(location)}).branch("take_here", true, true);
    b.label("cannot_see");
    b.print("You can't see that here.");
    b.jump("end_turn");
    b.label("take_here");
    b.op(op_test_attr, {var(noun), small(fixed)}).branch("wont_budge", true, true);
    b.op(op_insert_obj, {var(noun), small(player)});
    b.print("Taken.");
    b.op(op_je, {var(noun), small(crown)}).branch("win", true, true);
    b.jump("end_turn");
    b.label("wont_budge");
    b.print("It won't budge.");
    b.jump("end_turn");
    b.label("do_drop");
    b.op(op_jz, {var(noun)}).branch("not_held", true, true);
    b.op(op_jin, {var(noun), small(player)}).branch("drop_it", true, true);
    b.label("not_held");
    b.print("You don't have that.");
    b.jump("end_turn");
    b.label("drop_it");
    b.op(op_insert_obj, {var(noun), var(location)});
    b.print("Dropped.");
    b.jump("end_turn");
    auto go = [&](const char* label, uint8_t to) {
        b.label(label);
        b.op(op_store, {small(location), small(to)});
        b.op(op_insert_obj, {small(player), small(to)});
        b.op(op_call_vs, {routine("look")}).store(scratch);
        b.jump("end_turn");
    };
    b.label("do_north");
    b.op(op_je, {var(location), small(porch)}).branch("to_hall", true, true);
    b.op(op_je, {var(location), small(hall)}).branch("through_door", true, true);
    b.label("no_way");
    b.print("You can't go that way.");
    b.jump("end_turn");
    b.label("through_door");
    b.op(op_jz, {var(unlocked)}).branch("locked", true, true);
    b.jump("to_vault");
    b.label("locked");
    b.print("The door is locked.");
    b.jump("end_turn");
    b.label("do_south");
    b.op(op_je, {var(location), small(hall)}).branch("to_porch", true, true);
    b.op(op_je, {var(location), small(vault)}).branch("to_hall", true, true);
    b.jump("no_way");
    go("to_hall", hall);
    go("to_vault", vault);
    go("to_porch", porch);
    b.label("do_unlock");
    b.op(op_je, {var(noun), small(door)}).branch("unlock_door", true, true);
    b.print("You can't unlock that.");
    b.jump("end_turn");
    b.label("unlock_door");
    b.op(op_je, {var(location), small(hall)}).branch("at_door", true, true);
    b.jump("cannot_see");
    b.label("at_door");
    b.op(op_jz, {var(unlocked)}).branch("still_locked", true, true);
    b.print("It is unlocked already.");
    b.jump("end_turn");
    b.label("still_locked");
    b.op(op_jin, {small(key), small(player)}).branch("with_key", true, true);
    b.print("You have no key.");
    b.jump("end_turn");
    b.label("with_key");
    b.op(op_store, {small(unlocked), small(1)});
    b.op(op_add, {var(score), small(5)}).store(score);
    b.print("Unlocked.");
    b.jump("end_turn");
    b.label("do_eat");
    b.op(op_je, {var(noun), small(mushroom)}).branch("eat_mushroom", true, true);
    b.print("You can't eat that.");
    b.jump("end_turn");
    b.label("eat_mushroom");
    b.op(op_jin, {small(mushroom), var(location)}).branch("die", true, true);
    b.op(op_jin, {small(mushroom), small(player)}).branch("die", true, true);
    b.jump("cannot_see");
    b.label("die");
    b.print("It was poisonous. You have died.");
    b.jump("the_end");
    b.label("win");
    b.op(op_add, {var(score), small(10)}).store(score);
    b.print(" You have won!");
    b.jump("the_end");
    b.label("do_score");
    b.print("Your score is ");
    b.op(op_print_num, {var(score)});
    b.print(" out of a possible 15.");
    b.jump("end_turn");
    b.label("do_quit");
    b.op(op_quit);
    // Lines that fault and that loop, for the bounds of try_actions.
    b.label("do_crash");
    b.op(0x00);
    b.label("do_spin");
    b.jump("do_spin");
    // The end: a read of its own until restart or quit.
    b.label("the_end");
    b.op(op_new_line);
    b.print("Would you like to restart or quit?");
    b.op(op_new_line);
    b.print(">");
    b.op(op_read, {large(text), large(parse)});
    b.op(op_loadw, {large(parse), small(1)}).store(verb);
    b.op(op_je, {var(verb), word("restart")}).branch("again", true, true);
    b.op(op_je, {var(verb), word("quit")}).branch("do_quit", true, true);
    b.jump("the_end");
    b.label("again");
    b.op(op_restart);

    // look: the room's name, then what else is in it.
    b.routine("look", 0);
    b.op(op_print_obj, {var(location)});
    b.op(op_get_child, {var(location)}).store(item).branch("look_list", true, true);
    b.op(op_rtrue);
    b.label("look_list");
    b.op(op_je, {var(item), small(player)}).branch("look_next", true, true);
    b.op(op_new_line);
    b.print("There is a ");
    b.op(op_print_obj, {var(item)});
    b.print(" here.");
    b.label("look_next");
    b.op(op_get_sibling, {var(item)}).store(item).branch("look_list", true, true);
    b.op(op_rtrue);
    return b.finish();
}

struct walk_step {
    const char* line;
    bool changes;
};
// The walkthrough, with which commands change the world (the mouse's
// running is the world's own change, not the command's).
const walk_step walk[] = {
    {"look", false},        {"inventory", false},   {"xyzzy", false},       {"wait", false},
    {"score", false},       {"take key", true},     {"take key", false},    {"take mouse", true},
    {"drop mouse", true},   {"north", true},        {"take door", false},   {"north", false},
    {"unlock door", true},  {"unlock door", false}, {"drop key", true},     {"take key", true},
    {"south", true},        {"north", true},        {"eat mushroom", true}, {"restart", true},
    {"take key", true},     {"north", true},        {"unlock door", true},  {"north", true},
    {"take crown", true},
};

nurlo::machine started() {
    static const nurlo::story s = [] {
        std::vector<uint8_t> image = tiny_story();
        return nurlo::story::from_bytes(image.data(), image.size());
    }();
    nurlo::machine m(s);
    m.start();
    return m;
}

std::string name_of(const nurlo::machine& m, int n) { return n ? m.object_name(n) : ""; }

TEST(facts_v3, player_location_inventory_dictionary_and_score) {
    nurlo::machine m = started();
    EXPECT_EQ(m.location().number, porch);
    EXPECT_EQ(m.location().basis, "global 0");
    EXPECT_EQ(m.player().number, player);
    EXPECT_FALSE(m.player().basis.empty());
    EXPECT_TRUE(m.inventory().numbers.empty());
    std::vector<int> seen = m.visible_objects().numbers;
    EXPECT_NE(std::find(seen.begin(), seen.end(), key), seen.end());
    EXPECT_EQ(m.max_score(), 15);
    for (const char* line : {"take key", "north", "unlock door"}) m.step(line);
    EXPECT_EQ(name_of(m, m.location().number), "Hall");
    EXPECT_EQ(m.inventory().numbers, std::vector<int>{key});
    EXPECT_EQ(m.score(), 5);
    EXPECT_EQ(m.moves(), 3);
    std::vector<nurlo::dictionary_entry> d = m.dictionary();
    auto entry = [&](const std::string& w) {
        auto it = std::find_if(d.begin(), d.end(), [&](const nurlo::dictionary_entry& e) { return e.word == w; });
        return it == d.end() ? nurlo::dictionary_entry{} : *it;
    };
    EXPECT_TRUE(entry("take").verb && !entry("take").noun);
    EXPECT_TRUE(entry("key").noun);
    EXPECT_TRUE(entry("north").direction);
    EXPECT_TRUE(entry("golden").adjective);
    EXPECT_TRUE(entry("with").preposition);
    EXPECT_EQ(entry("take").verb_number, -1);  // no Inform grammar
}

TEST(facts_v3, the_game_state_follows_a_death_and_a_win) {
    nurlo::machine m = started();
    auto saved = m.snapshot();
    m.step("north");
    nurlo::result r = m.step("eat mushroom");
    EXPECT_EQ(r.game, nurlo::game_status::died);
    EXPECT_EQ(m.game_state(r.text).status, nurlo::game_status::died);
    EXPECT_EQ(m.step("restart").game, nurlo::game_status::playing);
    EXPECT_EQ(m.location().number, porch);
    m.restore(saved);
    for (const char* line : {"take key", "north", "unlock door", "north"}) m.step(line);
    r = m.step("take crown");
    EXPECT_EQ(m.game_state(r.text).status, nurlo::game_status::won);
    EXPECT_EQ(r.game, nurlo::game_status::won);
    EXPECT_EQ(m.step("quit").game, nurlo::game_status::finished);
}

// The world key against the walkthrough, and valid_actions (from the
// dictionary's flags) reaching every change.
TEST(facts_v3, the_world_key_and_valid_actions_on_the_walkthrough) {
    nurlo::machine m = started();
    int changes = 0, flagged = 0, noops = 0, false_flags = 0, reached = 0, expressible = 0;
    for (const walk_step& s : walk) {
        auto from = m.snapshot();
        nurlo::action_result tried = m.try_actions(from, {s.line}, false)[0];
        (s.changes ? changes : noops)++;
        if (tried.world_changed) (s.changes ? flagged : false_flags)++;
        EXPECT_EQ(tried.world_changed, s.changes) << s.line;
        if (s.changes && std::string(s.line) != "restart") {
            expressible++;
            std::vector<nurlo::valid_action> valid = m.valid_actions(from);
            bool found = std::any_of(valid.begin(), valid.end(),
                                     [&](const nurlo::valid_action& v) { return v.world_key == tried.world_key; });
            reached += found;
            EXPECT_TRUE(found) << "no line of valid_actions does '" << s.line << "'";
        }
        m.step(s.line);
    }
    std::printf("v3 tiny world: world_changed %d/%d changes, %d/%d no-ops; valid_actions reach %d/%d\n", flagged,
                changes, false_flags, noops, reached, expressible);
}

TEST(facts_v3, valid_actions_drop_no_ops_and_group_equal_worlds) {
    nurlo::machine m = started();
    std::vector<nurlo::valid_action> valid = m.valid_actions();
    std::vector<std::string> lines;
    for (const nurlo::valid_action& v : valid) lines.push_back(v.line);
    // take and get lead to one world: the shorter line stands for it; n
    // and north too. look, wait and what fails are no-ops.
    EXPECT_EQ(lines, (std::vector<std::string>{"n", "get key", "get mouse"}));
}

// A line that faults or loops is one result among the others: faulted, or
// stopped at the per-candidate budget, and the machine is back at the
// snapshot for the next line and after the call.
TEST(facts_v3, candidates_that_fault_or_loop_come_back_bounded) {
    nurlo::machine m = started();
    auto from = m.snapshot();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<nurlo::action_result> tried = m.try_actions(from, {"crash", "spin", "take key", "crash"}, true);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(tried.size(), 4u);
    EXPECT_TRUE(tried[0].faulted);
    EXPECT_FALSE(tried[0].world_changed);
    EXPECT_FALSE(tried[1].faulted);
    EXPECT_EQ(tried[1].step.state, nurlo::waiting::budget_exhausted);
    EXPECT_FALSE(tried[1].world_changed);
    EXPECT_TRUE(tried[1].snapshot.empty() || !tried[1].world_changed);
    EXPECT_TRUE(tried[2].world_changed);  // after a fault and a loop, from the snapshot still
    EXPECT_TRUE(tried[3].faulted);
    EXPECT_EQ(m.snapshot(), from);
    EXPECT_EQ(m.state(), nurlo::waiting::line);
    EXPECT_LT(seconds, 5.0);
    // valid_actions tries both (they are verbs of the dictionary) and keeps neither.
    std::vector<nurlo::valid_action> valid = m.valid_actions();
    for (const nurlo::valid_action& v : valid) EXPECT_TRUE(v.line != "crash" && v.line != "spin") << v.line;
    EXPECT_EQ(m.snapshot(), from);
}

// Calls on a machine that faulted or finished: the facts still answer from
// memory, the calls that need a state to go on from are errors, and a
// restore brings it back.
TEST(facts_v3, calls_on_a_dead_or_finished_machine) {
    nurlo::machine m = started();
    auto from = m.snapshot();
    EXPECT_THROW(m.step("crash"), nurlo::story_fault);
    EXPECT_EQ(m.location().number, porch);
    EXPECT_EQ(m.player().number, player);
    EXPECT_EQ(m.game_state().status, nurlo::game_status::playing);
    m.world_key();
    EXPECT_THROW(m.valid_actions(), nurlo::error);  // no state to take a snapshot of
    EXPECT_FALSE(m.valid_actions(from).empty());     // a snapshot given is restored
    EXPECT_EQ(m.snapshot(), from);
    m.step("quit");
    EXPECT_EQ(m.game_state().status, nurlo::game_status::finished);
    EXPECT_THROW(m.valid_actions(), nurlo::error);
    EXPECT_EQ(m.try_actions(from, {"take key"}, false)[0].world_changed, true);
    EXPECT_EQ(m.state(), nurlo::waiting::line);
}

// Tables that lie: a grammar whose verbs point anywhere, an object tree
// with a loop. The facts come back (fewer lines, a bounded walk), without
// a fault.
TEST(facts_v3, damaged_tables_give_fewer_facts_not_faults) {
    std::vector<uint8_t> image = tiny_story();
    // The tree under the porch loops where the story's own look does not
    // go: the player's sibling the mouse, whose child is the key, whose
    // sibling is itself and whose child is the mouse.
    uint32_t objects = static_cast<uint32_t>(image[0x0A] << 8 | image[0x0B]);
    auto entry = [&](int n) { return objects + 31 * 2 + 9 * static_cast<uint32_t>(n - 1); };
    image[entry(player) + 5] = mouse;
    image[entry(mouse) + 6] = key;
    image[entry(key) + 4] = mouse, image[entry(key) + 5] = key, image[entry(key) + 6] = mouse;
    // The dictionary's entry count far past its end.
    uint32_t dictionary = static_cast<uint32_t>(image[0x08] << 8 | image[0x09]);
    uint32_t count_at = dictionary + 1 + image[dictionary] + 1;
    image[count_at] = 0x7F, image[count_at + 1] = 0xFF;
    nurlo::story s = nurlo::story::from_bytes(image.data(), image.size());
    nurlo::machine m(s);
    m.start();
    m.location();
    m.player();
    // Each object at most once, however often the links reach it.
    for (std::vector<int> listed : {m.visible_objects().numbers, m.inventory().numbers}) {
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
    }
    EXPECT_EQ(m.visible_objects().numbers, std::vector<int>({mouse, key}));
    m.dictionary();
    m.candidate_actions();
    auto from = m.snapshot();
    m.valid_actions();
    EXPECT_EQ(m.snapshot(), from);
}

}  // namespace
