// Libraries loaded when a run first needs them: load_library fills a table
// whole or not at all; the program and the library archive link neither
// libedit nor expat; and a run whose libedit or expat cannot be used reads
// lines as in a pipe, or refuses -k, and says nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/input_story.h"
#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "support/terminal_run.h"
#include "vm/dynamic_library.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

const std::string stand_in = std::string(NURLO_STAND_INS) + "/libexpat.so.1";

struct c_functions {
    size_t (*length)(const char*);
    int (*number)(const char*);
    template <typename visit>
    void each(visit v) {
        v(length, "strlen"), v(number, "atoi");
    }
};

struct stand_in_functions {
    int (*present)();
    int (*absent)();
    template <typename visit>
    void each(visit v) {
        v(present, "nurlo_stand_in"), v(absent, "nurlo_not_there");
    }
};

TEST(libraries, load_library_fills_the_whole_table_or_gives_nothing) {
    std::optional<c_functions> c = load_library<c_functions>("libc.so.6");
    ASSERT_TRUE(c);
    // Each pointer is the function of its own name.
    EXPECT_EQ(c->length("hello"), 5u);
    EXPECT_EQ(c->number("42"), 42);

    EXPECT_FALSE(load_library<c_functions>("libnurlo-not-there.so.1"));
    // A library without one of the functions is closed again.
    ASSERT_EQ(dlopen(stand_in.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_FALSE(load_library<stand_in_functions>(stand_in.c_str()));
    EXPECT_EQ(dlopen(stand_in.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// The names in an ELF file's dynamic section (DT_NEEDED), read from its
// section headers; empty when the file is not one this reader knows.
std::vector<std::string> needed_libraries(const std::string& path) {
    std::string file = read_file(path);
    std::vector<std::string> names;
    auto fits = [&](size_t at, size_t size) { return at <= file.size() && size <= file.size() - at; };
    if (!fits(0, sizeof(ElfW(Ehdr)))) return names;
    auto header = reinterpret_cast<const ElfW(Ehdr)*>(file.data());
    if (std::string(file, 0, SELFMAG) != ELFMAG || header->e_shentsize != sizeof(ElfW(Shdr)) ||
        !fits(header->e_shoff, size_t{header->e_shnum} * sizeof(ElfW(Shdr)))) {
        return names;
    }
    auto sections = reinterpret_cast<const ElfW(Shdr)*>(file.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; i++) {
        const ElfW(Shdr)& dynamic = sections[i];
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= header->e_shnum) continue;
        const ElfW(Shdr)& strings = sections[dynamic.sh_link];
        if (!fits(dynamic.sh_offset, dynamic.sh_size) || !fits(strings.sh_offset, strings.sh_size)) continue;
        auto entries = reinterpret_cast<const ElfW(Dyn)*>(file.data() + dynamic.sh_offset);
        for (size_t e = 0; e < dynamic.sh_size / sizeof(ElfW(Dyn)) && entries[e].d_tag != DT_NULL; e++) {
            if (entries[e].d_tag == DT_NEEDED && entries[e].d_un.d_val < strings.sh_size) {
                names.emplace_back(file.c_str() + strings.sh_offset + entries[e].d_un.d_val);
            }
        }
    }
    return names;
}

// The program, and this test program as one that links the archive.
TEST(libraries, neither_libedit_nor_expat_is_linked) {
    for (const std::string& path : {std::string(NURLO_BINARY), std::string("/proc/self/exe")}) {
        std::vector<std::string> needed = needed_libraries(path);
        std::string all;
        for (const std::string& name : needed) all += name + " ";
        EXPECT_NE(all.find("libc.so.6 "), std::string::npos) << path << ": " << all;
        EXPECT_EQ(all.find("libedit"), std::string::npos) << path << ": " << all;
        EXPECT_EQ(all.find("libexpat"), std::string::npos) << path << ": " << all;
    }
}

// LD_LIBRARY_PATH for the runs started while it lives.
class library_path {
public:
    explicit library_path(const std::string& folder) {
        if (const char* old = std::getenv("LD_LIBRARY_PATH")) saved_ = old, had_ = true;
        setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
    }
    ~library_path() {
        if (had_) setenv("LD_LIBRARY_PATH", saved_.c_str(), 1);
        else unsetenv("LD_LIBRARY_PATH");
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Folders whose libedit.so.2 and libexpat.so.1 cannot be used: files that
// are no library, and libraries without the functions.
struct unusable_case {
    const char* name;
    std::string folder;
};
std::vector<unusable_case> unusable_libraries() {
    std::string empty = make_temp_dir();
    write_file(empty + "/libedit.so.2", "");
    write_file(empty + "/libexpat.so.1", "");
    return {{"not a library", empty}, {"without the functions", NURLO_STAND_INS}};
}

// Reads lines for ever, printing each as the numbers of its bytes.
std::vector<uint8_t> code_story() {
    story_builder b(5);
    input_layout(b, 250);
    b.label("top");
    b.print(">");
    b.op(nurlo_test::op_read, {large(text_buffer), large(parse_buffer)}).store(key_global);
    b.op(nurlo_test::op_print_char, {small('<')});
    print_read_codes(b, "codes");
    b.op(nurlo_test::op_print_char, {small('>')});
    b.op(nurlo_test::op_new_line);
    b.jump("top");
    return b.finish();
}

// The terminal's own line mode reads the line, as without line editing:
// its echo is all the terminal shows of the typing, and the up arrow is
// three bytes of the line instead of the line before.
TEST(libraries, a_terminal_without_a_usable_libedit_reads_lines_as_in_a_pipe) {
    for (const unusable_case& c : unusable_libraries()) {
        SCOPED_TRACE(c.name);
        std::string dir = make_temp_dir();
        write_file(dir + "/story", code_story());
        library_path path(c.folder);
        terminal_run run = start_on_terminal({"story"}, dir);
        ASSERT_TRUE(wait_for_output(run, ">")) << run.output;
        type_keys_now(run, "hi\r");
        ASSERT_TRUE(wait_for_output(run, "<104 105 >\r\r\n>")) << run.output;
        type_keys_now(run, "\x1b[A\r");
        ASSERT_TRUE(wait_for_output(run, "<27 91 97 >\r\r\n>")) << run.output;
        type_keys_now(run, "\x04");
        EXPECT_EQ(wait_for_exit(run), 1) << run.output;
        EXPECT_EQ(run.output, "\r\n>hi\r\n<104 105 >\r\r\n>^[[A\r\n<27 91 97 >\r\r\n>*** Unable to continue.\r\n");
    }
}

TEST(libraries, without_a_usable_expat_k_is_refused_and_plain_runs_are_unchanged) {
    const std::string stories = std::string(NURLO_SOURCE_DIR) + "/tests/stories/debug/";
    const std::vector<std::string> plain = {stories + "source.z5"};
    const std::vector<std::string> with_k = {"-k", stories + "source.z5.dbg", stories + "source.z5"};
    run_result before = run_nurlo(plain, "");
    for (const unusable_case& c : unusable_libraries()) {
        SCOPED_TRACE(c.name);
        library_path path(c.folder);
        run_result r = run_nurlo(with_k);
#ifdef NURLO_DEBUG_FILES
        EXPECT_EQ(r.err, "\n*** This nurlo cannot read debugging files: it could not load libexpat.so.1: " + stories +
                             "source.z5.dbg\n");
#else
        EXPECT_EQ(r.err, "\n*** This nurlo cannot read debugging files: it was built without expat (libexpat1-dev): " +
                             stories + "source.z5.dbg\n");
#endif
        EXPECT_EQ(r.status, 1);
        run_result after = run_nurlo(plain, "");
        EXPECT_EQ(after.out, before.out);
        EXPECT_EQ(after.err, before.err);
        EXPECT_EQ(after.status, before.status);
    }
}

}  // namespace
