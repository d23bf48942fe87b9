// Arithmetic, logic, comparisons and jumps.
#include <cstdio>

#include "vm/vm.h"

namespace nurlo::core {

// Works on the 16-bit words in m.operands: arithmetic and logic hand their value to store_result,
// comparisons hand a condition to do_branch, and op_jump moves pc itself. The words are unsigned,
// so sums wrap modulo 65536; handlers that depend on sign reread them through signed_operand,
// which takes 0xFFFF as -1.
static inline int16_t signed_operand(machine_state& m, int i) { return static_cast<int16_t>(m.operands[i]); }

void op_add(machine_state& m) { store_result(m, static_cast<uint16_t>(m.operands[0] + m.operands[1])); }

void op_sub(machine_state& m) { store_result(m, static_cast<uint16_t>(m.operands[0] - m.operands[1])); }

// In 32 unsigned bits: two 16-bit operands promoted to int could overflow it.
void op_mul(machine_state& m) { store_result(m, static_cast<uint16_t>(static_cast<uint32_t>(m.operands[0]) * m.operands[1])); }

// Division by zero is the one story fault that is reported and survived.
static bool divisor_is_zero(machine_state& m) {
    if (m.operands[1] != 0) return false;
    flush_output(m);
    std::fputs("\n*** Division by zero\n", m.err);
    if (m.hooks.division_by_zero) m.hooks.division_by_zero(m);
    // The instruction still gets a result, 8, and the true return makes op_div and op_mod leave at
    // once, so it is stored only once.
    store_result(m, 8);
    return true;
}

// Computed in int, so -32768 / -1 gives 32768, whose low 16 bits are 0x8000.
void op_div(machine_state& m) {
    if (divisor_is_zero(m)) return;
    store_result(m, static_cast<uint16_t>(signed_operand(m, 0) / signed_operand(m, 1)));
}

// The remainder takes the sign of the dividend: -13 % 5 gives -3, stored as 0xFFFD.
void op_mod(machine_state& m) {
    if (divisor_is_zero(m)) return;
    store_result(m, static_cast<uint16_t>(signed_operand(m, 0) % signed_operand(m, 1)));
}

void op_or(machine_state& m) { store_result(m, m.operands[0] | m.operands[1]); }

void op_and(machine_state& m) { store_result(m, m.operands[0] & m.operands[1]); }

void op_xor(machine_state& m) { store_result(m, m.operands[0] ^ m.operands[1]); }

void op_not(machine_state& m) { store_result(m, static_cast<uint16_t>(~m.operands[0])); }

void op_log_shift(machine_state& m) { store_result(m, shifted_word(m.operands[0], m.operands[1], false)); }

void op_art_shift(machine_state& m) { store_result(m, shifted_word(m.operands[0], m.operands[1], true)); }

// Branches when the first operand equals at least one of the others; with a single operand the
// loop never runs and the condition is false.
void op_je(machine_state& m) {
    bool equal = false;
    for (int i = 1; i < m.operand_count; i++) {
        if (m.operands[0] == m.operands[i]) {
            equal = true;
            break;
        }
    }
    do_branch(m, equal);
}

void op_jl(machine_state& m) { do_branch(m, signed_operand(m, 0) < signed_operand(m, 1)); }

void op_jg(machine_state& m) { do_branch(m, signed_operand(m, 0) > signed_operand(m, 1)); }

// True when every bit of the second operand is set in the first, so a second operand of 0 always
// passes.
void op_test(machine_state& m) { do_branch(m, (m.operands[0] & m.operands[1]) == m.operands[1]); }

void op_jz(machine_state& m) { do_branch(m, m.operands[0] == 0); }

// The offset is sign-extended before the unsigned addition, so 0xFFFE moves pc back by 4 in all,
// and an offset of 2 leaves it where it is.
void op_jump(machine_state& m) { m.pc = m.pc + static_cast<uint32_t>(static_cast<int32_t>(signed_operand(m, 0))) - 2; }

void op_always_branch(machine_state& m) { do_branch(m, 1); }

void op_nop(machine_state&) {}

}  // namespace nurlo::core
