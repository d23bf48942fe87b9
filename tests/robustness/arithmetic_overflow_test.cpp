// mul of two large operands: the 16-bit operands promote to int, whose
// product 55044 * 52737 overflows it (undefined behaviour, reported by the
// sanitizer build). The result is the low 16 bits of the product.
#include <gtest/gtest.h>

#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

TEST(robustness_arithmetic, mul_of_large_operands_keeps_the_low_16_bits) {
    struct product {
        uint16_t a, b;
    };
    const product cases[] = {{55044, 52737}, {65535, 65535}, {32768, 2}, {300, 300}};
    for (int version : {3, 5}) {
        story_builder b(version);
        b.start();
        for (const product& p : cases) {
            b.op(0xD6, {large(p.a), large(p.b)}).store(0x10);  // mul
            b.op(0xE6, {var(0x10)});                           // print_num
            b.op(0xBB);                                        // new_line
        }
        b.op(0xBA);
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), "3844\r\n1\r\n0\r\n24464\r\n") << "version " << version;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
