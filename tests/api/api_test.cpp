// The library's face: machines driven call by call give what the console
// gives, snapshots bring back the whole state, and bad input of every kind
// comes back as an error with the machine intact.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "nurlo/nurlo.h"
#include "support/run_nurlo.h"

namespace {

const std::string demo_path = std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5";
const std::string driven_path = std::string(NURLO_SOURCE_DIR) + "/tests/stories/api/driven.z5";

// The demo's commands in order, one to a line of the file, without their newlines.
std::vector<std::string> walkthrough() {
    std::ifstream file(std::string(NURLO_SOURCE_DIR) + "/demo/walkthrough.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The width at which the library's text is compared with the console's. The default options do not
// wrap, and their text differs.
nurlo::options wrapped_at_80() {
    nurlo::options o;
    o.columns = 80;
    return o;
}

// The console's own output for these lines, seeded as the library is.
std::string console_text(const std::string& story, const std::vector<std::string>& lines,
                         const std::vector<std::string>& flags = {}) {
    // The console reads the whole game from its input, so each line, the last one too, gets the
    // newline that ends it.
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    // The seed is in the environment for this one run and is taken out again, so that later runs
    // do not pick it up.
    setenv("NURLO_SEED", "1234", 1);
    std::vector<std::string> args = flags;
    args.push_back(story);
    nurlo_test::run_result r = nurlo_test::run_nurlo(args, input);
    unsetenv("NURLO_SEED");
    return r.out;
}

// The library hands out the text call by call and the console as one stream. Joining the pieces
// and comparing the whole shows a character lost, doubled or moved between two calls.
TEST(library, the_demo_played_line_by_line_prints_what_the_console_prints) {
    nurlo::story tea = nurlo::story::from_file(demo_path);
    nurlo::machine m(tea, wrapped_at_80());
    std::string text = m.start().text;
    for (const std::string& line : walkthrough()) {
        nurlo::result r = m.step(line);
        EXPECT_EQ(r.state, nurlo::waiting::line);
        EXPECT_GT(r.instructions, 0u);
        text += r.text;
    }
    EXPECT_EQ(text, console_text(demo_path, walkthrough()));
    EXPECT_EQ(m.score(), 6);
    // Every line of the walkthrough counts as one move in the demo, so the count is the number of
    // lines.
    EXPECT_EQ(m.moves(), static_cast<int>(walkthrough().size()));
}

// Plays the same opening at 80 columns and with the default options. The two must differ, and the
// unwrapped text must hold a stretch longer than 80 characters without a break.
TEST(library, without_wrapping_no_line_is_broken) {
    nurlo::story tea = nurlo::story::from_file(demo_path);
    nurlo::machine wrapped(tea, wrapped_at_80());
    nurlo::machine unwrapped(tea);
    std::string a = wrapped.start().text, b = unwrapped.start().text;
    EXPECT_NE(a, b);
    // The long opening paragraph is one line without wrapping.
    EXPECT_NE(b.find("The post has come, the bees are humming, and it is nearly four o'clock. At four"),
              std::string::npos);
}

TEST(library, a_story_from_bytes_is_the_story_from_its_file) {
    std::ifstream file(demo_path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    nurlo::story from_bytes = nurlo::story::from_bytes(bytes.data(), bytes.size());
    nurlo::story from_file = nurlo::story::from_file(demo_path);
    nurlo::machine a(from_bytes), b(from_file);
    EXPECT_EQ(a.start().text, b.start().text);
    EXPECT_EQ(from_bytes.release(), 1);
    EXPECT_EQ(from_bytes.serial(), "261221");
    // Snapshots name the story by its bytes, so they go across.
    b.restore(a.snapshot());
    // b took its state from a's snapshot, though its story was loaded the other way. The same
    // answer to the next line shows that the restored state really runs.
    EXPECT_EQ(a.step("look").text, b.step("look").text);
}

TEST(library, restore_brings_back_the_state_and_the_same_line_gives_the_same_answer) {
    nurlo::story tea = nurlo::story::from_file(demo_path);
    nurlo::machine m(tea);
    m.start();
    m.step("look under mat");
    std::vector<uint8_t> saved = m.snapshot();
    uint64_t hash = m.memory_hash();
    nurlo::result first = m.step("unlock door with key");
    m.step("open door");
    // The state must have moved away from the snapshot first, or the equal hash and the empty list
    // of changes after the restore would prove nothing.
    EXPECT_NE(m.memory_hash(), hash);
    EXPECT_FALSE(m.changes_since(saved).empty());
    m.restore(saved);
    EXPECT_EQ(m.memory_hash(), hash);
    EXPECT_TRUE(m.changes_since(saved).empty());
    nurlo::result again = m.step("unlock door with key");
    EXPECT_EQ(again.text, first.text);
    // An equal instruction count is stricter than equal text: the second run took a path of the
    // same length through the story.
    EXPECT_EQ(again.instructions, first.instructions);
    // The order in which the two arguments are evaluated does not matter: either way both
    // snapshots are taken just after the same line was played from the saved state. They must
    // agree byte for byte, so a snapshot depends on the state and not on how many restores came
    // before it.
    EXPECT_EQ(m.snapshot(), [&] {
        m.restore(saved);
        m.step("unlock door with key");
        return m.snapshot();
    }());
}

// After the copy, a step of one machine must not show in the other. The twin keeps score 0 while
// the original gains a point, and still finds the key when it looks for itself.
TEST(library, a_copy_goes_its_own_way) {
    nurlo::story tea = nurlo::story::from_file(demo_path);
    nurlo::machine m(tea);
    m.start();
    nurlo::machine twin = m.copy();
    m.step("look under mat");
    EXPECT_EQ(m.score(), 1);
    EXPECT_EQ(twin.score(), 0);
    EXPECT_EQ(twin.step("look under mat").text.find("brass key") != std::string::npos, true);
}

TEST(library, try_actions_runs_each_line_from_the_snapshot) {
    nurlo::story tea = nurlo::story::from_file(demo_path);
    nurlo::machine m(tea);
    m.start();
    std::vector<uint8_t> saved = m.snapshot();
    uint64_t hash = m.memory_hash();
    // The first line comes again as the third. It scores 1 from the snapshot and must print the
    // same both times, while the line between them scores nothing.
    std::vector<nurlo::action_result> tried = m.try_actions(saved, {"look under mat", "north", "look under mat"});
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(tried[0].score_change, 1);
    EXPECT_EQ(tried[1].score_change, 0);
    EXPECT_EQ(tried[2].step.text, tried[0].step.text);  // the first did not carry over
    EXPECT_TRUE(tried[0].memory_changed);
    // The trials leave the machine itself where it was.
    EXPECT_EQ(m.memory_hash(), hash);
}

TEST(library, the_world_object_tree_and_dictionary) {
    nurlo::story tea = nurlo::story::from_file(demo_path);
    nurlo::machine m(tea);
    m.start();
    int count = m.object_count();
    ASSERT_GT(count, 10);
    int kettles = 0;
    // Objects are numbered from 1 to the count, both included. A link of 0 means there is no such
    // object, which is why the child and sibling checks are guarded.
    for (int n = 1; n <= count; n++) {
        nurlo::object_info o = m.object(n);
        if (o.name == "copper kettle") {
            kettles++;
            EXPECT_EQ(m.object(o.parent).name, "iron stove");
        }
        // The tree's links agree: a child's parent is the object.
        if (o.child) {
            EXPECT_EQ(m.object(o.child).parent, n);
        }
        if (o.sibling) {
            // Siblings hang under the same parent, so following a sibling link must not change the
            // parent.
            EXPECT_EQ(m.object(o.sibling).parent, o.parent);
        }
    }
    // Counted because the check of the kettle's parent sits inside the loop, and would pass unseen
    // if no object had the name.
    EXPECT_EQ(kettles, 1);
    std::vector<std::string> words = m.dictionary_words();
    EXPECT_NE(std::find(words.begin(), words.end(), "kettle"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "inventory"), words.end());
    // One past the last object is an error, not an empty object.
    EXPECT_THROW(m.object(count + 1), nurlo::error);
}

// The driven story prints the code of the key it reads, so its answer shows which code arrived.
// The machine is restored to the key wait between the two keys, so that each meets the same state.
TEST(library, a_key_goes_to_read_char_and_a_save_to_the_slot) {
    nurlo::story driven = nurlo::story::from_file(driven_path);
    nurlo::machine m(driven);
    EXPECT_EQ(m.start().text, "\nDriven.\r\n>");
    nurlo::result r = m.step("key");
    EXPECT_EQ(r.state, nurlo::waiting::key);
    EXPECT_EQ(r.text, "key? ");
    std::vector<uint8_t> at_key = m.snapshot();
    EXPECT_EQ(m.key(129).text, "129\r\n>");
    m.restore(at_key);
    EXPECT_EQ(m.key('a').text, "97\r\n>");
    // The story prints the result of its save: 1 when the game has just been saved, and 2 when a
    // restore brings the run back to that point.
    EXPECT_EQ(m.step("save").text, "Save: 1\r\n>");
    // Raises the score after the save. The restore below must take it back to 0, which shows that
    // the saved state returned and not just the message.
    m.step("score");
    EXPECT_EQ(m.score(), 1);
    std::vector<uint8_t> with_save = m.snapshot();
    EXPECT_EQ(m.step("restore").text, "Save: 2\r\n>");
    EXPECT_EQ(m.score(), 0);
    // The slot travels with the snapshot.
    nurlo::machine other(driven);
    other.start();
    // A new machine has an empty slot, so restore fails with 0 and the story goes on. After it
    // takes the snapshot of the machine that saved, the same command succeeds.
    EXPECT_EQ(other.step("restore").text, "Restore failed: 0\r\n>");
    other.restore(with_save);
    EXPECT_EQ(other.step("restore").text, "Save: 2\r\n>");
}

// Each poke adds one to a byte that peek prints, so the number tells which state the machine
// holds. Going back to 1 and then to 0 shows that a restore also undoes bytes written since the
// snapshot.
TEST(library, a_snapshot_holds_bytes_written_far_above_dynamic_memory) {
    nurlo::story driven = nurlo::story::from_file(driven_path);
    nurlo::machine m(driven);
    m.start();
    std::vector<uint8_t> untouched = m.snapshot();
    m.step("poke");
    std::vector<uint8_t> once = m.snapshot();
    // The snapshot grows with the bytes the story has written up there.
    EXPECT_GT(once.size(), untouched.size());
    m.step("poke");
    EXPECT_EQ(m.step("peek").text, "2\r\n>");
    m.restore(once);
    EXPECT_EQ(m.step("peek").text, "1\r\n>");
    m.restore(untouched);
    EXPECT_EQ(m.step("peek").text, "0\r\n>");
    // Copied while the byte is 0. Restoring the original to 1 afterwards must leave the twin's
    // byte alone.
    nurlo::machine twin = m.copy();
    m.restore(once);
    EXPECT_EQ(twin.step("peek").text, "0\r\n>");
}

TEST(library, a_save_directory_holds_the_game_as_a_file) {
    std::string dir = nurlo_test::make_temp_dir();
    nurlo::options o;
    // With a directory set the story sees the same results, 1 and 2, as with the slot, but the
    // game must also be there as a file.
    o.save_directory = dir;
    nurlo::story driven = nurlo::story::from_file(driven_path);
    nurlo::machine m(driven, o);
    m.start();
    EXPECT_EQ(m.step("save").text, "Save: 1\r\n>");
    EXPECT_TRUE(nurlo_test::file_exists(dir + "/game.sav"));
    EXPECT_EQ(m.step("restore").text, "Save: 2\r\n>");
}

TEST(library, a_budget_stops_a_loop_and_resume_goes_on) {
    nurlo::options o;
    o.budget = 100000;
    nurlo::story driven = nurlo::story::from_file(driven_path);
    nurlo::machine m(driven, o);
    m.start();
    nurlo::result r = m.step("loop");
    EXPECT_EQ(r.state, nurlo::waiting::budget_exhausted);
    // The stop comes at the exact count, not at some later check.
    EXPECT_EQ(r.instructions, 100000u);
    std::vector<uint8_t> stopped = m.snapshot();
    // The number given to resume is the budget of that call, in place of the one in the options.
    r = m.resume(5000);
    EXPECT_EQ(r.state, nurlo::waiting::budget_exhausted);
    EXPECT_EQ(r.instructions, 5000u);
    // The count is exact: a step that ends early says how far it went.
    nurlo::machine plain(driven);
    plain.start();
    // The cost of answering this line is measured without a budget. A budget of just that many
    // instructions must reach the next wait, and one fewer must stop short of it.
    uint64_t echo = plain.step("hello").instructions;
    nurlo::options tight;
    tight.budget = echo;
    nurlo::machine exact(driven, tight);
    exact.start();
    EXPECT_EQ(exact.step("hello").state, nurlo::waiting::line);
    tight.budget = echo - 1;
    nurlo::machine short_of(driven, tight);
    short_of.start();
    EXPECT_EQ(short_of.step("hello").state, nurlo::waiting::budget_exhausted);
    // The single instruction that was held back completes the call, and the prompt is all the text
    // still to come.
    EXPECT_EQ(short_of.resume(1).text, ">");
    // restore abandons the stop.
    m.restore(stopped);
    // The snapshot was taken at the first budget stop, and the stop is part of what it holds.
    EXPECT_EQ(m.state(), nurlo::waiting::budget_exhausted);
}

TEST(library, faults_come_back_as_errors_and_the_machine_waits_for_a_restore) {
    nurlo::story driven = nurlo::story::from_file(driven_path);
    struct fault_case {
        const char* line;
        nurlo::fault_kind kind;
    };
    // Two ways to fail: an instruction that cannot be run, and calls nested until the frames run
    // out. A new machine is made for each, so one fault cannot affect the other.
    for (const fault_case& c : {fault_case{"bad", nurlo::fault_kind::invalid_instruction},
                                fault_case{"deep", nurlo::fault_kind::call_stack_overflow}}) {
        const char* line = c.line;
        nurlo::machine m(driven);
        m.start();
        std::vector<uint8_t> saved = m.snapshot();
        try {
            m.step(line);
            FAIL() << line;
        } catch (const nurlo::story_fault& fault) {
            // Searching backwards from position 0 can match just at the start, so the message must
            // begin with the stars. In the error text a newline comes first, which puts them at
            // position 1.
            EXPECT_EQ(std::string(fault.what()).rfind("*** ", 0), 0u) << fault.what();
            EXPECT_EQ(fault.partial().errors.find("*** "), 1u);
            EXPECT_EQ(fault.kind(), c.kind) << nurlo::name_of(fault.kind());
            // The message names the pc the record holds, and the console
            // wrote exactly the message between newlines.
            char near[16];
            // The address has at least six upper-case hexadecimal digits, padded with zeros: a pc
            // of 0x4F2 is looked for as "(near 0004F2)".
            std::snprintf(near, sizeof near, "(near %06X)", static_cast<unsigned>(fault.pc()));
            EXPECT_NE(std::string(fault.what()).find(near), std::string::npos) << fault.what();
            EXPECT_EQ(fault.partial().errors, "\n" + std::string(fault.what()) + "\n");
        }
        // After a fault the machine will neither step nor give a snapshot. A restore is what
        // brings it back, so the snapshot has to be taken beforehand.
        EXPECT_THROW(m.step("hello"), nurlo::error);
        EXPECT_THROW(m.snapshot(), nurlo::error);
        m.restore(saved);
        EXPECT_EQ(m.step("hello").text, "[5] hello\r\n>");
        // The fault went with the restore: a quit now is the story's end.
        EXPECT_EQ(m.step("quit").state, nurlo::waiting::finished);
    }
    nurlo::machine m(driven);
    m.start();
    nurlo::result r = m.step("quit");
    EXPECT_EQ(r.state, nurlo::waiting::finished);
    EXPECT_EQ(r.exit_status, 0);
}

// Each bad input: a clear error, and the machine then steps as before.
TEST(library, bad_input_is_refused_and_nothing_is_lost) {
    nurlo::story driven = nurlo::story::from_file(driven_path);
    nurlo::story tea = nurlo::story::from_file(demo_path);
    nurlo::machine other_story(tea);
    other_story.start();
    const std::vector<uint8_t> foreign = other_story.snapshot();

    nurlo::machine m(driven);
    m.start();
    const std::vector<uint8_t> good = m.snapshot();
    auto cut = good;
    // Cut or lengthened, the data no longer has the size it should. The flipped bit keeps the
    // size, so the checksum is what must notice it.
    cut.resize(good.size() - 9);
    auto longer = good;
    longer.push_back(0);
    auto flipped = good;
    flipped[flipped.size() / 2] ^= 0x10;
    // The format word follows the magic; an old snapshot's checksum is by
    // its own format's hash, so the format must be refused first.
    auto of_format = [&](uint32_t format) {
        // Changes the four bytes at offset 8 and leaves the checksum as it was. If the checksum
        // were tested first, these cases would report damage in place of the format.
        auto s = good;
        std::memcpy(s.data() + 8, &format, sizeof format);
        return s;
    };
    // The formats on either side of the current one, 2, because the messages for older and newer
    // differ.
    const auto older = of_format(1), newer = of_format(3);
    // The 255 byte values other than newline, zero included. That is well within the 1022 bytes a
    // line may hold, so the step after the loop must accept it.
    std::string all_bytes;
    for (int b = 0; b < 256; b++) {
        if (b != '\n') all_bytes += static_cast<char>(b);
    }

    struct bad_case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // The machine waits for a line throughout. The key code 300 therefore gets the message about
    // the wait: what the story waits for is tested before the code's range, which is tried further
    // down on a machine that wants a key.
    const std::vector<bad_case> cases = {
        {"a line of 100,000 characters", [&] { m.step(std::string(100000, 'x')); },
         "step: a line holds at most 1022 bytes; this one has 100000"},
        {"a newline inside a line", [&] { m.step("one\ntwo"); }, "step: a line holds no newline (byte 10 at offset 3)"},
        {"a key while a line is wanted", [&] { m.key(13); }, "key: the story waits for a line, not a key"},
        {"a key code out of range", [&] { m.key(300); },
         "key: the story waits for a line, not a key"},
        {"resume without a budget stop", [&] { m.resume(); },
         "resume: the machine did not stop at its budget: the story waits for a line"},
        {"a truncated snapshot", [&] { m.restore(cut); }, "restore: the snapshot is cut short"},
        {"an extended snapshot", [&] { m.restore(longer); }, "restore: the snapshot has bytes past its end"},
        {"a bit-flipped snapshot", [&] { m.restore(flipped); },
         "restore: damaged snapshot: its checksum does not match"},
        {"another story's snapshot", [&] { m.restore(foreign); }, "restore: the snapshot is of another story"},
        {"a snapshot of the format before", [&] { m.restore(older); },
         "restore: the snapshot is of format 1, made by an older nurlo; this one reads format 2"},
        {"a snapshot of a later format", [&] { m.restore(newer); },
         "restore: the snapshot is of format 3, made by a newer nurlo; this one reads format 2"},
        {"an empty snapshot", [&] { m.restore(std::vector<uint8_t>{}); }, "restore: the snapshot is cut short"},
        {"a second start", [&] { m.start(); }, "start: the machine has already started"},
    };
    for (const bad_case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const nurlo::error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        // Compared byte for byte after each refusal, so that a restore which gave up halfway, or a
        // step that had begun to run, would show.
        EXPECT_EQ(m.snapshot(), good) << c.name;
    }
    EXPECT_EQ(m.step(all_bytes).state, nurlo::waiting::line);

    // A machine moved from has no machine left: every call says so.
    nurlo::machine moved(driven);
    // The machine had not been started when it was moved, so the one that took it over must still
    // be able to start.
    nurlo::machine taker(std::move(moved));
    for (const auto& call : std::vector<std::function<void()>>{[&] { moved.start(); }, [&] { moved.step("x"); },
                                                               [&] { moved.snapshot(); }, [&] { moved.state(); },
                                                               [&] { moved.score(); }}) {
        try {
            call();
            ADD_FAILURE() << "a moved-from machine answered";
        } catch (const nurlo::error& e) {
            EXPECT_EQ(std::string(e.what()), "the machine was moved from");
        }
    }
    EXPECT_EQ(taker.start().state, nurlo::waiting::line);

    // A key code out of range, where a key is wanted.
    nurlo::machine k(driven);
    k.start();
    k.step("key");
    // Values at and beyond the edges of the accepted ranges: -1 and 0 below them, 10 between 8 and
    // 13, 128 in the gap between 126 and 129, and 256 and 300 above.
    for (int code : {-1, 0, 10, 128, 256, 300}) {
        try {
            k.key(code);
            ADD_FAILURE() << code;
        } catch (const nurlo::error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "key: " + std::to_string(code) + " is not a key code (8, 13, 27, 32-126 or 129-255)");
        }
    }
    // A line is refused while a key is wanted, as a key is while a line is wanted. The key
    // accepted next shows that no refusal used up the wait.
    EXPECT_THROW(k.step("quit"), nurlo::error);
    EXPECT_EQ(k.key(27).text, "27\r\n>");
}

TEST(library, bytes_of_every_value_reach_the_story_as_the_console_gives_them) {
    std::string line;
    // Starts at 1, so the line holds 254 values: neither zero nor newline is among them.
    for (int b = 1; b < 256; b++) {
        if (b != '\n') line += static_cast<char>(b);
    }
    // The library's option and the console's -U flag must switch the same treatment of bytes above
    // 127, so both settings are compared.
    for (bool utf8 : {false, true}) {
        nurlo::options o = wrapped_at_80();
        o.utf8 = utf8;
        nurlo::story driven = nurlo::story::from_file(driven_path);
        nurlo::machine m(driven, o);
        std::string text = m.start().text;
        text += m.step(line).text;
        EXPECT_EQ(text, console_text(driven_path, {line}, utf8 ? std::vector<std::string>{"-U"} : std::vector<std::string>{}))
            << utf8;
    }
}

// A step is refused at both ends of a machine's life, before start and after the story has quit. A
// finished machine gives no snapshot either.
TEST(library, the_finished_story_refuses_steps) {
    nurlo::story driven = nurlo::story::from_file(driven_path);
    nurlo::machine m(driven);
    EXPECT_THROW(m.step("hello"), nurlo::error);  // not started
    m.start();
    m.step("quit");
    try {
        m.step("hello");
        FAIL();
    } catch (const nurlo::error& e) {
        EXPECT_STREQ(e.what(), "step: the story has finished");
    }
    EXPECT_THROW(m.snapshot(), nurlo::error);
}

const std::string flood_path = std::string(NURLO_SOURCE_DIR) + "/tests/stories/api/flood.z5";

// The flood story prints about 32 KB an instruction for ever.
TEST(library, an_output_limit_stops_a_call_and_resume_goes_on_with_nothing_lost) {
    nurlo::story flood = nurlo::story::from_file(flood_path);
    nurlo::options limited;
    limited.output_limit = 100000;
    nurlo::machine m(flood, limited);
    std::string text;
    uint64_t instructions = 0;
    // The first round starts the machine and the other three resume it. Each must stop at the
    // limit again, so the limit counts the text of one call and not of the whole run.
    for (int call = 0; call < 4; call++) {
        nurlo::result r = call == 0 ? m.start() : m.resume();
        EXPECT_EQ(r.state, nurlo::waiting::output_limit);
        // Stopped at the end of the instruction that passed the limit: a
        // resumed call runs the loop's jump and one print_table.
        EXPECT_GE(r.text.size(), limited.output_limit);
        // The first call also runs the story's opening instructions, so its count is left out of
        // this check.
        if (call > 0) {
            EXPECT_EQ(r.instructions, 2u);
        }
        text += r.text;
        instructions += r.instructions;
    }
    EXPECT_EQ(m.state(), nurlo::waiting::output_limit);
    // Stopped in the middle of its output, the story is not waiting for a line.
    EXPECT_THROW(m.step("hello"), nurlo::error);
    // One call of the same instructions, with no limit, prints the same.
    nurlo::options unlimited;
    unlimited.output_limit = 0;
    // The sum over the four calls makes the unlimited machine stop after the same instruction, so
    // equal texts mean that nothing was lost or repeated at the three seams.
    unlimited.budget = instructions;
    nurlo::machine whole(flood, unlimited);
    nurlo::result r = whole.start();
    EXPECT_EQ(r.state, nurlo::waiting::budget_exhausted);
    EXPECT_EQ(r.text, text);
    // A snapshot at the limit's stop comes back as a stop that resume ends.
    std::vector<uint8_t> saved = m.snapshot();
    m.restore(saved);
    EXPECT_EQ(m.resume(1).instructions, 1u);
}

// Without memory for a call's text the call faults (out_of_memory) and the
// machine waits for a restore; destroying it is safe. In a child process
// whose address space is limited (a sanitizer's runtime cannot run so).
TEST(library, a_call_without_memory_for_its_text_faults_and_the_machine_survives) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime cannot run under an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer's runtime cannot run under an address-space limit";
#endif
#endif
    nurlo::story flood = nurlo::story::from_file(flood_path);
    // The limit is set in the child, so the process that runs the other tests keeps its full
    // address space.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 768 MiB, as both the soft and the hard limit.
        rlimit limit{768ul << 20, 768ul << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        // Each failure has its own exit code, from 10 to 17, because the child reports to the
        // parent by its exit status alone. 0 means that every step went as expected.
        int status = 0;
        {
            nurlo::options o;
            o.output_limit = 0;
            // A small first budget brings the machine to a stop with little text, so there is a
            // good snapshot to go back to before memory runs out.
            o.budget = 10;
            nurlo::machine m(flood, o);
            if (m.start().state != nurlo::waiting::budget_exhausted) _exit(11);
            std::vector<uint8_t> saved = m.snapshot();
            try {
                // Every second instruction prints about 32 KB, so this many would need some 1.6 GB
                // of text, about twice the limit.
                m.resume(100000);
                status = 12;
            } catch (const nurlo::story_fault& fault) {
                if (fault.kind() != nurlo::fault_kind::out_of_memory) status = 13;
            } catch (...) {
                status = 14;
            }
            // Until the restore, a further call must be refused with a plain error. A second story
            // fault would mean that the machine had tried to run on.
            try {
                m.resume(10);
                status = 15;
            } catch (const nurlo::story_fault&) {
                status = 16;
            } catch (const nurlo::error&) {  // dead: refused
            }
            m.restore(saved);
            if (status == 0 && m.resume(10).instructions != 10) status = 17;
            // A machine whose call ran out of memory is destroyed safely.
            try {
                // Runs out of memory once more and does not restore, so the block ends with the
                // machine in that state. The block is there for this: _exit runs no destructors,
                // so the machine must go out of scope before it.
                m.resume(50000);
            } catch (const nurlo::story_fault&) {
            }
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash in the child, for instance in the destructor, ends it by a signal and not by an exit
    // code, so this is tested before the code is read.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(library, stories_that_cannot_run_are_refused) {
    // A folder opens as a file would, but is no story.
    for (const std::string& path : {std::string("/nonexistent/story.z5"), std::string(NURLO_SOURCE_DIR) + "/demo"}) {
        try {
            nurlo::story::from_file(path);
            ADD_FAILURE() << path;
        } catch (const nurlo::error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to load story file: " + path);
        }
    }
    // A bare header of 64 bytes whose first byte, the version, is 6. The rest is zero, and the
    // version must be what the message names.
    const uint8_t version6[64] = {6};
    try {
        nurlo::story::from_bytes(version6, sizeof version6);
        FAIL();
    } catch (const nurlo::error& e) {
        EXPECT_STREQ(e.what(), "Unsupported Z-machine version: 6");
    }
    nurlo::options o;
    o.seed = 70000;
    // The demo loads and runs in the other tests, so the error here comes from the seed.
    EXPECT_THROW(nurlo::machine(nurlo::story::from_file(demo_path), o), nurlo::error);
    // A fault of start-up: the message the record holds, without the stars.
    nurlo::options aux;
    // The folder does not exist, so the file cannot be created. The constructor throws, before any
    // call to start.
    aux.aux_file = "/nonexistent/folder/aux";
    try {
        nurlo::machine m(nurlo::story::from_file(demo_path), aux);
        FAIL();
    } catch (const nurlo::error& e) {
        EXPECT_STREQ(e.what(), "Unable to create auxiliary file: /nonexistent/folder/aux");
    }
}

TEST(library, one_machine_on_two_threads_is_refused) {
    nurlo::story driven = nurlo::story::from_file(driven_path);
    nurlo::options o;
    // Large enough to keep the loop running while the main thread calls in, yet finite, so that
    // the runner ends by itself.
    o.budget = 200000000;
    nurlo::machine m(driven, o);
    m.start();
    std::atomic<bool> done{false};
    std::thread runner([&] {
        // The main thread may hold the machine at the moment the runner asks for it, so the step
        // is repeated until it gets through. The step that succeeds runs to the budget's end.
        for (;;) {
            try {
                m.step("loop");
                break;
            } catch (const nurlo::error&) {
                // the main thread held the machine: try again
            }
        }
        done = true;
    });
    int refused = 0;
    while (!done) {
        try {
            (void)m.memory_hash();
        } catch (const nurlo::error& e) {
            EXPECT_STREQ(e.what(), "the machine is in use on another thread");
            refused++;
        }
    }
    runner.join();
    // At least one call must have met the running step. The state checked next shows that the
    // refused calls did not disturb it.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(m.state(), nurlo::waiting::budget_exhausted);
}

TEST(library, machines_on_threads_play_as_one_does_alone) {
    nurlo::story tea = nurlo::story::from_file(demo_path);
    // Each call makes its own machine, and the story is the one thing the threads share.
    auto play = [&] {
        nurlo::machine m(tea);
        std::string text = m.start().text;
        for (const std::string& line : walkthrough()) text += m.step(line).text;
        return text;
    };
    std::string alone = play();
    // Sized before the threads start, so that each writes to an element of its own and none of
    // them moves. The texts are read after all the threads have been joined.
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (auto& text : texts) threads.emplace_back([&] { text = play(); });
    for (auto& t : threads) t.join();
    for (const auto& text : texts) EXPECT_EQ(text, alone);
}

}  // namespace
