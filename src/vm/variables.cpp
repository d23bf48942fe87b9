// Variables, stores, calls, returns and branches: the primitives through
// which every instruction finishes.
#include "vm/vm.h"

// pc is just past the call's operands (and its store byte, for a storing
// call); the arguments are operands 1 onwards.
void call_routine(uint32_t address, int store_flag, int argument_count) {
    machine_state& m = machine;
    if (m.frame_index >= frame_limit - 1) fatal_story_fault("Call stack overflow");
    int locals = read_memory_byte(address);
    if (m.stack_pointer + locals > stack_words) fatal_story_fault("Stack overflow");
    m.frames[m.frame_index].resume_pc = m.pc;
    call_frame& frame = m.frames[++m.frame_index];
    frame.argument_count = static_cast<uint8_t>(argument_count);
    frame.stack_base = static_cast<uint16_t>(m.stack_pointer);
    frame.store_flag = static_cast<uint8_t>(store_flag);
    m.pc = address + 1;
    uint16_t* local = m.value_stack + m.stack_pointer;
    m.stack_pointer += locals;
    // The arguments go into the first locals; the rest keep their initial
    // values (versions 1-4) or start at 0.
    int passed = argument_count < locals ? argument_count : locals;
    for (int i = 0; i < passed; i++) local[i] = m.operands[i + 1];
    if (m.version <= 4) {
        for (int i = passed; i < locals; i++) local[i] = read_memory_word(address + 1 + 2 * i);
        m.pc = address + 1 + 2 * locals;
    } else {
        for (int i = passed; i < locals; i++) local[i] = 0;
    }
}

void return_from_routine(uint16_t value) {
    machine_state& m = machine;
    int f = m.frame_index;
    if (f <= 0) fatal_story_fault("Return from the outermost routine");
    m.stack_pointer = m.frames[f].stack_base;
    m.frame_index = f - 1;
    m.pc = m.frames[f - 1].resume_pc;
    if (m.frames[f].store_flag) write_variable(read_memory_byte(m.pc - 1), value);
}

void op_pop() { pop_value(); }

void op_catch() { store_result(static_cast<uint16_t>(machine.frame_index)); }

void op_throw() {
    unsigned target = machine.operands[1];
    if (target > static_cast<unsigned>(machine.frame_index)) fatal_story_fault("Throw to a frame that is not active");
    machine.frame_index = static_cast<int>(target);
    return_from_routine(machine.operands[0]);
}

void op_check_arg_count() {
    do_branch(machine.frames[machine.frame_index].argument_count >= machine.operands[0]);
}

void op_get_stack_index() {
    if (machine.operands[0] == 0) {
        store_result(static_cast<uint16_t>(machine.frames[machine.frame_index].stack_base - 1));
    } else {
        store_result(static_cast<uint16_t>(machine.stack_pointer - 1));
    }
}

void op_read_stack_slot() {
    uint16_t index = machine.operands[0];
    if (index >= stack_words) fatal_story_fault("Stack slot out of range");
    store_result(machine.value_stack[index]);
}

void op_write_stack_slot() {
    uint16_t index = machine.operands[0];
    if (index < stack_words) machine.value_stack[index] = machine.operands[1];
}
