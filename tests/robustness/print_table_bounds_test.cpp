// print_table with the largest width and height: every row past story
// memory reads zeros and prints nothing, and the instruction must not
// spend billions of steps reading them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "robustness/bounded_run.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_robustness;
using namespace nurlo_test;

namespace {

TEST(robustness_print_table, rows_past_story_memory_end_in_a_moment) {
    story_builder b(5);
    b.start();
    for (int k = 0; k < 4; k++) b.op(0xFE, {large(0xFFFF), large(0xFFFF), large(0xFFFF)});  // print_table
    b.print("end");
    b.op(0xBA);
    std::string dir = make_temp_dir();
    write_file(dir + "/story", b.finish());
    bounded_result r = run_bounded(100, {"-g", "255,80", "story"}, "", dir, 15);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << describe(r);
    // Each table is 65535 rows: 65534 line breaks apiece.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 4 * 65534);
    EXPECT_NE(r.out.find("end"), std::string::npos);
}

}  // namespace
