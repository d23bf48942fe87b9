// The project's larger story, tests/stories/debug/harbour: played to its
// win and its deaths, and debugged with -k as its author would, through
// the library's own calls (property routines of classes and objects, a
// daemon, frames eight deep).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_nurlo.h"

using namespace nurlo_test;

namespace {

const std::string harbour = std::string(NURLO_SOURCE_DIR) + "/tests/stories/debug/harbour/";

const char won[] =
    "You touch the lantern's flame to the wick. The great lamp blooms into light, \n"
    "the prisms catch it, and a beam swings out across the harbour. Far below, Tam \n"
    "raises his pipe in salute.\r\n\r\n[The score has just gone up by one point.]\r\n\r\n\r\n"
    "    *** You have won ***\r\n\r\n\r\n\r\n"
    "In that game you scored 5 out of a possible 5, in 25 turns.\r\n\r\n"
    "Would you like to RESTART, RESTORE a saved game, UNDO your last move or QUIT?\r\n>";

// The walkthrough wins with the full score at both versions; the sea and
// Tam kill. Each run ends with the library's last question answered.
TEST(harbour, plays_to_its_endings) {
    struct ending {
        const char* story;
        std::string input;
        std::string last_text;
    };
    const std::string died = "\r\n\r\n    *** You have died ***\r\n\r\n\r\n\r\nIn that game you scored 0 out of a possible 5, in ";
    const std::string question = "\r\n\r\nWould you like to RESTART, RESTORE a saved game, UNDO your last move or QUIT?\r\n>";
    std::string walkthrough = read_file(harbour + "walkthrough.txt");
    const ending endings[] = {
        {"harbour.z5", walkthrough, won},
        {"harbour.z8", walkthrough, won},
        {"harbour.z5", "swim\nquit\n",
         ">You step off the edge into black water. It is far colder than it looked, and \n"
         "the tide takes you before you can shout.\r\n" +
             died + "1 turn." + question},
        {"harbour.z5", "east\nattack tam\nquit\n",
         ">Tam steps aside and you go straight off the end of the pier. The water closes \nover you.\r\n" + died +
             "2 turns." + question},
    };
    for (const ending& e : endings) {
        run_result r = run_nurlo({e.story}, e.input, harbour);
        std::string out = story_text(r);
        ASSERT_GE(out.size(), e.last_text.size()) << e.story << " " << e.input;
        EXPECT_EQ(out.substr(out.size() - e.last_text.size()), e.last_text) << e.input;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// A build without expat refuses -k (tests/debug/debug_file_test.cpp).
#ifdef NURLO_DEBUG_FILES

// nurlo -b -k harbour.z5.dbg harbour.z5 with the input; what it printed.
std::string debug_session(const std::string& input) {
    run_result r = run_nurlo({"-b", "-k", "harbour.z5.dbg", "harbour.z5"}, input, harbour);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    return story_text(r);
}

// Each piece appears in the output, in order, the story's own text
// between them left out.
void expect_pieces(const std::string& out, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        size_t found = out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ":\n" << piece << "\nin:\n" << out;
        at = found + piece.size();
    }
}

// The backtrace below the action routine, as every stop in an action
// shows it (the library's frames by their files' lines).
const char below_weigh[] =
    "#3 ActionPrimitive() at Parser:5511\n"
    "#4 InformLibrary.begin_action(a=110, n=47, s=0, source=0) locals: sa=110, sn=47, ss=0 at Parser:5359\n"
    "#5 CA__Pr(obj=23, id=82, a=110, b=47, c=0, d=0) locals: e=0, f=0, x=4256, y=4, z=0, s=0, s2=0, n=2, m=0 at $00013FAF\n"
    "#6 InformLibrary.play() locals: i=1, j=0, k=0, l=0 at Parser:5208\n"
    "#7 CA__Pr(obj=23, id=79) locals: a=0, b=0, c=0, d=0, e=0, f=0, x=4241, y=0, z=0, s=0, s2=0, n=2, m=0 at $00013F69\n"
    "#8 Main() at Parser:171\n"
    "#9 Main__() at $000032D9\n";

// A class's property routine by the class's name or an instance's, by the
// compiler's Class::prop; it stops at the routine's own line for every
// call, also for an action none of its cases names (Open).
TEST(harbour, breaks_in_property_routines_of_classes_and_objects) {
    std::string out = debug_session(
        "break Crate.before\nbreak Mackerel_Box.before\nbreak Crate::describe\nbreak Gull.nosuch\nbreak Tam.life\n"
        "break Quay.n_to\ndelete 3\nc\nwest\nopen herring box\nbt\nq\n");
    expect_pieces(out, {"*Breakpoint 1 at $00012F8D: Crate::before, harbour.inf:96.\n"
                        "*Breakpoint 2 at $00012F8D: Crate::before, harbour.inf:96.\n"
                        "*Breakpoint 3 at $00012F39: Crate::describe, harbour.inf:92.\n"
                        "*\"Gull.nosuch\" is not known.\n"
                        "*Breakpoint 4 at $00013719: Tam.life, harbour.inf:509.\n"
                        // An object-valued property is no routine.
                        "*\"Quay.n_to\" is not known.\n"
                        "*Deleted breakpoint 3.\n*Continue.\n",
                        "\n*** Break at $00012F8D.\nIn Crate::before at harbour.inf:96.\nBreakpoint 1.\nBreakpoint 2.\n96  before [;\n"
                        "*#0 Crate::before() at harbour.inf:96\n"
                        "#1 CA__Pr(obj=47, id=4) locals: a=0, b=0, c=0, d=0, e=0, f=0, x=2795, y=0, z=0, s=23, s2=47, n=2, m=0 at "
                        "$00013F69\n"
                        "#2 RunRoutines(obj=47, prop=4) at Parser:5706\n"
                        "#3 BeforeRoutines() locals: rv=0 at Parser:5634\n"
                        "#4 InformLibrary.begin_action(a=47, n=47, s=0, source=0) locals: sa=47, sn=47, ss=0 at Parser:5352\n"
                        "#5 CA__Pr(obj=23, id=82, a=47, b=47, c=0, d=0) locals: e=0, f=0, x=4256, y=4, z=0, s=0, s2=0, n=2, m=0 at "
                        "$00013FAF\n"
                        "#6 InformLibrary.play() locals: i=1, j=0, k=0, l=0 at Parser:5208\n"
                        "#7 CA__Pr(obj=23, id=79) locals: a=0, b=0, c=0, d=0, e=0, f=0, x=4241, y=0, z=0, s=0, s2=0, n=2, m=0 at "
                        "$00013F69\n"
                        "#8 Main() at Parser:171\n#9 Main__() at $000032D9\n*Goodbye.\n"});
}

// Inside the recursive weighing: ten frames, an outer frame's locals by
// up, frame and down, the ends of the stack, then finish twice (out of
// the inner and the outer call), until and advance, which stops at the
// breakpoint on its way.
TEST(harbour, walks_the_frames_of_a_recursive_weighing) {
    std::string out = debug_session(
        "break WeightOf if obj == Sprat\nc\nwest\nopen herring box\nweigh herring box\nbt\nup\nprint obj\nprint item\n"
        "info locals\nframe 2\nprint noun\nprint noun.kilos\ndown\nprint obj\nframe 9\nup\ndown 9\ndown\nfinish\nfinish\n"
        "until\nadvance 674\ninfo frame\nq\n");
    expect_pieces(out, {">You open the herring box", ">The herring box weighs ",
                        "\n*** Break at $00012FD1.\nIn WeightOf at harbour.inf:111.\nBreakpoint 1.\n"
                        "111  if (obj provides kilos) total = obj.kilos;\n"
                        "*#0 WeightOf(obj=50) locals: total=0, item=0 at harbour.inf:111\n"
                        "#1 WeightOf(obj=47) locals: total=5, item=50 at harbour.inf:113\n"
                        "#2 WeighSub() at harbour.inf:671\n" +
                            std::string(below_weigh) +
                            "*#1 WeightOf(obj=47) at harbour.inf:113\n113  total = total + WeightOf(item);\n"
                            "*obj = 47 (local 1 of WeightOf)\n  object 47 Herring_Box \"herring box\"\n"
                            "*item = 50 (local 3 of WeightOf)\n  object 50 Sprat \"sprat\"\n"
                            "*total = 5\nitem = 50\n"
                            "*#2 WeighSub() at harbour.inf:671\n671  print (The) noun, \" weighs \", WeightOf(noun), \" kilo\";\n"
                            "*noun = 47 (variable 69)\n  object 47 Herring_Box \"herring box\"\n"
                            "*noun.kilos = 4\n"
                            "*#1 WeightOf(obj=47) at harbour.inf:113\n113  total = total + WeightOf(item);\n"
                            "*obj = 47 (local 1 of WeightOf)\n  object 47 Herring_Box \"herring box\"\n"
                            "*#9 Main__() at $000032D9\n*No frame further out.\n"
                            "*#0 WeightOf(obj=50) at harbour.inf:111\n111  if (obj provides kilos) total = obj.kilos;\n"
                            "*No frame further in.\n"
                            "*\n*** Break at $0001300F.\nIn WeightOf at harbour.inf:113.\nWeightOf returned 0.\n"
                            "113  total = total + WeightOf(item);\n"
                            "*\n*** Break at $00013A1F.\nIn WeighSub at harbour.inf:671.\nWeightOf returned 5.\n"
                            "671  print (The) noun, \" weighs \", WeightOf(noun), \" kilo\";\n"
                            "*5 kilo\n*** Break at $00013A27.\nIn WeighSub at harbour.inf:672.\n"
                            "672  if (WeightOf(noun) ~= 1) print \"s\";\n"
                            "*\n*** Break at $00012FD1.\nIn WeightOf at harbour.inf:111.\nBreakpoint 1.\n"
                            "111  if (obj provides kilos) total = obj.kilos;\n"
                            "*Frame 0: WeightOf at harbour.inf:111, pc $00012FD1\n"
                            "  called by WeightOf, returns to $0001300F, its result stored\n"
                            "  1 arguments, stack from word 44\n*Goodbye.\n"});
}

// bt N shows the innermost N of the daemon's twelve frames and how many
// more there are; a count it cannot take is refused.
TEST(harbour, shows_the_innermost_frames_by_count) {
    const char two[] = "#0 GullLooksAround(place=31) locals: thing=0 at harbour.inf:451\n"
                       "#1 GullFlies() locals: from=57, dest=31 at harbour.inf:446\n";
    const char refused[] = "bt takes a number of frames, 1 or more, or nothing for all of them.\n";
    const std::string all = std::string(two) +
                            "#2 Gull.daemon() at harbour.inf:431\n"
                            "#3 CA__Pr(obj=56, id=43) locals: a=0, b=0, c=0, d=0, e=0, f=0, x=3055, y=0, z=0, s=23, s2=0, n=2, m=0 at "
                            "$00013F69\n"
                            "#4 RunRoutines(obj=56, prop=43) at Parser:5706\n"
                            "#5 RunTimersAndDaemons() locals: i=0, j=32824 at Parser:5487\n"
                            "#6 InformLibrary.end_turn_sequence() at Parser:5276\n"
                            "#7 CA__Pr(obj=23, id=80) locals: a=0, b=0, c=0, d=0, e=0, f=0, x=4246, y=0, z=0, s=0, s2=0, n=2, m=0 at "
                            "$00013F69\n"
                            "#8 InformLibrary.play() locals: i=0, j=0, k=0, l=0 at Parser:5264\n"
                            "#9 CA__Pr(obj=23, id=79) locals: a=0, b=0, c=0, d=0, e=0, f=0, x=4241, y=0, z=0, s=0, s2=0, n=2, m=0 at "
                            "$00013F69\n"
                            "#10 Main() at Parser:171\n#11 Main__() at $000032D9\n";
    const std::string cases[][2] = {
        {"bt 2", std::string(two) + "(10 more frames)\n"},
        {"backtrace 1", "#0 GullLooksAround(place=31) locals: thing=0 at harbour.inf:451\n(11 more frames)\n"},
        {"bt 11", all.substr(0, all.find("#11 ")) + "(1 more frame)\n"},
        {"bt 12", all},
        {"bt 20", all},
        {"bt", all},
        {"bt 0", refused},
        {"bt x", refused},
        {"bt -1", refused},
    };
    std::string input = "break GullLooksAround\nc\nlook\n";
    std::string replies = "451  if (Gull.hunger < 3) rfalse;\n";
    for (const auto& c : cases) {
        input += c[0] + "\n";
        replies += "*" + c[1];
    }
    expect_pieces(debug_session(input + "q\n"), {replies + "*Goodbye.\n"});
}

// Expressions at a stop in a class's property routine, and values shown
// by what they mean: an action, an object-valued property, a routine- or
// string-valued one, a found_in list.
TEST(harbour, evaluates_expressions_at_a_stop) {
    struct evaluation {
        const char* command;
        const char* reply;
    };
    const evaluation evaluations[] = {
        {"print child(noun)", "child(noun) = 49 (Herring \"herring\")\n"},
        {"print children(noun)", "children(noun) = 2\n"},
        // Individual properties, the class's value and the instance's own.
        {"print noun.kilos", "noun.kilos = 4\n"},
        {"print Herring.freshness", "Herring.freshness = 1\n"},
        {"print Oil_Can.kilos", "Oil_Can.kilos = 5\n"},
        {"print noun.&kilos", "noun.&kilos = 4516\n"},
        {"print noun.#kilos", "noun.#kilos = 2\n"},
        {"print noun.#name", "noun.#name = 10\n"},
        {"print Tam.kilos", "Tam has no property kilos.\n"},
        {"print Herring.nosuch", "\"nosuch\" is not known.\n"},
        {"print Gull in location", "Gull in location = 0\n"},
        {"print Gull notin location", "Gull notin location = 1\n"},
        // Classes through two levels of inheritance.
        {"print noun ofclass Crate", "noun ofclass Crate = 1\n"},
        {"print noun ofclass Fish", "noun ofclass Fish = 0\n"},
        {"print Herring ofclass Weighty", "Herring ofclass Weighty = 1\n"},
        {"print Market ofclass Outdoors", "Market ofclass Outdoors = 1\n"},
        {"print Office ofclass Outdoors", "Office ofclass Outdoors = 0\n"},
        {"print noun provides kilos", "noun provides kilos = 1\n"},
        {"print Tam provides kilos", "Tam provides kilos = 0\n"},
        // A word array of rooms filled at start-up, a byte array.
        {"print gull_route-->2", "gull_route-->2 = 43\n"},
        {"print oil_levels->1", "oil_levels->1 = 8\n"},
        {"print oil_levels->5", "oil_levels->5 = 0\n"},
        {"print action", "action = 47 (variable 66)\n  action ##Open\n  object 47 Herring_Box \"herring box\"\n"},
        {"print action == ##Open", "action == ##Open = 1\n"},
        {"print Quay.n_to", "Quay.n_to = 34 (Office \"Harbour Office\")\n"},
        {"print Pier.n_to", "Pier.n_to = 19869 (routine Pier.n_to)\n"},
        {"print Lantern.time_out", "Lantern.time_out = 19579 (routine Lantern.time_out)\n"},
        {"print Far_Lighthouse.found_in", "Far_Lighthouse.found_in = 19514 (routine Far_Lighthouse.found_in)\n"},
        {"print Sea.found_in",
         "Sea.found_in = 31 (Quay \"The Quay\") 57 (Pier \"End of the Pier\") 61 (Rock \"Gull Rock\") 59 (Ferry \"In the "
         "Ferry\")\n"},
        {"print Coin.description", "Coin.description = 22789 (string \"A worn silver shilling, bright as a fish scale.\")\n"},
        {"print self", "self = 47 (variable 251)\n  object 47 Herring_Box \"herring box\"\n"},
        {"print self.kilos + Herring.kilos * 2", "self.kilos + Herring.kilos * 2 = 6\n"},
        {"print/x noun.kilos", "noun.kilos = $0004\n"},
        // The daemon has run once.
        {"print Gull.hunger", "Gull.hunger = 1\n"},
    };
    std::string input = "break Crate.before\nc\nwest\nopen herring box\n";
    std::string replies = "96  before [;\n";
    for (const evaluation& e : evaluations) {
        input += std::string(e.command) + "\n";
        replies += std::string("*") + e.reply;
    }
    expect_pieces(debug_session(input + "q\n"), {replies + "*Goodbye.\n"});
}

// A condition read at every call: the daemon's look round stops only once
// the gull is hungry (its third turn), and again only past a new
// condition; the displays show at each stop.
TEST(harbour, stops_on_a_condition_with_displays) {
    std::string out = debug_session(
        "break GullLooksAround if Gull.hunger > 2\ndisplay Gull.hunger\ndisplay/x turns\nc\nlook\nlook\nlook\n"
        "info breakpoints\nprint place\ncondition 1 Gull.hunger > 5\ninfo display\nundisplay 2\nc\nlook\nlook\nlook\nq\n");
    const std::string stop = "\n*** Break at $0001353D.\nIn GullLooksAround at harbour.inf:451.\nBreakpoint 1.\n"
                             "451  if (Gull.hunger < 3) rfalse;\n";
    expect_pieces(out, {"*Breakpoint 1 at $0001353D: GullLooksAround, harbour.inf:451.\n"
                        "*1: Gull.hunger = 0\n*2: turns = $0000\n*Continue.\n",
                        // Three turns' prompts before the first stop.
                        ">", ">", ">", stop +
                            "1: Gull.hunger = 3\n2: turns = $0003\n"
                            "*Num Type       Enb Hits Where\n"
                            "1   breakpoint y      1 GullLooksAround, harbour.inf:451\n"
                            "        stops only if Gull.hunger > 2\n"
                            "*place = 52 (local 1 of GullLooksAround)\n  object 52 Roof \"Market Roof\"\n"
                            "*Breakpoint 1 stops when Gull.hunger > 5.\n"
                            "*1: Gull.hunger\n2: turns\n*Display 2 deleted.\n*Continue.\n",
                        ">", ">", ">", stop + "1: Gull.hunger = 6\n*Goodbye.\n"});
}

// Watches on an individual property the daemon changes (through the
// veneer, so its caller's line), on the score and on where the shilling
// is: the library's take and drop move it.
TEST(harbour, watches_a_daemon_the_score_and_a_move) {
    std::string out = debug_session(
        "watch Gull.hunger\nwatch score\ninfo watch\nc\nnorth\ndelete 1\nwatch move Coin\nc\nopen drawer\ntake shilling\n"
        "c\nc\ndrop shilling\nq\n");
    expect_pieces(out, {"*Watch 1: Gull.hunger = 0\n*Watch 2: score = 0\n"
                        "*Num Type       Enb Hits Where\n1   watch      y      0 Gull.hunger\n2   watch      y      0 score\n"
                        "*Continue.\n",
                        "You can see a storm lantern here.\r\n"
                        "\n*** Break at $00013CE9.\nIn WV__Pr at $00013CE9.\n"
                        "Watch 1: Gull.hunger changed from 0 to 1, at WV__Pr, $00013CE4, called from Gull.daemon, harbour.inf:430.\n"
                        "*Deleted watch 1.\n*Watch 3: move Coin = 37 (Drawer \"drawer\")\n*Continue.\n",
                        "\r\n>You open the drawer, revealing a silver shilling.\r\n\r\n>\n*** Break at $00014AF3.\n"
                        "In RT__ChT at $00014AF3.\n"
                        "Watch 3: move Coin changed from 37 (Drawer \"drawer\") to 21 (selfobj \"(self object)\"), at RT__ChT, "
                        "$00014AF0, called from AttemptToTakeObject, VerbLib:1696.\n*Continue.\n"
                        "\n*** Break at $0001316A.\nIn Coin.after at harbour.inf:215.\n"
                        "Watch 2: score changed from 0 to 1, at Coin.after, harbour.inf:214.\n"
                        "215  \"You pocket the shilling: Tam's fare, with luck.\";\n*Continue.\n"
                        "You pocket the shilling: Tam's fare, with luck.\r\n",
                        "\n*** Break at $00014AF3.\nIn RT__ChT at $00014AF3.\n"
                        "Watch 3: move Coin changed from 21 (selfobj \"(self object)\") to 34 (Office \"Harbour Office\"), at "
                        "RT__ChT, $00014AF0, called from DropSub, VerbLib:1897.\n*Goodbye.\n"});
}

// The library names the location's global twice, sys__glob1 first: a
// watch or display of location still shows the rooms by name.
TEST(harbour, shows_a_global_the_library_names_twice_by_meaning) {
    std::string out = debug_session("watch location\ndisplay location\nc\nc\nnorth\nq\n");
    expect_pieces(out, {"*Watch 1: location = 23 (InformLibrary \"(Inform Library)\")\n"
                        "*1: location = 23 (InformLibrary \"(Inform Library)\")\n*Continue.\n",
                        "Watch 1: location changed from 23 (InformLibrary \"(Inform Library)\") to 31 (Quay \"The Quay\"), at "
                        "Initialise, harbour.inf:655.\n656  move Oil_Can to Boathouse;\n1: location = 31 (Quay \"The Quay\")\n",
                        "\n*** Break at $000113AF.\nIn GoSub at VerbLib:2206.\n"
                        "Watch 1: location changed from 31 (Quay \"The Quay\") to 34 (Office \"Harbour Office\"), at GoSub, "
                        "VerbLib:2205.\n1: location = 34 (Office \"Harbour Office\")\n*Goodbye.\n"});
}

#endif

}  // namespace
