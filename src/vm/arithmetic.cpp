// Arithmetic, logic, comparisons and jumps.
#include <cstdio>

#include "vm/vm.h"

static inline int16_t signed_operand(int i) { return static_cast<int16_t>(machine.operands[i]); }

void op_add() { store_result(static_cast<uint16_t>(machine.operands[0] + machine.operands[1])); }

void op_sub() { store_result(static_cast<uint16_t>(machine.operands[0] - machine.operands[1])); }

// In 32 unsigned bits: two 16-bit operands promoted to int could overflow it.
void op_mul() { store_result(static_cast<uint16_t>(static_cast<uint32_t>(machine.operands[0]) * machine.operands[1])); }

// Division by zero is the one story fault that is reported and survived.
static bool divisor_is_zero() {
    if (machine.operands[1] != 0) return false;
    flush_output();
    std::fputs("\n*** Division by zero\n", stderr);
    store_result(8);
    return true;
}

// Computed in int, so -32768 / -1 gives 32768, whose low 16 bits are 0x8000.
void op_div() {
    if (divisor_is_zero()) return;
    store_result(static_cast<uint16_t>(signed_operand(0) / signed_operand(1)));
}

void op_mod() {
    if (divisor_is_zero()) return;
    store_result(static_cast<uint16_t>(signed_operand(0) % signed_operand(1)));
}

void op_or() { store_result(machine.operands[0] | machine.operands[1]); }

void op_and() { store_result(machine.operands[0] & machine.operands[1]); }

void op_xor() { store_result(machine.operands[0] ^ machine.operands[1]); }

void op_not() { store_result(static_cast<uint16_t>(~machine.operands[0])); }

// Counts are taken modulo 32: 16-31 shift every bit out, 32 shifts by 0.
uint16_t shifted_word(uint16_t value, uint16_t places, bool arithmetic) {
    int signed_places = static_cast<int16_t>(places);
    unsigned count = static_cast<unsigned>(signed_places < 0 ? -signed_places : signed_places) % 32;
    if (signed_places > 0) return static_cast<uint16_t>(count >= 16 ? 0 : value << count);
    if (arithmetic) {
        int signed_value = static_cast<int16_t>(value);
        return static_cast<uint16_t>(count >= 16 ? (signed_value < 0 ? -1 : 0) : signed_value >> count);
    }
    return static_cast<uint16_t>(count >= 16 ? 0 : value >> count);
}

void op_log_shift() { store_result(shifted_word(machine.operands[0], machine.operands[1], false)); }

void op_art_shift() { store_result(shifted_word(machine.operands[0], machine.operands[1], true)); }

void op_je() {
    bool equal = false;
    for (int i = 1; i < machine.operand_count; i++) {
        if (machine.operands[0] == machine.operands[i]) {
            equal = true;
            break;
        }
    }
    do_branch(equal);
}

void op_jl() { do_branch(signed_operand(0) < signed_operand(1)); }

void op_jg() { do_branch(signed_operand(0) > signed_operand(1)); }

void op_test() { do_branch((machine.operands[0] & machine.operands[1]) == machine.operands[1]); }

void op_jz() { do_branch(machine.operands[0] == 0); }

void op_jump() { machine.pc = machine.pc + static_cast<uint32_t>(static_cast<int32_t>(signed_operand(0))) - 2; }

void op_always_branch() { do_branch(1); }

void op_nop() {}
