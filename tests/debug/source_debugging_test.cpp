// Source-level debugging with -k, on the project's own stories compiled
// with their debugging files: the named commands, stepping, the stop's
// source line, a fault's backtrace, and what the one-letter commands keep.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/run_nurlo.h"

using namespace nurlo_test;

namespace {

// A build without expat refuses -k (tests/debug/debug_file_test.cpp).
#ifdef NURLO_DEBUG_FILES
const std::string stories = std::string(NURLO_SOURCE_DIR) + "/tests/stories/debug/";
const std::string demo = std::string(NURLO_SOURCE_DIR) + "/demo/";

// nurlo -b [-k story.dbg] story, run in the stories' folder (where the
// debugging files find their source).
run_result debug_run(const std::string& story, const std::string& input, bool with_file = true,
                     std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-b"};
    if (with_file) args.insert(args.end(), {"-k", story + ".dbg"});
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(story);
    return run_nurlo(args, input, stories);
}

// The same generator in every run of a test, so that runs compared
// agree whatever the clock says (NURLO_SEED as it was afterwards).
struct fixed_seed {
    std::optional<std::string> before;
    fixed_seed() {
        if (const char* seed = std::getenv("NURLO_SEED")) before = seed;
        setenv("NURLO_SEED", "1234", 1);
    }
    ~fixed_seed() {
        if (before) setenv("NURLO_SEED", before->c_str(), 1);
        else unsetenv("NURLO_SEED");
    }
};

const char start_v5[] = "\n*** Break at $00000581.\nIn Main__ at $00000581.\n";

TEST(source_debugging, stops_by_name_steps_finishes_and_prints_v5) {
    run_result r = debug_run("source.z5",
                             "finish\nbreak Add\nc\nbt\nprint a\nprint sum\nstep\nprint sum\nfinish\nl\n"
                             "next\nnext\nnext\nprint total\nlist\nq\n");
    EXPECT_EQ(story_text(r),
              std::string(start_v5) +
                  "*No routine to finish.\n"
                  "*Breakpoint 1 at $00000589: Add, source.inf:25.\n"
                  "*Continue.\nstart\r\n"
                  "\n*** Break at $00000589.\nIn Add at source.inf:25.\nBreakpoint 1.\n25  sum = a + b;\n"
                  // Three calls deep, innermost first, arguments apart from the other locals.
                  "*#0 Add(a=7, b=7) locals: sum=0 at source.inf:25\n"
                  "#1 Twice(x=7) locals: y=0 at source.inf:30\n"
                  "#2 Outer(n=7) at source.inf:35\n"
                  "#3 Main() at source.inf:50\n"
                  "#4 Main__() at $00000585\n"
                  "*a = 7 (local 1 of Add)\n"
                  "*sum = 0 (local 3 of Add)\n"
                  "*\n*** Break at $0000058D.\nIn Add at source.inf:26.\n26  return sum;\n"
                  "*sum = 14 (local 3 of Add)\n"
                  "*\n*** Break at $00000598.\nIn Twice at source.inf:31.\nAdd returned 14.\n31  return y;\n"
                  // The step's stops through the opcode table leave the user's own as they
                  // were; a named breakpoint takes none of the 16 slots.
                  "*.\n"
                  // Out of Twice into the middle of Outer's line 35: next stops at its next line.
                  "*\n*** Break at $000005A3.\nIn Outer at source.inf:36.\n36  total = total + 1;\n"
                  "*\n*** Break at $000005A7.\nIn Outer at source.inf:37.\n37  return total;\n"
                  "*\n*** Break at $000005C9.\nIn Main at source.inf:51.\n51  print \"total \", total, \"^\";\n"
                  "*total = 15 (variable 16)\n"
                  "*    46  ];\n    47  \n    48  [ Main;\n    49      print \"start^\";\n    50      Outer(LIMIT);\n"
                  ">   51      print \"total \", total, \"^\";\n    52      buffer->0 = 30;\n    53      parse->0 = 4;\n"
                  "    54      print \"> \";\n    55  #IfV5;\n    56      @aread buffer parse -> sp;\n"
                  "*Goodbye.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(source_debugging, prints_what_names_and_numbers_are) {
    run_result r = debug_run("source.z5",
                             "print Box\nprint box.WEIGHT\nprint Coin.name\nprint LIMIT\nprint scores\nprint shiny\n"
                             "print weight\nprint Add\nprint 5\nprint $162\nprint Box.nosuch\nprint nosuch\nprint\nq\n");
    EXPECT_EQ(story_text(r),
              std::string(start_v5) +
                  "*Object 5 Box \"wooden box\"\n"
                  "  parent: 0 (nothing)\n"
                  "  sibling: 0 (nothing)\n"
                  "  child: 6 Coin \"gold coin\"\n"
                  "  attributes: shiny\n"
                  "  properties:\n"
                  "    weight: 12\n"
                  "    name: 1388 ('box') 1397 ('crate')\n"
                  "*Box.weight = 12\n"
                  "*Coin has no property name; its default is 0.\n"
                  "*Constant LIMIT = 7\n"
                  "*Array scores at $00000520, 6 bytes: 3 5 8\n"
                  "*Attribute shiny = 0\n"
                  "*Property weight = 4\n"
                  "*Routine Add at $00000588, source.inf:24-27, 3 locals\n"
                  // Every name the number has, then what it may point at.
                  "*5 = $0005\n  constant #highest_object_number\n  object 5 Box \"wooden box\"\n"
                  // The packed address of Add.
                  "*354 = $0162\n  routine Add\n"
                  "*\"nosuch\" is not known.\n"
                  "*\"nosuch\" is not known.\n"
                  "*Print what? Give a name, a number or an expression.\n"
                  "*Goodbye.\n");
}

// Versions 1-4 keep the locals' initial values after the header byte: a
// routine's first instruction comes after them. A breakpoint stops a next.
TEST(source_debugging, breaks_at_routines_and_lines_v3) {
    run_result r = debug_run("source.z3",
                             "break Add\nbreak source:35\nbreak 36\nbreak nosuch\nbreak source.inf:9999\nc\nbt\nnext\nnext\nq\n");
    EXPECT_EQ(story_text(r),
              "\n*** Break at $0000051B.\nIn Main__ at $0000051B.\n"
              "*Breakpoint 1 at $00000529: Add, source.inf:25.\n"
              "*Breakpoint 2 at $00000541: Outer, source.inf:35.\n"
              "*No source file at this place: name one, as FILE:LINE.\n"
              "*\"nosuch\" is not known.\n"
              "*No code is known at source.inf:9999.\n"
              "*Continue.\nstart\r\n"
              "\n*** Break at $00000541.\nIn Outer at source.inf:35.\nBreakpoint 2.\n35  total = Twice(n);\n"
              "*#0 Outer(n=7) at source.inf:35\n#1 Main() at source.inf:50\n#2 Main__() at $0000051F\n"
              "*\n*** Break at $00000529.\nIn Add at source.inf:25.\nBreakpoint 1.\n25  sum = a + b;\n"
              "*\n*** Break at $0000052D.\nIn Add at source.inf:26.\n26  return sum;\n"
              "*Goodbye.\n");
}

// A line without code moves on to the next line of its routine that has
// some; a routine without source can be stopped at but not listed.
TEST(source_debugging, break_on_a_line_without_code_takes_the_next) {
    run_result r = debug_run("source.z5", "break source.inf:24\nbreak source.inf:27\nlist Main__\nbreak Main__\nq\n");
    EXPECT_EQ(story_text(r), std::string(start_v5) +
                                 "*Breakpoint 1 at $00000589: Add, source.inf:25.\n"
                                 "*No code is known at source.inf:27.\n"
                                 // The compiler's own routine has code but no source.
                                 "*No source line is known for Main__.\n"
                                 "*Breakpoint 2 at $00000581: Main__, $00000581.\n*Goodbye.\n");
}

// A step runs the story's input instruction as it comes: the line typed
// goes to the story, and the step stops at the next line after it.
TEST(source_debugging, step_over_a_line_that_reads_input) {
    run_result r = debug_run("source.z5", "break source.inf:56\nc\nnext\nhello\nnext\nc\n");
    EXPECT_NE(story_text(r).find("In Main at source.inf:56.\nBreakpoint 1.\n56  @aread buffer parse -> sp;\n*\n*** Break at"),
              std::string::npos)
        << r.out;
    EXPECT_NE(story_text(r).find("In Main at source.inf:57.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("done\r\n"), std::string::npos);
}

TEST(source_debugging, fault_prints_the_backtrace_after_its_message) {
    for (const char* story : {"source.z5", "source.z3"}) {
        run_result r = run_nurlo({"-k", std::string(story) + ".dbg", story}, "x\n", stories);
        std::string where = std::string(story) == "source.z5" ? "(near 0005B0)\n" : "(near 000552)\n";
        std::string main_line = std::string(story) == "source.z5" ? "58" : "61";
        std::string main_address = std::string(story) == "source.z5" ? "00000585" : "0000051F";
        EXPECT_EQ(r.err, "\n*** Stack overflow " + where + "#0 Overflow() at source.inf:41\n#1 Deep() at source.inf:45\n" +
                             "#2 Main() at source.inf:" + main_line + "\n#3 Main__() at $" + main_address + "\n")
            << story;
        EXPECT_EQ(r.status, 1);
        // Without -k the message alone.
        r = run_nurlo({story}, "x\n", stories);
        EXPECT_EQ(r.err, "\n*** Stack overflow " + where) << story;
    }
}

// The walkthrough's first eleven turns, the last of which warms the kettle.
std::string first_turns() {
    std::string walkthrough = read_file(demo + "walkthrough.txt");
    std::string turns;
    for (size_t at = 0, lines = 0; lines < 11; lines++) {
        size_t end = walkthrough.find('\n', at);
        turns += walkthrough.substr(at, end + 1 - at);
        at = end + 1;
    }
    return turns;
}

// The demo as an author debugs it: stop in a routine by name on the way
// through the walkthrough, look at an object and a property, finish.
TEST(source_debugging, demo_session) {
    run_result r = run_nurlo({"-b", "-k", "teatime.dbg", "teatime.z5"},
                             "break StartWarming\nc\n" + first_turns() +
                                 "print Kettle\nprint Kettle.description\nprint kettle_state\nfinish\nq\n",
                             demo);
    std::string out = story_text(r);
    size_t stop = out.find("\n*** Break at $00013065.\nIn StartWarming at teatime.inf:311.\n");
    ASSERT_NE(stop, std::string::npos) << out;
    EXPECT_EQ(out.substr(stop),
              "\n*** Break at $00013065.\nIn StartWarming at teatime.inf:311.\nBreakpoint 1.\n"
              "311  if (stove_lit && Kettle in Stove && kettle_state == 1 && ~~kettle_warming) {\n"
              "*Object 40 Kettle \"copper kettle\"\n"
              "  parent: 39 Stove \"iron stove\"\n"
              "  sibling: 0 (nothing)\n"
              "  child: 0 (nothing)\n"
              "  attributes: moved\n"
              "  properties:\n"
              "    time_out: 19417 (routine Kettle.time_out)\n"
              "    time_left: 0\n"
              "    description: 19398 (routine Kettle.description)\n"
              "    after: 19469 (routine Kettle.after)\n"
              "    before: 19429 (routine Kettle.before)\n"
              "    name: 9038 ('dented') 8948 ('copper') 9983 ('kettle') 11405 ('spout')\n"
              "*Kettle.description = 19398 (routine Kettle.description)\n"
              "*kettle_state = 1 (variable 173)\n  object 1 Class \"Class\"\n"
              "*\n*** Break at $00013058.\nIn Kettle.after at teatime.inf:304.\nStartWarming returned 0.\n"
              "304  if (second == Stove && StartWarming())\n"
              "*Goodbye.\n");
}

// An invalid instruction where the debugger sent the story, three calls
// deep: the innermost frame is in no routine the file knows.
TEST(source_debugging, invalid_instruction_prints_the_backtrace) {
    run_result r = debug_run("source.z5", "w 40\n000000\n\nbreak Add\nc\nj 40\nc\n");
    EXPECT_EQ(r.err,
              "\n*** Invalid instruction: C0 (near 000043)\n"
              "#0 ?() at $00000043\n"
              "#1 Twice(x=7) locals: y=0 at source.inf:30\n"
              "#2 Outer(n=7) at source.inf:35\n"
              "#3 Main() at source.inf:50\n"
              "#4 Main__() at $00000585\n");
    EXPECT_EQ(r.status, 1);
}

// Without -k a word is its first letter's command, and with -k a single
// letter still is: the named commands take nothing from today's console.
TEST(source_debugging, one_letter_commands_keep_their_meaning) {
    run_result r = debug_run("source.z5", "list\nhelp\nbreak 589\nbt\nfinish\nstep\nnext\nprint\nq\n", false);
    EXPECT_EQ(story_text(r),
              "\n*** Break at $00000581.\n"
              "*.\n"
              "*Breakpoint clear for opcode $0E.\n"
              "*Breakpoint [0] set at $00000000.\n"
              "*Breakpoint [0] set at $00000000.\n"
              "*Stack is empty.\n"
              "*Stack is empty.\n"
              "*Wrong.\n"
              "*Stack pointer is now 1.\n"
              "*Goodbye.\n");
    // Each operand as the letter takes it: apart, glued on, or left out.
    const std::string letters =
        "l\nb 589\nl\nh e\ni 8b\nf 16\ne look\nt\nd 0\n?\nm\nbab\nelamp\nyff\na\nr7\nr\np -3\nf 0\ns 0x10\nu\nx\nq\n";
    fixed_seed seed;  // r7 draws a number
    run_result plain = debug_run("source.z5", letters, false);
    r = debug_run("source.z5", letters);
    std::string position = "In Main__ at $00000581.\n";
    std::string with_file = story_text(r);
    ASSERT_EQ(with_file.find(position), std::string(start_v5).size() - position.size());
    EXPECT_EQ(with_file.erase(with_file.find(position), position.size()), story_text(plain));
}

// With -k a word that names no command runs as a one-letter command only
// in a form that command takes; anything else is answered with one line
// and changes nothing. The probe shows the stack, the breakpoints, the
// generator, the calls and pc, the flags and the header, the same after
// each refused line as before it. The stop is inside a turn of the demo,
// where "u" would undo the turn.
TEST(source_debugging, words_a_command_does_not_take_are_refused_and_change_nothing) {
    struct refusal {
        const char* line;
        const char* answer;
    };
    const refusal cases[] = {
        // Words of other debuggers, which went to their first letter.
        {"run", "Unknown command \"run\". Type help for the list."},
        {"continue", "Unknown command \"continue\". Type help for the list."},
        {"where", "Unknown command \"where\". Type help for the list."},
        {"inventory", "Unknown command \"inventory\". Type help for the list."},
        {"jump 5", "Unknown command \"jump\". Type help for the list."},
        {"stepi", "Unknown command \"stepi\". Type help for the list."},
        {"quit", "Unknown command \"quit\". Type help for the list."},
        {"zap", "Unknown command \"zap\". Type help for the list."},
        {"breakx", "Unknown command \"breakx\". Type help for the list."},
        {"go", "Unknown command \"go\". Type help for the list."},
        // A glued operand that does not read, or more after it.
        {"r!", "Unknown command \"r!\". Type help for the list."},
        {"bab 5", "Unknown command \"bab\". Type help for the list."},
        {"p0x", "Unknown command \"p0x\". Type help for the list."},
        {"??", "Unknown command \"??\". Type help for the list."},
        // The letter alone with an operand it does not take.
        {"b TakeSub", "b takes an address; break NAME sets a breakpoint on a routine."},
        {"p noun", "p pushes a number; print NAME shows a value."},
        {"a 100 200", "a takes an address; print NAME shows a value."},
        {"d x", "d takes a breakpoint's number; l lists them."},
        {"f noun", "f takes a variable's number; print NAME shows a value."},
        {"h 0xZZ", "h takes an opcode's number."},
        {"i 8b 9", "i takes an opcode's number."},
        {"j main", "j takes an address."},
        {"o two", "o takes a stream's number."},
        {"r 5", "r takes nothing, or a number right after it (r6 draws, r-6 reseeds)."},
        {"s 0x", "s takes a variable's number."},
        {"u yes", "u takes a number, the result it claims."},
        {"w start", "w takes an address."},
        {"x -", "x takes a number, the result it returns; finish runs until this routine returns."},
        {"y 1000 x", "y takes an address; print NAME shows a value."},
        {"? x", "? takes nothing after it; help lists the named commands."},
        {"c 2", "c takes nothing after it."},
        {"l Main", "l takes nothing after it; list NAME shows the source of a routine."},
        {"m m", "m takes nothing after it."},
        {"q please", "q takes nothing after it."},
        {"t 1", "t takes nothing after it; bt shows the calls by name."},
        {"z now", "z takes nothing after it."},
    };
    fixed_seed seed;
    const std::string to_stop = "break StartWarming\nc\n" + first_turns();
    const std::string probe = "t\nl\nr\nbt\nm\ny 0\nj\n";
    auto session = [&](const std::string& commands) {
        return story_text(run_nurlo({"-b", "-k", "teatime.dbg", "teatime.z5"}, to_stop + commands + "q\n", demo));
    };
    const std::string goodbye = "*Goodbye.\n";
    std::string stopped = session("");
    ASSERT_NE(stopped.find("In StartWarming at teatime.inf:311.\n"), std::string::npos) << stopped;
    stopped.resize(stopped.size() - goodbye.size());
    std::string shown = session(probe).substr(stopped.size());
    shown.resize(shown.size() - goodbye.size());
    for (const refusal& c : cases) {
        EXPECT_EQ(session(probe + c.line + "\n" + probe), stopped + shown + "*" + c.answer + "\n" + shown + goodbye) << c.line;
    }
}

#endif

}  // namespace
