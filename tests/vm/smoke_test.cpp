/*
 * Builds a story that quits at once and expects status 0, a lone newline and no error text.
 */
#include <gtest/gtest.h>

#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

TEST(smoke, quit_ends_with_status_zero) {
    story_builder b(5);
    b.start();
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "");
}
