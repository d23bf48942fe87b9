// The main loop's cache of decoded instructions: what it keeps must never
// outlive the code it was made from, and running out of room must change
// nothing but speed.
#include <gtest/gtest.h>

#include <string>

#include "interpreter/decoding.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

// More distinct instructions than the cache holds, run twice: the cache
// is dropped while it fills, once in the middle of looking up a link.
TEST(decoded, more_code_than_the_cache_holds_runs_as_any_other) {
    story_builder b(8);
    b.start();
    b.op(0xF9, {routine("many")});  // call_vn
    b.op(0xF9, {routine("many")});
    b.op(0xE6, {var(0x10)});  // print_num g0
    b.op(0xBA);
    b.routine("many", 0);
    for (int i = 0; i < 40000; i++) b.op(0xD4, {var(0x10), small(1)}).store(0x10);  // add g0 1 -> g0
    b.op(0xB0);
    run_result r = run_story(b.finish());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(story_text(r), "14464");  // 80000 as a signed word
}

// A branch whose taken side is first taken just when the cache is full:
// the lookup drops the cache and gives the target the branch's own slot,
// which must not then be linked to itself. The routine fills the cache to
// the last entry (the je, the call, the adds, ret, inc and jump).
TEST(decoded, a_link_looked_up_as_the_cache_fills_is_not_kept) {
    story_builder b(8);
    b.start();
    b.label("top");
    b.op(0xC1, {var(0x11), small(1)}).branch("done");  // je g1 1 ?done
    b.op(0xF9, {routine("fill")});                      // call_vn fill
    b.op(0x85, {small(0x11)});                          // inc g1
    b.jump("top");
    b.label("done");
    b.op(0xC1, {var(0x11), small(1)}).branch("end");  // taken again: its own link
    b.op(0xBA);
    b.label("end");
    b.op(0xE6, {var(0x10)});  // print_num g0
    b.op(0xBA);
    b.routine("fill", 0);
    const int adds = static_cast<int>(decoded_limit - first_entry) - 5;
    for (int i = 0; i < adds; i++) b.op(0xD4, {var(0x10), small(1)}).store(0x10);
    b.op(0xB0);
    run_result r = run_story(b.finish());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(story_text(r), std::to_string(adds));
}

// A routine's header is read when it is called; a call decoded once must
// see a header changed since, though the header is alone in its page of
// memory. With locals, the code starts after their initial values (and in
// the next page: rfalse runs); with none, at the first value's first byte
// (0xB0, rtrue).
TEST(decoded, a_call_sees_the_routines_header_as_it_is_now) {
    for (int version : {3, 4}) {
        story_builder b(version);
        b.start();
        b.label("again");
        b.op(0xE0, {routine("r")}).store(0x10);  // call_vs r -> g0: the same call twice
        b.op(0xE6, {var(0x10)});                 // print_num g0
        b.op(0xE2, {address_of("header"), small(0), small(0)});  // storeb header 0 0
        b.op(0x85, {small(0x11)});                                // inc g1
        b.op(0xC1, {var(0x11), small(1)}).branch("again", true, true);  // je g1 1 ?again
        b.op(0xBA);
        // The header ends one byte into the next page of 256 bytes.
        int locals = version == 3 ? 1 : 2;
        b.align(256);
        b.fill(256 - 1 - 2 * locals + 1);
        b.label("header");
        b.routine("r", locals, {0xB0B0, 0});
        ASSERT_EQ(b.here() % 256, 1u);
        b.op(0xB1);
        run_result r = run_story(b.finish());
        EXPECT_EQ(r.status, 0) << "version " << version << ": " << r.err;
        EXPECT_EQ(story_text(r), "01") << "version " << version;
    }
}

}  // namespace
