// Prints a value for the VM tests: print_num x, then a space.
#pragma once

#include "support/opcodes.h"
#include "support/story_builder.h"

namespace nurlo_test {

inline void show(story_builder& b, operand x) {
    b.op(op_print_num, {x});
    b.op(op_print_char, {small(' ')});
}

}  // namespace nurlo_test
