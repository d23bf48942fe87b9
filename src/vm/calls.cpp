// Calls, returns and verify.
#include "vm/vm.h"

namespace nurlo::core {

// A packed address of 0 calls nothing: a storing call stores 0.
void op_call_store(machine_state& m) {
    if (m.operands[0] == 0) {
        store_result(m, 0);
        return;
    }
    m.pc++;  // past the store byte, which the return reads back
    call_routine(m, unpack_routine(m, m.operands[0]), 1, m.operand_count - 1);
}

void op_call_discard(machine_state& m) {
    if (m.operands[0] == 0) return;
    call_routine(m, unpack_routine(m, m.operands[0]), 0, m.operand_count - 1);
}

// The address is a plain byte address: not packed, and 0 is a routine too.
void op_call_at_address(machine_state& m) {
    m.pc++;
    call_routine(m, m.operands[0], 1, m.operand_count - 1);
}

void op_rtrue(machine_state& m) { return_from_routine(m, 1); }

void op_rfalse(machine_state& m) { return_from_routine(m, 0); }

void op_ret(machine_state& m) { return_from_routine(m, m.operands[0]); }

// The return discards the top word with the rest of the routine's stack.
void op_ret_popped(machine_state& m) { return_from_routine(m, pop_value(m)); }

// Sums the story image itself, not memory, whose dynamic part may have
// changed. Bytes missing from a short file count as -1 each.
void op_verify(machine_state& m) {
    if (!m.checksum_verified) {
        static const int scale[11] = {0, 2, 2, 2, 4, 4, 0, 8, 8, 8, 16};
        uint32_t length = static_cast<uint32_t>(read_memory_word(m, 0x1A)) * scale[m.version];
        uint16_t sum = 0;
        spend_work(m, length);
        for (uint32_t offset = 64; offset < length; offset++) {
            sum = static_cast<uint16_t>(sum + (offset < m.story_size ? m.story_bytes[offset] : -1));
        }
        m.checksum_verified = sum == read_memory_word(m, 0x1C);
    }
    do_branch(m, m.checksum_verified);
}

}  // namespace nurlo::core
