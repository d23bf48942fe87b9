// Abbreviation strings that refer to themselves: the decoder bounds their
// nesting, but a string of thousands of abbreviation codes, each expanding
// to the same string, still multiplies the work by its length at every
// level. One print must end in a moment all the same.
#include <gtest/gtest.h>

#include <vector>

#include "robustness/bounded_run.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_robustness;
using namespace nurlo_test;

namespace {

// A string of 3000 codes "abbreviation 0 of bank 0", and a table whose
// every entry points at that string; the story prints it once and quits.
std::vector<uint8_t> self_referencing_story(int version) {
    story_builder b(version);
    b.align(4);
    b.label("string");
    std::vector<int> codes;
    for (int k = 0; k < 3000; k++) {
        codes.push_back(1);
        codes.push_back(0);
    }
    b.zchars(codes);
    uint32_t string_address = b.address("string");
    b.align(2);
    uint32_t table = b.here();
    for (int k = 0; k < 96; k++) b.word(static_cast<uint16_t>(string_address / 2));
    b.set_header_word(0x18, static_cast<uint16_t>(table));
    b.start();
    b.op(0x87, {large(static_cast<uint16_t>(string_address))});  // print_addr
    b.print("end");
    b.op(0xBA);  // quit
    return b.finish();
}

TEST(robustness_text, self_referencing_abbreviations_end_in_a_moment) {
    for (int version : {3, 5}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/story", self_referencing_story(version));
        bounded_result r = run_bounded(1000, {"story"}, "", dir, 20);
        EXPECT_FALSE(r.timed_out) << "version " << version;
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_NE(r.out.find("end"), std::string::npos) << "version " << version;
    }
}

}  // namespace
