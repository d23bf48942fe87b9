// Text printed to a caller's sink (short names, dictionary words, the
// debugger's values): the sink alone sees it, and a damaged string is
// bounded.
#include <gtest/gtest.h>

#include <vector>

#include "objects/objects_fixture.h"
#include "support/opcodes.h"
#include "support/story_builder.h"
#include "text/text.h"

using nurlo_test::load_story;
using nurlo_test::story_builder;
using zchar_list = std::vector<int>;

// A string printed to a caller's sink (a short name, a dictionary word, a
// debugger's value) is bounded, so that a damaged table of them does not
// decode megabytes each: its own words, and the abbreviations' together.
TEST(decode, a_string_printed_to_a_caller_is_bounded) {
    struct sink_case {
        const char* what;
        zchar_list outer;  // repeated to fill memory, with no end bit
        size_t most;       // characters at most
    };
    const sink_case cases[] = {
        {"a string with no end bit", {6, 7, 8}, 3 * 1536},
        {"a string of abbreviations that name long strings", {1, 0, 1, 0, 1, 0}, 3 * 1536},
    };
    for (const sink_case& c : cases) {
        story_builder b(8);
        b.start();
        b.op(nurlo_test::op_quit);
        b.align(4);
        uint32_t abbreviation = b.here();
        zchar_list letters;
        for (int i = 0; i < 3 * 4096; i++) letters.push_back(6 + i % 26);
        b.zchars(letters, false);  // runs on past its end
        b.align(2);
        b.set_header_word(0x18, static_cast<uint16_t>(b.here()));
        for (int i = 0; i < 96; i++) b.word(static_cast<uint16_t>(abbreviation / 2));
        b.align(4);
        uint32_t string_at = b.here();
        zchar_list z;
        for (int i = 0; i < 60000; i++) z.insert(z.end(), c.outer.begin(), c.outer.end());
        b.zchars(z, false);
        load_story(b.finish());
        size_t count = 0;
        print_zstring_to(machine, string_at, {[](void* context, uint8_t) { ++*static_cast<size_t*>(context); }, &count});
        EXPECT_GT(count, 0u) << c.what;
        EXPECT_LE(count, c.most) << c.what;
        EXPECT_EQ(machine.caller_sink.write, nullptr) << c.what;
    }
}
