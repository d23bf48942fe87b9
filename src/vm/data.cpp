// Variables, the stack, memory and tables.
#include "vm/vm.h"

static inline int variable_operand() { return machine.operands[0] & 0xFF; }

// A negative index reaches below the array. Stories of versions 1-8 are
// compiled for 16-bit addresses and rely on the sum wrapping (Inform reads
// a table above 0x8000 as `0->address`, a negative index on a base of 0),
// so there it is taken modulo 0x10000; versions 9 and 10 keep all 32 bits
// and reach above the first 64 KiB.
static inline uint32_t indexed(uint32_t base, int scale) {
    uint32_t sum = base + static_cast<uint32_t>(scale * static_cast<int16_t>(machine.operands[1]));
    return sum & machine.array_address_mask;
}

void op_inc() {
    int v = variable_operand();
    write_variable(v, static_cast<uint16_t>(read_variable(v) + 1));
}

void op_dec() {
    int v = variable_operand();
    write_variable(v, static_cast<uint16_t>(read_variable(v) - 1));
}

void op_inc_chk() {
    int v = variable_operand();
    uint16_t n = static_cast<uint16_t>(read_variable(v) + 1);
    write_variable(v, n);
    do_branch(static_cast<int16_t>(n) > static_cast<int16_t>(machine.operands[1]));
}

void op_dec_chk() {
    int v = variable_operand();
    uint16_t n = static_cast<uint16_t>(read_variable(v) - 1);
    write_variable(v, n);
    do_branch(static_cast<int16_t>(n) < static_cast<int16_t>(machine.operands[1]));
}

// For variable 0 the top of the stack is copied, not removed.
void op_load() {
    int v = variable_operand();
    uint16_t n = read_variable(v);
    write_variable(v, n);
    store_result(n);
}

// For variable 0 the top of the stack is replaced: popped, then pushed.
void op_store() {
    int v = variable_operand();
    if (v == 0) pop_value();
    write_variable(v, machine.operands[1]);
}

void op_push() { push_value(machine.operands[0]); }

// pull 0 writes the popped word over the one below it.
void op_pull() {
    uint16_t value = pop_value();
    int v = variable_operand();
    if (v == 0) {
        if (machine.stack_pointer <= 0) fatal_story_fault("Stack underflow");
        machine.value_stack[machine.stack_pointer - 1] = value;
    } else {
        write_variable(v, value);
    }
}

void op_loadw() { store_result(read_memory_word(indexed(machine.operands[0], 2))); }

void op_loadb() { store_result(read_memory_byte(indexed(machine.operands[0], 1))); }

void op_storew() { write_memory_word(indexed(machine.operands[0], 2), machine.operands[2]); }

void op_storeb() { write_memory_byte(indexed(machine.operands[0], 1), static_cast<uint8_t>(machine.operands[2])); }

static inline uint32_t scaled_address() {
    return (static_cast<uint32_t>(machine.operands[0]) << machine.address_shift) + 2u * machine.operands[1] +
           machine.operands[2];
}

void op_loadw_scaled() { store_result(read_memory_word(scaled_address())); }

void op_storew_scaled() { write_memory_word(scaled_address(), machine.operands[3]); }

// Operands: x, table, length, form. A field length of 0 compares the same
// entry length times.
void op_scan_table() {
    machine_state& m = machine;
    uint16_t x = m.operands[0];
    uint32_t p = m.operands[1];
    uint16_t length = m.operands[2];
    uint16_t form = m.operand_count <= 3 ? 0x82 : m.operands[3];
    uint32_t step = form & 0x7F;
    for (; length != 0; length--, p += step) {
        uint16_t entry = (form & 0x80) ? read_memory_word(p) : read_memory_byte(p);
        if (entry == x) {
            store_result(static_cast<uint16_t>(p));
            do_branch(1);
            return;
        }
        if (p >= memory_size) break;  // the rest lies past memory and reads 0
    }
    store_result(0);
    do_branch(0);
}

// A destination above the source is copied highest first so that the
// bytes arrive as they were; a negative size forces lowest first.
void op_copy_table() {
    uint32_t first = machine.operands[0];
    uint32_t second = machine.operands[1];
    int16_t size = static_cast<int16_t>(machine.operands[2]);
    if (second == 0) {
        uint32_t count = machine.operands[2];
        for (uint32_t i = 0; i < count; i++) write_memory_byte(first + i, 0);
    } else if (size > 0 && second > first) {
        for (int i = size - 1; i >= 0; i--) write_memory_byte(second + i, read_memory_byte(first + i));
    } else if (size != 0) {
        int count = size < 0 ? -size : size;
        for (int i = 0; i < count; i++) write_memory_byte(second + i, read_memory_byte(first + i));
    }
}
