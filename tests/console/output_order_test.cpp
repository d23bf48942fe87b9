// Standard output is written in large blocks when it is not a terminal;
// standard error is not buffered. With both sent to one file, every
// message on standard error must still come after the story text printed
// before it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/opcodes.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "support/test_machine.h"

using namespace nurlo_test;

namespace {

// Runs nurlo with standard output and standard error into one file.
std::string run_into_one_file(const std::vector<uint8_t>& image, const std::string& options,
                              const std::string& input) {
    std::string dir = make_temp_dir();
    write_file(dir + "/story", image);
    write_file(dir + "/in", input);
    std::string command = "cd '" + dir + "' && '" + NURLO_BINARY + "' " + options + " story < in > both 2>&1";
    EXPECT_NE(std::system(command.c_str()), -1);
    return read_file(dir + "/both");
}

// Each story prints "before ", does what writes to standard error, prints
// "after " and quits (or stops on the way).
TEST(output_order, messages_follow_the_text_before_them) {
    struct order_case {
        const char* name;
        std::string options;
        std::string input;
        std::function<void(story_builder&)> middle;
        std::string expected;
    };
    const std::string help = "Arrow keys: ^v<>    Function keys: 123456789\n";
    const order_case cases[] = {
        {"division by zero", "", "", [](story_builder& b) { b.op(op_div, {small(1), small(0)}).store(0); },
         "\nbefore \n*** Division by zero\nafter "},
        {"object trace", "-d", "", [](story_builder& b) { b.op(op_insert_obj, {small(1), small(2)}); },
         "\nbefore \n** Attaching 1 to 2.\nafter "},
        {"status line message", "-e 92", "\\y\nlook\n",
         [](story_builder& b) { b.op(op_read, {address_of("text"), small(0)}).store(0); },
         "\nbefore *** Status line not available in this Z-machine version.\nafter "},
        {"meta-command help", "-e 92", "\\?\nlook\n",
         [](story_builder& b) { b.op(op_read, {address_of("text"), small(0)}).store(0); },
         "\nbefore " + help},
        {"end of input", "", "", [](story_builder& b) { b.op(op_read, {address_of("text"), small(0)}).store(0); },
         "\nbefore *** Unable to continue.\n"},
        {"invalid instruction", "", "", [](story_builder& b) { b.op_raw({0xBE, 0x1E, 0xFF}); },
         "\nbefore \n*** Invalid instruction: 1E"},
    };
    for (const order_case& c : cases) {
        story_builder b(5);
        b.objects({}, std::vector<object_definition>(2));
        b.label("text");
        b.byte(20);
        b.fill(23, 0);
        b.start();
        b.print("before ");
        c.middle(b);
        b.print("after ");
        b.op(op_quit);
        std::string both = run_into_one_file(b.finish(), c.options, c.input);
        EXPECT_EQ(both.substr(0, c.expected.size()), c.expected) << c.name;
    }
}

}  // namespace
