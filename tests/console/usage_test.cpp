// The instruction usage table: the marks the main loop makes, the listing
// and the 256-byte file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

// Loads the image into the one machine as start-up would.
void load_in_process(const std::vector<uint8_t>& image) {
    reset_machine_state(machine);
    static std::string path;
    path = make_temp_dir() + "/story";
    write_file(path, image);
    machine.settings.story_path = path.c_str();
    ASSERT_EQ(load_story(path.c_str(), &machine.owned_story), story_load::loaded);
    attach_story(machine, *machine.owned_story);
    std::memcpy(machine.story_memory, image.data(), 64);
    set_version_parameters(machine);
    build_handler_table(machine);
    restart_story(machine);
}

// call_vs f -> g0; f prints twice. Only print and call_vs ever run.
std::vector<uint8_t> print_and_call_story() {
    story_builder b(5);
    b.start();
    b.op(0xE0, {routine("f")}).store(0x10);
    b.op(0xBA);
    b.routine("f", 0);
    b.print("a");
    b.print("b");
    b.op(0xBA);
    return b.finish();
}

TEST(usage_table, print_and_call_vs_give_three_and_five) {
    load_in_process(print_and_call_story());
    for (int i = 0; i < 3; i++) execute_instruction(machine);  // call_vs, print, print
    testing::internal::CaptureStdout();
    list_usage(machine);
    std::string listing = testing::internal::GetCapturedStdout();
    // The prints' text is still in the line buffer, so the listing is alone.
    EXPECT_EQ(listing, ".B2.\n.E0.\n");

    std::string path = make_temp_dir() + "/usage";
    write_usage_file(machine, path.c_str());
    std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 256u);
    std::string expected(256, '\0');
    expected[0xB2] = 3;  // first byte, and dispatched without operands
    expected[0xE0] = 5;  // first byte, and dispatched with operands
    EXPECT_EQ(bytes, expected);
}

// Only the dispatch bits list an entry: a long-form add (first byte 0x14)
// marks 0x14 with bit 0 alone, and 0xD4 with bit 2 alone.
TEST(usage_table, first_byte_marks_alone_are_not_listed) {
    story_builder b(5);
    b.start();
    b.op(0xD4, {small(1), small(2)}).store(0x10);  // long form 0x14
    b.op(0xBA);
    load_in_process(b.finish());
    execute_instruction(machine);
    EXPECT_EQ(machine.usage_table[0x14], 1);
    EXPECT_EQ(machine.usage_table[0xD4], 4);
    testing::internal::CaptureStdout();
    list_usage(machine);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".D4.\n");
}

TEST(usage_table, unwritable_file_is_ignored) {
    load_in_process(print_and_call_story());
    std::string dir = make_temp_dir();
    write_usage_file(machine, (dir + "/missing/usage").c_str());
    EXPECT_FALSE(file_exists(dir + "/missing/usage"));
    write_usage_file(machine, "");
    testing::internal::CaptureStdout();
    list_usage(machine);  // nothing ran: nothing listed
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

std::string brk(uint32_t pc) {
    char text[40];
    std::snprintf(text, sizeof text, "\n*** Break at $%08X.\n", static_cast<unsigned>(pc));
    return text;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// A stopped instruction is fetched twice but dispatched once; breakpoints
// stop before each print and "c" lets exactly one run.
TEST(breakpoints, opcode_breakpoint_on_print_stops_before_every_print) {
    story_builder b(5);
    b.start();
    uint32_t first = b.here();
    b.print("one ");
    uint32_t second = b.here();
    b.print("two ");
    b.op(0xE6, {small(3)});  // print_num is not print
    uint32_t third = b.here();
    b.print("four");
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    run_result r = run_story(image, {"-b"}, "i B2\nc\nc\nc\n");
    EXPECT_EQ(story_text(r), brk(first) + "*Breakpoint set for opcode $B2.\n*Continue.\none " + brk(second) +
                                 "*Continue.\ntwo 3" + brk(third) + "*Continue.\nfour");
    EXPECT_EQ(r.status, 0);
}

// The break test runs before operands are fetched: the stopped
// instruction's stack operand is popped once, when it finally runs.
TEST(breakpoints, address_breakpoint_on_a_stack_operand_pops_once) {
    story_builder b(5);
    b.start();
    uint32_t start = b.here();
    b.op(0xE8, {small(1)});  // push 1
    b.op(0xE8, {small(2)});  // push 2
    b.label("stop");
    b.op(0xE6, {sp()});      // print_num sp
    b.op(0xE6, {sp()});
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    uint32_t stop = b.address("stop");
    // Two slots on one address still stop once per arrival.
    run_result r = run_story(image, {"-b"}, "b " + hex(stop) + "\nb " + hex(stop) + "\nc\nt\nc\n");
    EXPECT_EQ(story_text(r), brk(start) + "*Breakpoint [0] set at $" + hex(stop) + ".\n*Breakpoint [1] set at $" +
                                 hex(stop) + ".\n*Continue.\n" + brk(stop) + "*$0001.$0002.\n*Continue.\n21");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// A breakpoint reached again after a continue stops again.
TEST(breakpoints, address_breakpoint_in_a_loop_stops_at_every_arrival) {
    story_builder b(5);
    b.start();
    uint32_t start = b.here();
    b.op(0xE8, {small(2)});  // push 2: the counter
    b.label("top");
    b.op(0xE6, {var(0)});    // print_num sp (pops)
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    uint32_t top = b.address("top");
    // After the stop, j moves pc back to the push: the push runs again and
    // the breakpoint stops once more.
    run_result r = run_story(image, {"-b"}, "b " + hex(top) + "\nc\nj " + hex(start) + "\nc\nt\nc\n");
    EXPECT_EQ(story_text(r), brk(start) + "*Breakpoint [0] set at $" + hex(top) + ".\n*Continue.\n" + brk(top) +
                                 "*Program counter set to $" + hex(start) + ".\n*Continue.\n" + brk(top) +
                                 "*$0002.$0002.\n*Continue.\n2");
}

}  // namespace
