// Variables, stores, calls, returns and branches: the primitives through
// which every instruction finishes.
#include "vm/vm.h"

namespace nurlo::core {

// pc is just past the call's operands (and its store byte, for a storing
// call); the arguments are operands 1 onwards.
void call_routine(machine_state& m, uint32_t address, int store_flag, int argument_count) {
    // frame_index names the running frame and the new one takes the next slot, so the deepest
    // caller allowed is frame_limit - 2. Both limits are tested before any state changes.
    if (m.frame_index >= frame_limit - 1) fatal_story_fault(m, fault_kind::call_stack_overflow, "Call stack overflow");
    int locals = read_memory_byte(m, address);
    if (m.stack_pointer + locals > stack_words) fatal_story_fault(m, fault_kind::stack_overflow, "Stack overflow");
    // This pc lies past the store byte, so return_from_routine finds that byte at resume_pc - 1.
    m.frames[m.frame_index].resume_pc = m.pc;
    call_frame& frame = m.frames[++m.frame_index];
    frame.argument_count = static_cast<uint8_t>(argument_count);
    // Taken before the locals are reserved: local 1 is the word at stack_base, and resetting the
    // stack to it on return drops the locals and whatever was pushed above them.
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
        // One word per local follows the count byte. With 3 locals the code starts at address + 7,
        // even when arguments replaced some of the words.
        for (int i = passed; i < locals; i++) local[i] = read_memory_word(m, address + 1 + 2 * i);
        m.pc = address + 1 + 2 * locals;
    } else {
        for (int i = passed; i < locals; i++) local[i] = 0;
    }
}

void return_from_routine(machine_state& m, uint16_t value) {
    int f = m.frame_index;
    if (f <= 0) fatal_story_fault(m, fault_kind::return_from_outermost_routine, "Return from the outermost routine");
    m.stack_pointer = m.frames[f].stack_base;
    m.frame_index = f - 1;
    m.pc = m.frames[f - 1].resume_pc;
    m.returned_value = value;  // for the debugger's finish
    // The caller's frame is current again by now, so a variable number of 0 pushes on its stack
    // and 1-15 name its locals.
    if (m.frames[f].store_flag) write_variable(m, read_memory_byte(m, m.pc - 1), value);
}

void op_pop(machine_state& m) { pop_value(m); }

void op_catch(machine_state& m) { store_result(m, static_cast<uint16_t>(m.frame_index)); }

// Makes the target frame current and returns from it, which drops the frames above. Target 0
// passes the test here and faults in return_from_routine.
void op_throw(machine_state& m) {
    unsigned target = m.operands[1];
    if (target > static_cast<unsigned>(m.frame_index)) fatal_story_fault(m, fault_kind::throw_to_inactive_frame, "Throw to a frame that is not active");
    m.frame_index = static_cast<int>(target);
    return_from_routine(m, m.operands[0]);
}

// The count is the one the call passed, not cut to the number of locals.
void op_check_arg_count(machine_state& m) {
    do_branch(m, m.frames[m.frame_index].argument_count >= m.operands[0]);
}

void op_get_stack_index(machine_state& m) {
    if (m.operands[0] == 0) {
        store_result(m, static_cast<uint16_t>(m.frames[m.frame_index].stack_base - 1));
    } else {
        store_result(m, static_cast<uint16_t>(m.stack_pointer - 1));
    }
}

void op_read_stack_slot(machine_state& m) {
    uint16_t index = m.operands[0];
    if (index >= stack_words) fatal_story_fault(m, fault_kind::stack_slot_out_of_range, "Stack slot out of range");
    store_result(m, m.value_stack[index]);
}

// An index past the stack is ignored here, where op_read_stack_slot faults.
void op_write_stack_slot(machine_state& m) {
    uint16_t index = m.operands[0];
    if (index < stack_words) m.value_stack[index] = m.operands[1];
}

}  // namespace nurlo::core
