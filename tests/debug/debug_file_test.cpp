// Debugging files that start-up must refuse with a clear message, or take
// and still answer soundly: damaged, foreign, for another story, huge,
// with impossible names, addresses and sequence points, without their
// sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/run_nurlo.h"

using namespace nurlo_test;

namespace {

// Both paths are built from NURLO_SOURCE_DIR, a macro fixed at compile time, so the fixtures are
// found whatever folder the tests run in. The next constant is built from this one, and constants
// in one file are initialised in the order they are written, so the two must not change places.
const std::string stories = std::string(NURLO_SOURCE_DIR) + "/tests/stories/debug/";
const std::string story = stories + "source.z5";

#ifndef NURLO_DEBUG_FILES
// A build without expat says so, whatever the file.
TEST(debug_file, refused_by_a_build_without_expat) {
    // The debugging file given here is the good one, so the refusal can only come from the build
    // and not from the contents.
    run_result r = run_nurlo({"-k", stories + "source.z5.dbg", story});
    EXPECT_EQ(r.err, "\n*** This nurlo cannot read debugging files: it was built without expat (libexpat1-dev): " + stories +
                         "source.z5.dbg\n");
    EXPECT_EQ(r.status, 1);
}
#else

// Reads the fixture again on each call, so each case edits a fresh copy and no damage carries over
// to the next.
std::string good_file() { return read_file(stories + "source.z5.dbg"); }

// The text with its first `from` replaced by `to`; the test fails if the
// file has no such text (the fixture changed).
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE records the failure but does not leave the function. Without this return, at +
    // from.size() would wrap round to a small index and the result would be the whole text, the
    // new piece and most of the text again.
    if (at == std::string::npos) return text;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// The search is literal, so the blanks that pad the number belong to it. The replacements need no
// padding: "<address>999999</address>" is accepted as a number and fails only for lying past the
// story's end.
const std::string add_address = "<address>       1416</address>";
// The first sequence point of Add is at 1417, one byte after the routine's own address 1416,
// because a version 5 routine begins with a byte that counts its locals.
const std::string add_points =
    "<sequence-point><address>       1417</address>";

// One damaged file and the complaint it must bring. The contents are a function rather than a
// string, so each file is built when the loop reaches its case.
struct bad_file {
    const char* name;
    std::function<std::string()> contents;
    // Holds "%s" where the path belongs, since the path is known only once the temporary folder
    // exists.
    std::string message;  // after "*** ", before the path's end of line
};

TEST(debug_file, refused_at_start_up_with_a_clear_message) {
    const bad_file cases[] = {
        {"empty", [] { return std::string(); }, "Damaged debugging file: %s (no element found at line 1)"},
        {"not XML", [] { return std::string("hello, world\n"); }, "Damaged debugging file: %s (syntax error at line 1)"},
        {"truncated", [] { std::string f = good_file(); return f.substr(0, f.size() / 2); },
         "Damaged debugging file: %s (unclosed token at line 1)"},
        {"XML of another kind", [] { return std::string("<?xml version=\"1.0\"?><html><body/></html>"); },
         "Not an Inform debugging file: %s"},
        {"for another story", [] { return read_file(std::string(NURLO_SOURCE_DIR) + "/demo/teatime.dbg"); },
         "Debugging file made for another story: %s"},
        {"no story header", [] {
             std::string f = good_file();
             size_t start = f.find("<story-file-prefix>"), end = f.find("</story-file-prefix>");
             return f.substr(0, start) + f.substr(end + std::string("</story-file-prefix>").size());
         },
         "Damaged debugging file: %s (no story header)"},
        {"a story header that is not base64", [] { return replaced(good_file(), "<story-file-prefix>", "<story-file-prefix>*"); },
         "Damaged debugging file: %s (a story header that is not base64)"},
        {"a routine name of 10,000 characters",
         [] { return replaced(good_file(), "<identifier>Add</identifier>", "<identifier>" + std::string(10000, 'n') + "</identifier>"); },
         "Damaged debugging file: %s (a name of more than 255 characters)"},
        {"a routine past the story's end", [] { return replaced(good_file(), add_address, "<address>999999</address>"); },
         "Damaged debugging file: %s (routine Add lies past the story's end)"},
        {"a routine that overlaps another",
         [] { return replaced(good_file(), add_address + "<byte-count>8<", add_address + "<byte-count>20<"); },
         "Damaged debugging file: %s (routines Add and Twice overlap)"},
        {"sequence points out of order",
         [] { return replaced(good_file(), "<address>       1421</address>", "<address>       1416</address>"); },
         "Damaged debugging file: %s (the sequence points of routine Add are out of order)"},
        {"a sequence point outside its routine", [] { return replaced(good_file(), add_points, "<sequence-point><address>3000</address>"); },
         "Damaged debugging file: %s (a sequence point of routine Add lies outside it)"},
        {"a sequence point in a file not named",
         [] { return replaced(good_file(), add_points + "<source-code-location><file-index>0", add_points + "<source-code-location><file-index>7"); },
         "Damaged debugging file: %s (a sequence point in a source file not named)"},
        {"an array past the story's end",
         [] { return replaced(good_file(), "<identifier>scores</identifier><value>       1312", "<identifier>scores</identifier><value>70000"); },
         "Damaged debugging file: %s (array scores lies past the story's end)"},
        {"an address that is not a number", [] { return replaced(good_file(), add_address, "<address>14x16</address>"); },
         "Damaged debugging file: %s (a number that does not read (address))"},
        {"a local that cannot be", [] { return replaced(good_file(), "<index>3</index>", "<index>99</index>"); },
         "Damaged debugging file: %s (a local variable of routine Add that cannot be)"},
        {"a global that is not one", [] { return replaced(good_file(), "<identifier>total</identifier><address>        832", "<identifier>total</identifier><address>833"); },
         "Damaged debugging file: %s (global total is not one of the story's global variables)"},
        {"a name without its record's value", [] { return replaced(good_file(), "<object><identifier>Box</identifier><value>5</value>", "<object><identifier>Box</identifier>"); },
         "Damaged debugging file: %s (Box without its value)"},
    };
    std::string dir = make_temp_dir();
    for (const bad_file& c : cases) {
        std::string path = dir + "/bad.dbg";
        write_file(path, c.contents());
        run_result r = run_nurlo({"-k", path, story});
        std::string message = c.message;
        message.replace(message.find("%s"), 2, path);
        EXPECT_EQ(r.err, "\n*** " + message + "\n") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
    run_result r = run_nurlo({"-k", dir + "/none.dbg", story});
    EXPECT_EQ(r.err, "\n*** Unable to read debugging file: " + dir + "/none.dbg\n");
    EXPECT_EQ(r.status, 1);
    // A folder opens as a file does, and its length reads as huge.
    r = run_nurlo({"-k", dir, story});
    EXPECT_EQ(r.err, "\n*** Debugging file is a folder, not a file: " + dir + "\n");
    EXPECT_EQ(r.status, 1);
}

// The sanitizers' runtime cannot start under a limit on the address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

struct limited_result {
    std::string err;
    int status = -1;  // -1 when a signal ended it
    double seconds = 0;
};

// nurlo with the arguments in a child whose address space is limited to
// `megabytes` (none when 0), standard input and output on /dev/null.
limited_result run_limited(const std::vector<std::string>& args, long megabytes) {
    std::string err_path = make_temp_dir() + "/stderr";
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (megabytes > 0) {
            rlimit limit{static_cast<rlim_t>(megabytes) << 20, static_cast<rlim_t>(megabytes) << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open("/dev/null", O_WRONLY), 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        std::vector<char*> argv = {const_cast<char*>(NURLO_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(NURLO_BINARY, argv.data());
        _exit(127);
    }
    limited_result result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.err = read_file(err_path);
    return result;
}

// Inform's records nest five deep. Three million open elements took
// 566 MB to keep open; the reader stops at the 65th, in no time and little
// memory (here under a limit of 64 MB where it can be set).
TEST(debug_file, deep_nesting_is_refused_at_once) {
    std::string path = make_temp_dir() + "/deep.dbg";
    std::string deep = "<?xml version=\"1.0\"?><inform-story-file>";
    for (int i = 0; i < 3000000; i++) deep += "<a>";
    write_file(path, deep);
    for (long megabytes : {0l, sanitized ? 0l : 64l}) {
        limited_result r = run_limited({"-k", path, story}, megabytes);
        EXPECT_EQ(r.err, "\n*** Damaged debugging file: " + path + " (elements nested more than 64 deep)\n") << megabytes;
        EXPECT_EQ(r.status, 1);
        EXPECT_LT(r.seconds, 5.0);
    }
}

// Memory that runs out while the file is read, in expat or in nurlo's own
// tables, is a refusal like any damage: 600,000 constants need more than
// 48 MB.
TEST(debug_file, memory_running_out_is_refused_as_damage) {
    if (sanitized) GTEST_SKIP() << "no limit on the address space under the sanitizers";
    std::string path = make_temp_dir() + "/many.dbg";
    std::string many = "<?xml version=\"1.0\"?><inform-story-file>";
    for (int i = 0; i < 600000; i++) {
        many += "<constant><identifier>c" + std::to_string(i) + "</identifier><value>1</value></constant>";
    }
    write_file(path, many + "</inform-story-file>");
    limited_result r = run_limited({"-k", path, story}, 48);
    EXPECT_EQ(r.err, "\n*** Damaged debugging file: " + path + " (out of memory)\n");
    EXPECT_EQ(r.status, 1);
    // With the memory it needs, the same file is refused for what it lacks.
    r = run_limited({"-k", path, story}, 0);
    EXPECT_EQ(r.err, "\n*** Damaged debugging file: " + path + " (no story header)\n");
}

// Above 256 MB the file is refused before a byte of it is read (a sparse
// file: nothing is written to disk).
TEST(debug_file, over_the_size_limit_is_refused) {
    std::string path = make_temp_dir() + "/huge.dbg";
    write_file(path, std::string());
    // truncate needs an existing file, hence the empty write first. The size is 268435457 bytes,
    // one more than 256 MB. A failure must stop the test here, because the file would still be
    // empty and bring a different message.
    ASSERT_EQ(truncate(path.c_str(), (256l << 20) + 1), 0);
    run_result r = run_nurlo({"-k", path, story});
    EXPECT_EQ(r.err, "\n*** Debugging file too large (more than 256 MB): " + path + "\n");
    EXPECT_EQ(r.status, 1);
}

// A 100 MB file under the limit loads in one pass and answers as the
// small one does.
TEST(debug_file, hundred_megabytes_load_and_answer) {
    std::string f = good_file();
    size_t end = f.rfind("</inform-story-file>");
    std::string padding = "<!--" + std::string(100u << 20, ' ') + "-->";
    std::string path = make_temp_dir() + "/big.dbg";
    write_file(path, f.substr(0, end) + padding + f.substr(end));
    auto start = std::chrono::steady_clock::now();
    run_result r = run_nurlo({"-b", "-k", path, story}, "break Add\nq\n", stories);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("*Breakpoint 1 at $00000589: Add, source.inf:25.\n"), std::string::npos) << r.out;
    EXPECT_LT(seconds, 30.0);
}

// Sources that are not beside the file nor in the current folder: every
// command but list works, and -I names where they are.
TEST(debug_file, sources_not_found_until_their_folder_is_named) {
    std::string dir = make_temp_dir();
    write_file(dir + "/source.dbg", good_file());
    run_result r = run_nurlo({"-b", "-k", dir + "/source.dbg", story}, "list\nbreak Add\nlist Add\nq\n", dir);
    EXPECT_EQ(story_text(r),
              "\n*** Break at $00000581.\nIn Main__ at $00000581.\n"
              "*No source line is known at this place.\n"
              "*Breakpoint 1 at $00000589: Add, source.inf:25.\n"
              "*Source file source.inf not found (name its folder with -I).\n*Goodbye.\n");
    r = run_nurlo({"-b", "-k", dir + "/source.dbg", "-I", "/nowhere:" + stories, story}, "list Add\nlist source:1000\nq\n", dir);
    EXPECT_EQ(story_text(r),
              "\n*** Break at $00000581.\nIn Main__ at $00000581.\n"
              "*    20  \n    21  Object Coin \"gold coin\" Box\n    22    with weight 1;\n    23  \n"
              "    24  [ Add a b sum;\n    25      sum = a + b;\n    26      return sum;\n    27  ];\n    28  \n"
              "    29  [ Twice x y;\n    30      y = Add(x, x);\n"
              "*source.inf has only 65 lines.\n*Goodbye.\n");
}

// A debugging file names its sources by any path: nurlo reads only
// Inform's own (.inf, .h, and the library's bare names, found as .h or
// .inf), up to 64 MB of lines in all, and says once which it skipped.
TEST(debug_file, only_inform_sources_are_read) {
    std::string dir = make_temp_dir();
    write_file(dir + "/notes.txt", "secret\n");
    write_file(dir + "/source.inf", read_file(stories + "source.inf"));
    write_file(dir + "/blank.inf", std::string(3u << 20, '\n'));  // 3 million lines: 96 MB as lines
    const std::string start = "\n*** Break at $00000581.\nIn Main__ at $00000581.\n*";
    const std::string add_lines = "    20  \n    21  Object Coin \"gold coin\" Box\n";
    struct source_case {
        const char* given_path;
        std::string list_answer;  // the start of "list Add"'s
        std::string note;         // on standard error
    };
    const std::string no_note;
    const std::string skipped_note =
        ", named as sources by the debugging file: nurlo reads only .inf and .h files and library names such as "
        "Parser, up to 64 MB in all.\n";
    const source_case cases[] = {
        {"source.inf", add_lines, no_note},
        {"SOURCE", add_lines, no_note},  // a library name, found as source.inf
        {"/etc/passwd", "Source file /etc/passwd not found (name its folder with -I).\n", no_note},
        {"../../x", "Source file ../../x not found (name its folder with -I).\n", no_note},
        {"notes.txt",
         "Source file notes.txt was not read (nurlo reads only .inf and .h files and library names, up to 64 MB in all).\n",
         "nurlo: not reading notes.txt" + skipped_note},
        {"blank.inf",
         "Source file blank.inf was not read (nurlo reads only .inf and .h files and library names, up to 64 MB in all).\n",
         "nurlo: not reading blank.inf" + skipped_note},
    };
    for (const source_case& c : cases) {
        write_file(dir + "/source.dbg",
                   replaced(good_file(), "<given-path>source.inf</given-path>", std::string("<given-path>") + c.given_path + "</given-path>"));
        run_result r = run_nurlo({"-b", "-k", dir + "/source.dbg", story}, "list Add\nq\n", dir);
        EXPECT_EQ(story_text(r).substr(0, start.size() + c.list_answer.size()), start + c.list_answer) << c.given_path;
        EXPECT_EQ(r.err, c.note) << c.given_path;
    }
    // Each fits alone; together they do not. One line names them all.
    std::string sources;
    for (int index = 1; index <= 3; index++) {
        sources += "<source index=\"" + std::to_string(index) + "\"><given-path>" + (index == 3 ? "more.txt" : "half.inf") +
                   "</given-path></source>";
    }
    write_file(dir + "/half.inf", std::string(1u << 20, '\n'));  // 32 MB as lines
    write_file(dir + "/source.dbg", replaced(good_file(), "<source index=\"0\">", sources + "<source index=\"0\">"));
    run_result r = run_nurlo({"-b", "-k", dir + "/source.dbg", story}, "q\n", dir);
    EXPECT_EQ(r.err, "nurlo: not reading half.inf and 1 more" + skipped_note);
}

#endif

}  // namespace
