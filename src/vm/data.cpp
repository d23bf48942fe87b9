// Variables, the stack, memory and tables.
#include "vm/vm.h"

namespace nurlo::core {

static inline int variable_operand(machine_state& m) { return m.operands[0] & 0xFF; }

// A negative index reaches below the array. Stories of versions 1-8 are
// compiled for 16-bit addresses and rely on the sum wrapping (Inform reads
// a table above 0x8000 as `0->address`, a negative index on a base of 0),
// so there it is taken modulo 0x10000; versions 9 and 10 keep all 32 bits
// and reach above the first 64 KiB.
static inline uint32_t indexed(machine_state& m, uint32_t base, int scale) {
    uint32_t sum = base + static_cast<uint32_t>(scale * static_cast<int16_t>(m.operands[1]));
    return sum & m.array_address_mask;
}

void op_inc(machine_state& m) {
    int v = variable_operand(m);
    write_variable(m, v, static_cast<uint16_t>(read_variable(m, v) + 1));
}

void op_dec(machine_state& m) {
    int v = variable_operand(m);
    write_variable(m, v, static_cast<uint16_t>(read_variable(m, v) - 1));
}

void op_inc_chk(machine_state& m) {
    int v = variable_operand(m);
    uint16_t n = static_cast<uint16_t>(read_variable(m, v) + 1);
    write_variable(m, v, n);
    do_branch(m, static_cast<int16_t>(n) > static_cast<int16_t>(m.operands[1]));
}

void op_dec_chk(machine_state& m) {
    int v = variable_operand(m);
    uint16_t n = static_cast<uint16_t>(read_variable(m, v) - 1);
    write_variable(m, v, n);
    do_branch(m, static_cast<int16_t>(n) < static_cast<int16_t>(m.operands[1]));
}

// For variable 0 the top of the stack is copied, not removed.
void op_load(machine_state& m) {
    int v = variable_operand(m);
    uint16_t n = read_variable(m, v);
    write_variable(m, v, n);
    store_result(m, n);
}

// For variable 0 the top of the stack is replaced: popped, then pushed.
void op_store(machine_state& m) {
    int v = variable_operand(m);
    if (v == 0) pop_value(m);
    write_variable(m, v, m.operands[1]);
}

void op_push(machine_state& m) { push_value(m, m.operands[0]); }

// pull 0 writes the popped word over the one below it.
void op_pull(machine_state& m) {
    uint16_t value = pop_value(m);
    int v = variable_operand(m);
    if (v == 0) {
        if (m.stack_pointer <= 0) fatal_story_fault(m, fault_kind::stack_underflow, "Stack underflow");
        m.value_stack[m.stack_pointer - 1] = value;
    } else {
        write_variable(m, v, value);
    }
}

void op_loadw(machine_state& m) { store_result(m, read_memory_word(m, indexed(m, m.operands[0], 2))); }

void op_loadb(machine_state& m) { store_result(m, read_memory_byte(m, indexed(m, m.operands[0], 1))); }

void op_storew(machine_state& m) { write_memory_word(m, indexed(m, m.operands[0], 2), m.operands[2]); }

void op_storeb(machine_state& m) { write_memory_byte(m, indexed(m, m.operands[0], 1), static_cast<uint8_t>(m.operands[2])); }

static inline uint32_t scaled_address(machine_state& m) {
    return (static_cast<uint32_t>(m.operands[0]) << m.address_shift) + 2u * m.operands[1] +
           m.operands[2];
}

void op_loadw_scaled(machine_state& m) { store_result(m, read_memory_word(m, scaled_address(m))); }

void op_storew_scaled(machine_state& m) { write_memory_word(m, scaled_address(m), m.operands[3]); }

// Operands: x, table, length, form. A field length of 0 compares the same
// entry length times.
void op_scan_table(machine_state& m) {
    uint16_t x = m.operands[0];
    uint32_t p = m.operands[1];
    uint16_t length = m.operands[2];
    uint16_t form = m.operand_count <= 3 ? 0x82 : m.operands[3];
    uint32_t step = form & 0x7F;
    for (; length != 0; length--, p += step) {
        spend_work(m, 1);
        uint16_t entry = (form & 0x80) ? read_memory_word(m, p) : read_memory_byte(m, p);
        if (entry == x) {
            store_result(m, static_cast<uint16_t>(p));
            do_branch(m, 1);
            return;
        }
        if (p >= memory_size) break;  // the rest lies past memory and reads 0
    }
    store_result(m, 0);
    do_branch(m, 0);
}

// A destination above the source is copied highest first so that the
// bytes arrive as they were; a negative size forces lowest first.
void op_copy_table(machine_state& m) {
    uint32_t first = m.operands[0];
    uint32_t second = m.operands[1];
    int16_t size = static_cast<int16_t>(m.operands[2]);
    spend_work(m, second == 0 ? m.operands[2] : static_cast<uint32_t>(size < 0 ? -size : size));
    if (second == 0) {
        uint32_t count = m.operands[2];
        for (uint32_t i = 0; i < count; i++) write_memory_byte(m, first + i, 0);
    } else if (size > 0 && second > first) {
        for (int i = size - 1; i >= 0; i--) write_memory_byte(m, second + i, read_memory_byte(m, first + i));
    } else if (size != 0) {
        int count = size < 0 ? -size : size;
        for (int i = 0; i < count; i++) write_memory_byte(m, second + i, read_memory_byte(m, first + i));
    }
}

}  // namespace nurlo::core
