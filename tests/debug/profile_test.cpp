// The routine profile (-P): read back by callgrind_annotate, on a story of
// known counts (tests/stories/debug/profile.inf: a routine called ten
// times, a recursion 201 calls deep, a throw across 101 frames, an undo
// from one call deeper than the save), the demo walkthrough, a run ended
// by a fault and by a signal, and a profile file that cannot be created.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "support/terminal_run.h"

using namespace nurlo_test;

namespace {

const std::string stories = std::string(NURLO_SOURCE_DIR) + "/tests/stories/debug/";
const std::string demo = std::string(NURLO_SOURCE_DIR) + "/demo/";

std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
    pclose(pipe);
    return out;
}

// callgrind_annotate's table, "file:function" to its count, with the
// program's total under "PROGRAM TOTALS".
std::map<std::string, long long> annotate(const std::string& profile, bool inclusive) {
    // From the root folder, where callgrind_annotate shortens no path.
    std::string out = command_output("cd / && callgrind_annotate --threshold=100 --auto=no" +
                                     std::string(inclusive ? " --inclusive=yes " : " ") + profile + " 2>&1");
    std::map<std::string, long long> rows;
    static const std::regex row(R"(^\s*([0-9,]+) \([ 0-9.]+%\)\s+(\S.*)$)");
    std::smatch match;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        if (!std::regex_match(line, match, row)) continue;
        std::string digits;
        for (char c : match[1].str()) {
            if (c != ',') digits += c;
        }
        rows[match[2].str()] = std::stoll(digits);
    }
    return rows;
}

// From the file itself: the calls into each routine (cfn= then calls=),
// the summary and the sum of the rows of self costs.
struct profile_file {
    std::map<std::string, long long> calls;
    long long summary = -1;
    long long self_sum = 0;
};
profile_file read_profile(const std::string& path) {
    profile_file p;
    std::string text = read_file(path);
    std::string callee;
    bool after_calls = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("summary: ", 0) == 0) p.summary = std::stoll(line.substr(9));
        if (line.rfind("cfn=", 0) == 0) callee = line.substr(4);
        if (line.rfind("calls=", 0) == 0) {
            p.calls[callee] += std::stoll(line.substr(6));
            after_calls = true;
        } else if (line.rfind("0x", 0) == 0) {
            // "address line count": the line after calls= is the calls' cost.
            if (!after_calls) p.self_sum += std::stoll(line.substr(line.rfind(' ') + 1));
            after_calls = false;
        }
    }
    return p;
}

// Sources go by their absolute paths, so that callgrind_annotate finds
// them from any folder.
std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}
const std::string profile_story = absolute(stories + "profile.inf") + ":";

// The names and source lines come from -k, which a build without expat
// refuses (tests/debug/debug_file_test.cpp).
#ifdef NURLO_DEBUG_FILES
TEST(profile, known_counts_read_back_by_callgrind_annotate) {
    std::string dir = make_temp_dir();
    std::string out = dir + "/story.prof";
    run_result r = run_nurlo({"-P", out, "-k", "profile.z5.dbg", "profile.z5"}, "", stories);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    struct routine_case {
        const char* name;
        long long self, inclusive, calls;
    };
    // Four instructions a call of Work; Deep runs four in each of its 200
    // calls that recurse and two in the last; Catcher catches, calls Dive
    // and is left by the throw, which Dive makes after three instructions
    // in each of 100 calls and two in the last; UndoTest runs je twice,
    // once before the save's result and once after the undo that Deeper
    // makes. Main__ is the compiler's start, which calls Main.
    const routine_case cases[] = {
        {"???:Main__", 1, 1178, 0},
        {"Main", 25, 1177, 1},
        {"Work", 40, 40, 10},
        {"Deep", 802, 802, 201},
        {"Catcher", 2, 304, 1},
        {"Dive", 302, 302, 101},
        {"UndoTest", 5, 6, 1},
        {"Deeper", 1, 1, 1},
    };
    std::map<std::string, long long> self = annotate(out, false);
    std::map<std::string, long long> inclusive = annotate(out, true);
    profile_file file = read_profile(out);
    EXPECT_EQ(self["PROGRAM TOTALS"], 1178);
    EXPECT_EQ(file.summary, 1178);
    EXPECT_EQ(file.self_sum, 1178);
    for (const routine_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        std::string key = name.rfind("???:", 0) == 0 ? name : profile_story + name;
        EXPECT_EQ(self[key], c.self);
        EXPECT_EQ(inclusive[key], c.inclusive);
        std::string bare = name.rfind("???:", 0) == 0 ? name.substr(4) : name;
        EXPECT_EQ(file.calls[bare], c.calls);
    }
    // Run from the stories' folder, the source is still named absolutely.
    std::string text = read_file(out);
    size_t files = 0;
    for (size_t at = 0; (at = text.find("fl=", at)) != std::string::npos; at += 3) {
        std::string name = text.substr(at + 3, text.find('\n', at) - at - 3);
        if (name != "???") {
            EXPECT_EQ(name, absolute(stories + "profile.inf"));
        }
        files++;
    }
    EXPECT_GT(files, 0u);
}

#endif

// Without -k every routine is named by its address as the debugger shows
// it, and the counts are the same.
TEST(profile, without_a_debugging_file_routines_go_by_address) {
    std::string dir = make_temp_dir();
    std::string out = dir + "/story.prof";
    run_result r = run_nurlo({"-P", out, "profile.z5"}, "", stories);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, long long> self = annotate(out, false);
    EXPECT_EQ(self["PROGRAM TOTALS"], 1178);
    std::multiset<long long> counts;
    static const std::regex by_address(R"(\?\?\?:\$[0-9A-F]{8})");
    for (const auto& [name, count] : self) {
        if (name == "PROGRAM TOTALS") continue;
        EXPECT_TRUE(std::regex_match(name, by_address)) << name;
        counts.insert(count);
    }
    EXPECT_EQ(counts, (std::multiset<long long>{1, 25, 40, 802, 2, 302, 5, 1}));
    EXPECT_EQ(read_profile(out).calls.size(), 7u);  // every routine but the start is called
}

#ifdef NURLO_DEBUG_FILES
// The demo walkthrough, which ends at the end of input: the parser takes
// most of the time, and of the actions, which the library runs in routines
// named ...Sub, taking things (TakeSub, five take commands) is among the
// top three.
TEST(profile, demo_walkthrough_has_taking_among_the_top_actions) {
    std::string dir = make_temp_dir();
    std::string out = dir + "/demo.prof";
    run_result r = run_nurlo({"-P", out, "-k", "teatime.dbg", "teatime.z5"}, read_file(demo + "walkthrough.txt"), demo);
    EXPECT_EQ(r.status, 1);
    profile_file file = read_profile(out);
    EXPECT_GT(file.summary, 100000);
    EXPECT_EQ(file.self_sum, file.summary);
    EXPECT_GE(file.calls["TakeSub"], 5);

    std::map<std::string, long long> inclusive = annotate(out, true);
    EXPECT_EQ(inclusive["???:Main__"], file.summary);
    std::vector<std::pair<long long, std::string>> actions;
    for (const auto& [name, count] : inclusive) {
        EXPECT_LE(count, file.summary) << name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, "Sub") == 0) actions.push_back({count, name});
    }
    std::sort(actions.rbegin(), actions.rend());
    ASSERT_GE(actions.size(), 3u);
    bool take_in_top = false;
    for (size_t i = 0; i < 3; i++) take_in_top |= actions[i].second == "VerbLib:TakeSub";
    EXPECT_TRUE(take_in_top) << actions[0].second << " " << actions[1].second << " " << actions[2].second;
}

#endif

// A profile file that cannot be created: one message at start-up, and the
// story runs as it does without -P.
TEST(profile, a_file_that_cannot_be_created_is_reported_once_and_the_run_goes_on) {
    run_result plain = run_nurlo({"profile.z5"}, "", stories);
    run_result r = run_nurlo({"-P", "/nonexistent/folder/story.prof", "profile.z5"}, "", stories);
    EXPECT_EQ(r.err,
              "\n*** Unable to create profile file /nonexistent/folder/story.prof (No such file or directory): "
              "the story runs without a profile.\n");
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, plain.status);
}

// Runs that end otherwise than by quit still write a whole profile: a
// stack overflow two calls deep (a fatal error), and a signal in a story
// that calls a routine for ever.
TEST(profile, a_fault_and_a_signal_still_write_the_profile) {
    std::string dir = make_temp_dir();
#ifdef NURLO_DEBUG_FILES  // the fault's story is named by its debugging file
    run_result r = run_nurlo({"-P", dir + "/fault.prof", "-k", "source.z5.dbg", "source.z5"}, "x\n", stories);
    EXPECT_EQ(r.status, 1);
    profile_file fault = read_profile(dir + "/fault.prof");
    EXPECT_GT(fault.summary, 0);
    EXPECT_EQ(fault.self_sum, fault.summary);
    EXPECT_EQ(annotate(dir + "/fault.prof", true)["???:Main__"], fault.summary);
#endif

    story_builder b(5);
    b.start();
    b.label("loop");
    b.op(op_call_1n, {routine("work")});
    b.jump("loop");
    b.routine("work", 1);
    b.op(op_inc, {var(1)});
    b.op(op_rtrue);
    write_file(dir + "/story", b.finish());
    terminal_run run = start_on_terminal({"-P", "loop.prof", "story"}, dir, "", dir + "/out");
    usleep(200 * 1000);
    kill(run.child, SIGTERM);
    wait_for_exit(run);
    EXPECT_EQ(run.signal, SIGTERM);
    profile_file loop = read_profile(dir + "/loop.prof");
    EXPECT_GT(loop.summary, 1000);
    EXPECT_EQ(loop.self_sum, loop.summary);
    // A turn of the loop is four instructions, the call first; the signal
    // comes between any two of them, and the open call counts as a call.
    ASSERT_EQ(loop.calls.size(), 1u);
    long long calls = loop.calls.begin()->second;
    EXPECT_GE(loop.summary, 4 * calls - 3);
    EXPECT_LE(loop.summary, 4 * calls);
}

}  // namespace
