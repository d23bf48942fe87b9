// The named commands of -k as an author uses them, on tests/stories/debug/
// expr.inf: Inform expressions in print and set, frames, numbered and
// conditional breakpoints, watches, displays, stepping that shows its
// line, and the stops at Ctrl-C, a fault and a division by zero.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_nurlo.h"
#include "support/terminal_run.h"

using namespace nurlo_test;

namespace {

#ifdef NURLO_DEBUG_FILES
const std::string stories = std::string(NURLO_SOURCE_DIR) + "/tests/stories/debug/";

run_result expr_run(const std::string& input, std::vector<std::string> options = {"-b"}) {
    options.insert(options.end(), {"-k", "expr.z5.dbg", "expr.z5"});
    return run_nurlo(options, input, stories);
}

// The story stopped at the start of Add (called by Twice, called by
// Main), after Main has set action and self.
const std::string to_add = "break Add\nc\n";
const std::string at_add =
    "\n*** Break at $00000639.\nIn Main__ at $00000639.\n"
    "*Breakpoint 1 at $00000649: Add, expr.inf:46.\n"
    "*Continue.\nstart\r\n"
    "\n*** Break at $00000649.\nIn Add at expr.inf:46.\nBreakpoint 1.\n46  sum = a + b;\n";

struct exchange {
    const char* line;
    const char* answer;  // every line the command prints
};

// Runs the lines at the stop in Add and compares each answer; then the
// story runs on to its end as it would have without them.
void expect_answers(const std::vector<exchange>& cases) {
    std::string input = to_add;
    std::string expected = at_add;
    for (const exchange& c : cases) {
        input += std::string(c.line) + "\n";
        expected += std::string("*") + c.answer;
    }
    run_result r = expr_run(input + "c\nquit\n");
    std::string out = story_text(r);
    ASSERT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_EQ(out.substr(expected.size()), "*Continue.\nscore 4\r\n> ");
    EXPECT_EQ(r.status, 0);
}

TEST(named_commands, expressions_in_informs_own_syntax_and_precedence) {
    expect_answers({
        {"print a + b * 2", "a + b * 2 = 9\n"},
        {"print (a + b) * 2", "(a + b) * 2 = 12\n"},
        // Unary minus binds tighter than -->, and & and | as tightly as *.
        {"print/d -(counts-->1)", "-(counts-->1) = -20\n"},
        {"print -counts-->1 == (-counts)-->1", "-counts-->1 == (-counts)-->1 = 1\n"},
        {"print -7 / 2 + 7 % 3", "-7 / 2 + 7 % 3 = 65534\n"},
        {"print $$101 + $1F | 64 & 3", "$$101 + $1F | 64 & 3 = 8\n"},
        {"print/x ~0", "~0 = $FFFF\n"},
        {"print ~~(a == 3)", "~~(a == 3) = 0\n"},
        {"print a == 1 or 3 or 5", "a == 1 or 3 or 5 = 1\n"},
        {"print a ~= 1 or 3", "a ~= 1 or 3 = 0\n"},
        {"print a < b || b <= 2 && a >= 4", "a < b || b <= 2 && a >= 4 = 0\n"},
        {"print child(Hall)", "child(Hall) = 9 (Lamp \"brass lamp\")\n"},
        {"print sibling(child(Hall))", "sibling(child(Hall)) = 10 (Bottle \"bottle\")\n"},
        {"print children(Hall)", "children(Hall) = 2\n"},
        {"print parent(Lamp) == Hall", "parent(Lamp) == Hall = 1\n"},
        {"print Lamp in Hall && Bottle notin Kitchen", "Lamp in Hall && Bottle notin Kitchen = 1\n"},
        {"print Lamp has light && Lamp hasnt open", "Lamp has light && Lamp hasnt open = 1\n"},
        {"print Lamp ofclass Thing", "Lamp ofclass Thing = 1\n"},
        {"print Hall ofclass Thing", "Hall ofclass Thing = 0\n"},
        {"print Thing ofclass Class", "Thing ofclass Class = 1\n"},
        {"print Add ofclass Routine", "Add ofclass Routine = 1\n"},
        {"print Lamp provides charge", "Lamp provides charge = 1\n"},
        {"print Bottle provides charge", "Bottle provides charge = 0\n"},
        // Individual properties (64 on) from the object's own table.
        {"print Lamp.charge", "Lamp.charge = 100\n"},
        {"print self.charge + 1", "self.charge + 1 = 101\n"},
        {"print self.before", "self.before = 400 (routine Lamp.before)\n"},
        {"print Lamp.found_in", "Lamp.found_in = 7 (Hall \"hall\") 8 (Kitchen \"kitchen\")\n"},
        {"print Lamp.#found_in", "Lamp.#found_in = 4\n"},
        {"print Lamp.&weight ~= 0", "Lamp.&weight ~= 0 = 1\n"},
        {"print Lamp.description", "Lamp.description = 1438 (string \"A brass lamp.\")\n"},
        {"print/s Lamp.description", "Lamp.description = \"A brass lamp.\"\n"},
        {"print/o self", "self = 9 Lamp \"brass lamp\"\n"},
        {"print action == ##Take or ##Drop", "action == ##Take or ##Drop = 1\n"},
        {"print action", "action = 256 (variable 17)\n  action ##Take\n"},
        {"print 'lamp' == Lamp.&name-->0", "'lamp' == Lamp.&name-->0 = 1\n"},
        {"print 'x'", "'x' = 120\n"},
        {"print counts-->3 + flags->2", "counts-->3 + flags->2 = 43\n"},
        // A number: every name it has.
        {"print 256", "256 = $0100\n  action ##Take\n"},
        {"print 3", "3 = $0003\n  class Routine\n  constant LIMIT\n  constant #highest_array_number\n  object 3 Routine \"Routine\"\n"},
    });
}

TEST(named_commands, a_malformed_expression_is_one_line_and_changes_nothing) {
    expect_answers({
        {"print a +", "The expression ends too soon.\n"},
        {"print (a", "A \")\" is missing.\n"},
        {"print a b", "\"b\" does not belong in the expression.\n"},
        {"print nosuch + 1", "\"nosuch\" is not known.\n"},
        {"print ##Nosuch", "\"##Nosuch\" is not known.\n"},
        {"print 'nosuch'", "'nosuch' is not in the dictionary.\n"},
        {"print 'lamp", "A \"'\" is missing.\n"},
        {"print Add(1)", "The debugger calls no routine (\"Add(...)\").\n"},
        {"print a / (b - 3)", "Division by zero in the expression.\n"},
        {"print 70000", "A number is larger than 65535.\n"},
        {"print 70000 + 1", "A number is larger than 65535.\n"},
        {"print $$102", "\"$$102\" is not a number.\n"},
        {"print 0.weight", "0 is not an object (a property's object).\n"},
        {"print Bottle.charge", "Bottle has no property charge.\n"},
        {"print Bottle.charge + 0", "Bottle has no property charge.\n"},
        {"print Lamp ofclass 9", "9 is not a class (ofclass).\n"},
        {"print 1 < 2 or 3", "\"or\" follows only == and ~=.\n"},
        {"print a = 5", "\"= 5\" does not belong in the expression.\n"},
        {"print @", "\"@\" cannot start a value.\n"},
        {"print ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1",
         "The expression is nested too deeply.\n"},
        {"print/q a", "print/q: the format is x (hexadecimal), d (signed), s (a packed string) or o (an object).\n"},
        {"print a", "a = 3 (local 1 of Add)\n  object 3 Routine \"Routine\"\n"},
    });
}

// set writes a local of the selected frame, a global, a property or an
// array's entry in dynamic memory, and shows what it wrote.
TEST(named_commands, set_writes_what_an_author_names) {
    run_result r = expr_run(to_add +
                            "next\nset sum = 40\nset score = 7 * 6\nset Lamp.charge = 50 + 1\nset counts-->1 = -1\n"
                            "set flags->0 = 300\nup\nset y = x + 1\nprint y\nset 3 = 4\nset Bottle.charge = 1\n"
                            "set 'lamp'->0 = 1\nset score == 1\nset score = nosuch\nprint score\nfinish\nc\nquit\n");
    EXPECT_EQ(story_text(r).substr(at_add.size()),
              "*\n*** Break at $0000064D.\nIn Add at expr.inf:47.\n47  return sum;\n"
              "*sum = 40\n*score = 42\n*Lamp.charge = 51\n*counts-->1 = 65535\n*flags->0 = 44\n"
              "*#1 Twice(x=3) at expr.inf:51\n51  y = Add(x, x);\n*y = 4\n*y = 4 (local 2 of Twice)\n  object 4 String \"String\"\n"
              "*Only a local, a global, a property or an array's entry can be set.\n"
              "*Bottle has no property charge of its own to set.\n"
              "*$062C is not in the story's dynamic memory: nothing written.\n"
              "*set NAME = EXPRESSION writes a local, a global, a property or an array's entry.\n"
              "*\"nosuch\" is not known.\n"
              "*score = 42 (variable 16)\n"
              // finish runs from frame 0 again: Add returns the 40 it was given.
              "*\n*** Break at $00000658.\nIn Twice at expr.inf:52.\nAdd returned 40.\n52  return y;\n"
              "*Continue.\nscore 46\r\n> ");
}

TEST(named_commands, frames_are_selected_for_print_list_and_info) {
    run_result r = expr_run(to_add +
                            "up\nprint x\ninfo locals\ninfo args\ninfo frame\nup 5\nup\ndown\nprint t\nlist\n"
                            "frame 0\nprint a\ndown\nframe 9\nframe x\nstep\nprint a\ninfo globals\nq\n");
    EXPECT_EQ(story_text(r).substr(at_add.size()),
              "*#1 Twice(x=3) at expr.inf:51\n51  y = Add(x, x);\n"
              "*x = 3 (local 1 of Twice)\n  object 3 Routine \"Routine\"\n"
              "*y = 0\n*x = 3\n"
              "*Frame 1: Twice at expr.inf:51, pc $00000657\n  called by Main, returns to $00000696, its result stored\n"
              "  1 arguments, stack from word 1\n"
              "*#3 Main__() at $0000063D\n"
              "*No frame further out.\n"
              "*#2 Main() at expr.inf:75\n75  t = Twice(LIMIT);\n"
              "*t = 0 (local 1 of Main)\n"
              "*    70  \n    71  [ Main t;\n    72      print \"start^\";\n    73      action = ##Take;\n"
              "    74      self = Lamp;\n>   75      t = Twice(LIMIT);\n    76      Count(LIMIT);\n"
              "    77      move Bottle to Kitchen;\n    78      give Lamp open;\n    79      Lamp.charge = 50;\n"
              "    80      t = Divide(t, zero);\n"
              "*#0 Add(a=3, b=3) at expr.inf:46\n46  sum = a + b;\n"
              "*a = 3 (local 1 of Add)\n  object 3 Routine \"Routine\"\n"
              "*No frame further in.\n"
              "*No frame 9: the backtrace has 4.\n"
              "*frame takes a number of frames.\n"
              "*\n*** Break at $0000064D.\nIn Add at expr.inf:47.\n47  return sum;\n"
              "*a = 3 (local 1 of Add)\n  object 3 Routine \"Routine\"\n"
              "*sys__glob0 = 0\nscore = 0\nsys__glob1 = 256\naction = 256 (##Take)\nsys__glob2 = 0\nzero = 0\n"
              "sw__var = 0\nsender = 0\nself = 9 (Lamp \"brass lamp\")\ntemp__global4 = 0\ntemp__global3 = 0\n"
              "temp__global2 = 0\ntemp_global = 0\n"
              "*Goodbye.\n");
}

// Breakpoints by number, any number of them, with conditions, ignore
// counts and temporary ones; the one-letter slots stay apart.
TEST(named_commands, breakpoints_by_number_with_conditions) {
    std::string twenty;
    for (int i = 0; i < 20; i++) twenty += "break Add\n";
    run_result r = expr_run(twenty + "delete\nbreak nosuch\nbreak Add if nosuch\nbreak Divide if\ninfo breakpoints\n"
                                     "break expr.inf:57 if i == 2\ntbreak Twice\nbreak Lamp.before\nignore 23 1\n"
                                     "break Add\ndisable 24\nl\ninfo breakpoints\nc\nc\nprint i\ninfo breakpoints\n"
                                     "condition 21\ncondition 9 i\nenable 24\ndelete 22\ndelete 21\nc\nquit\n");
    std::string out = story_text(r);
    ASSERT_NE(out.find("*Breakpoint 20 at $00000649: Add, expr.inf:46.\n*Deleted every breakpoint and watch.\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.find("*Deleted every")),
              "*Deleted every breakpoint and watch.\n"
              "*\"nosuch\" is not known.\n*\"nosuch\" is not known.\n*\"Divide if\" is not known.\n"
              "*No breakpoints or watches.\n"
              "*Breakpoint 21 at $00000664: Count, expr.inf:57.\n"
              "*Temporary breakpoint 22 at $00000651: Twice, expr.inf:51.\n"
              "*Breakpoint 23 at $00000641: Lamp.before, expr.inf:39.\n"
              "*Breakpoint 23 passes 1 times before it stops.\n"
              "*Breakpoint 24 at $00000649: Add, expr.inf:46.\n"
              "*Breakpoint 24 disabled.\n"
              // The one-letter list: no slot is taken.
              "*.\n"
              "*Num Type       Enb Hits Where\n"
              "21  breakpoint y      0 Count, expr.inf:57\n        stops only if i == 2\n"
              "22  tbreak     y      0 Twice, expr.inf:51\n"
              "23  breakpoint y      0 Lamp.before, expr.inf:39\n        passes 1 more times\n"
              "24  breakpoint n      0 Add, expr.inf:46\n"
              "*Continue.\nstart\r\n"
              "\n*** Break at $00000651.\nIn Twice at expr.inf:51.\nTemporary breakpoint 22.\n51  y = Add(x, x);\n"
              "*Continue.\n"
              "\n*** Break at $00000664.\nIn Count at expr.inf:57.\nBreakpoint 21.\n57  score = score + i;\n"
              "*i = 2 (local 2 of Count)\n  object 2 Object \"Object\"\n"
              "*Num Type       Enb Hits Where\n"
              "21  breakpoint y      1 Count, expr.inf:57\n        stops only if i == 2\n"
              "23  breakpoint y      0 Lamp.before, expr.inf:39\n        passes 1 more times\n"
              "24  breakpoint n      0 Add, expr.inf:46\n"
              "*Breakpoint 21 now stops every time.\n*No breakpoint or watch number 9.\n*Breakpoint 24 enabled.\n"
              "*No breakpoint or watch number 22.\n*Deleted breakpoint 21.\n"
              // Lamp.before's one call passes; the story ends at its prompt.
              "*Continue.\nscore 4\r\n> ");
}
// A watch stops where the value changed, with the old and the new value
// and the line that changed it (the veneer's caller where the veneer did);
// a name that is not known is refused. Displays show at every stop.
TEST(named_commands, watches_and_displays) {
    run_result r = expr_run(
        "watch score\nwatch move Bottle\nwatch Lamp has open\nwatch a\nwatch\nwatch nosuch.charge\ndisplay score\n"
        "display/x Lamp.charge\ndisplay nosuch\nc\ninfo display\nundisplay 1\nundisplay 7\ninfo watch\ndelete 1\n"
        "disable 3\nc\nc\nquit\n");
    EXPECT_EQ(story_text(r),
              "\n*** Break at $00000639.\nIn Main__ at $00000639.\n"
              "*Watch 1: score = 0\n*Watch 2: move Bottle = 7 (Hall \"hall\")\n*Watch 3: Lamp has open = 0\n"
              // Locals are not watched: a is no name outside a routine.
              "*\"a\" is not known.\n"
              "*Watch what? Give a global, a property, an array's entry, or move OBJECT.\n"
              "*\"nosuch\" is not known.\n"
              "*1: score = 0\n*2: Lamp.charge = $0064\n*\"nosuch\" is not known.\n"
              "*Continue.\nstart\r\n"
              // score = score + 0 changes nothing; the next pass does.
              "\n*** Break at $00000668.\nIn Count at expr.inf:56.\n"
              "Watch 1: score changed from 0 to 1, at Count, expr.inf:57.\n"
              "56  for (i = 0: i < n: i++) {\n1: score = 1\n2: Lamp.charge = $0064\n"
              "*1: score\n2: Lamp.charge\n*Display 1 deleted.\n*No display number 7.\n"
              "*Num Type       Enb Hits Where\n1   watch      y      1 score\n2   watch      y      0 move Bottle\n"
              "3   watch      y      0 Lamp has open\n"
              "*Deleted watch 1.\n*Watch 3 disabled.\n*Continue.\n"
              "\n*** Break at $00001417.\nIn RT__ChT at $00001417.\n"
              "Watch 2: move Bottle changed from 7 (Hall \"hall\") to 8 (Kitchen \"kitchen\"), at RT__ChT, $00001414, "
              "called from Main, expr.inf:77.\n"
              "2: Lamp.charge = $0064\n"
              "*Continue.\nscore 4\r\n> ");
    EXPECT_EQ(r.status, 0);
}

// Every stop shows its line; an empty line repeats next (n, as gdb has
// it); until and
// advance run to a line or out of the routine.
TEST(named_commands, stepping_shows_the_line_and_repeats) {
    run_result r = expr_run(to_add + "n\n\n\nuntil expr.inf:58\nadvance 81\nadvance\nq\n");
    EXPECT_EQ(story_text(r).substr(at_add.size()),
              "*\n*** Break at $0000064D.\nIn Add at expr.inf:47.\n47  return sum;\n"
              "*\n*** Break at $00000658.\nIn Twice at expr.inf:52.\n52  return y;\n"
              "*\n*** Break at $00000696.\nIn Main at expr.inf:76.\n76  Count(LIMIT);\n"
              // Line 58 has no code: until goes to 59, inside the call.
              "*\n*** Break at $0000066D.\nIn Count at expr.inf:59.\n59  return score;\n"
              // Count returns before line 81: advance stops there.
              "*\n*** Break at $0000069B.\nIn Main at expr.inf:77.\n77  move Bottle to Kitchen;\n"
              "*Advance to where? Give a routine, FILE:LINE or LINE.\n"
              "*Goodbye.\n");
}

TEST(named_commands, help_lists_the_named_commands_and_the_letters) {
    run_result r = expr_run("help\nq\n");
    std::string out = story_text(r);
    for (const char* command : {" break PLACE [if EXPR]", " frame [N], up [N], down [N]", " watch EXPR", " print[/F] EXPR",
                                " set NAME = EXPR", " info breakpoints|watch|locals|args|globals|frame|display",
                                " x/N[xdb] EXPR", " until [PLACE]", " condition N [EXPR]",
                                " Single letters are the machine-level commands: \"?\" lists them."}) {
        EXPECT_NE(out.find(command), std::string::npos) << command;
    }
}

// A fault with -k stops in the debugger after the backtrace; leaving it
// ends the run as the fault would have. A division by zero names its
// place under its message.
TEST(named_commands, a_fault_stops_in_the_debugger) {
    run_result r = run_nurlo({"-k", "source.z5.dbg", "source.z5"}, "x\nbt\nprint total\nc\n", stories);
    EXPECT_EQ(story_text(r),
              "start\r\ntotal 15\r\n> \n*** Break at $000005B0.\nIn Overflow at source.inf:41.\n"
              "The story cannot go on: c or q ends the run.\n41  for (::) @push 1;\n"
              "*#0 Overflow() at source.inf:41\n#1 Deep() at source.inf:45\n#2 Main() at source.inf:58\n"
              "#3 Main__() at $00000585\n*total = 13 (variable 16)\n*Continue.\n");
    EXPECT_EQ(r.err, "\n*** Stack overflow (near 0005B0)\n#0 Overflow() at source.inf:41\n#1 Deep() at source.inf:45\n"
                     "#2 Main() at source.inf:58\n#3 Main__() at $00000585\n");
    EXPECT_EQ(r.status, 1);
    // q too ends the run as the fault does.
    r = run_nurlo({"-k", "source.z5.dbg", "source.z5"}, "x\nq\n", stories);
    EXPECT_NE(story_text(r).find("*Goodbye.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    r = expr_run("x\n", {});
    EXPECT_EQ(r.err, "\n*** Division by zero\nIn Divide at expr.inf:63.\n");
    EXPECT_EQ(r.status, 0);
    // Without -k the message alone.
    r = run_nurlo({"expr.z5"}, "x\n", stories);
    EXPECT_EQ(r.err, "\n*** Division by zero\n");
}

// Ctrl-C with -k stops the story in the debugger, at its prompt or in a
// loop, and the story goes on after c; Ctrl-C at the debugger's own
// prompt ends the run by the signal, as it always has.
TEST(named_commands, ctrl_c_enters_the_debugger) {
    terminal_run run = start_on_terminal({"-k", "expr.z5.dbg", "expr.z5"}, stories);
    ASSERT_TRUE(wait_for_output(run, "> ")) << run.output;
    type_keys(run, "\x03");
    ASSERT_TRUE(wait_for_output(run, "*** Interrupted.")) << run.output;
    ASSERT_TRUE(wait_for_output(run, "In Main at expr.inf:86.")) << run.output;
    type_keys(run, "c\r");
    ASSERT_TRUE(wait_for_output(run, "Continue.")) << run.output;
    type_keys(run, "loop\r");
    ASSERT_TRUE(wait_for_output(run, "loop")) << run.output;
    // Spin never reads again: only the signal test of its jump back stops it.
    usleep(200000);
    type_keys_now(run, "\x03");
    ASSERT_TRUE(wait_for_output(run, "In Spin at expr.inf:68.")) << run.output;
    type_keys(run, "print Lamp in Hall\r");
    ASSERT_TRUE(wait_for_output(run, "Lamp in Hall = 1")) << run.output;
    type_keys(run, "\x03");
    EXPECT_EQ(wait_for_exit(run), -1) << run.output;
    EXPECT_EQ(run.signal, SIGINT);
}
#endif

}  // namespace
