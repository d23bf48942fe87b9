// The word accessors of story memory where a word meets its end.
#include <gtest/gtest.h>

#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

namespace {

// A word that straddles the end keeps its first byte and drops the second,
// which reads as 0; the guard after memory stays zero. A word at the last
// address of all writes its second byte at address 0, as two byte writes do.
TEST(memory, words_at_the_end_of_story_memory) {
    reset_machine_state(machine);
    write_memory_word(machine, memory_size - 2, 0x1234);
    EXPECT_EQ(read_memory_word(machine, memory_size - 2), 0x1234);
    write_memory_word(machine, memory_size - 1, 0x5678);
    EXPECT_EQ(read_memory_byte(machine, memory_size - 2), 0x12);
    EXPECT_EQ(read_memory_word(machine, memory_size - 1), 0x5600);
    write_memory_word(machine, memory_size, 0x9ABC);
    EXPECT_EQ(read_memory_word(machine, memory_size), 0);
    write_memory_word(machine, 0xFFFFFFFF, 0xDEF0);
    EXPECT_EQ(read_memory_byte(machine, 0), 0xF0);
    for (uint32_t i = 0; i < memory_guard; i++) EXPECT_EQ(machine.story_memory[memory_size + i], 0) << i;
    reset_machine_state(machine);
}

}  // namespace
