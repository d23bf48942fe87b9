// Single-level undo and restart.
//
// The undo image is a plain copy of frames, stack, pc and the dynamic
// memory above the header, taken and put back with block copies so that a
// story can save_undo before every turn. It is kept until the next capture:
// restore_undo does not consume it, and restart, save and restore leave it.
#include <cstring>

#include "persist/persist.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

constexpr uint32_t undo_memory_start = 64;  // the header is never undone

// Bytes of dynamic memory above the header, clipped to the image.
uint32_t undo_memory_length(machine_state& m) {
    uint32_t ram_size = m.ram_size;
    if (ram_size <= undo_memory_start) return 0;
    uint32_t length = ram_size - undo_memory_start;
    return length < undo_memory_size ? length : undo_memory_size;
}

}  // namespace

void capture_undo_image(machine_state& m) {
    undo_record& u = m.undo_image;
    std::memcpy(u.frames, m.frames, sizeof u.frames);
    std::memcpy(u.value_stack, m.value_stack, sizeof u.value_stack);
    std::memcpy(u.memory, m.story_memory + undo_memory_start, undo_memory_length(m));
    u.frame_index = m.frame_index;
    u.stack_pointer = m.stack_pointer;
    u.pc = m.pc;
    u.captured = true;
}

bool apply_undo_image(machine_state& m) {
    const undo_record& u = m.undo_image;
    if (!u.captured) return false;
    std::memcpy(m.frames, u.frames, sizeof m.frames);
    std::memcpy(m.value_stack, u.value_stack, sizeof u.value_stack);
    std::memcpy(m.story_memory + undo_memory_start, u.memory, undo_memory_length(m));
    m.frame_index = u.frame_index;
    m.stack_pointer = u.stack_pointer;
    m.pc = u.pc;
    return true;
}

// pc is at the store byte, which the capture records: a restore_undo
// comes back to it and stores there.
void op_save_undo(machine_state& m) {
    if (!m.undo_enabled) {
        store_result(m, 0xFFFF);
        return;
    }
    capture_undo_image(m);
    store_result(m, 1);
}

void op_restore_undo(machine_state& m) {
    if (!m.undo_enabled) {
        store_result(m, 0xFFFF);
        return;
    }
    // Nothing captured yet: nothing to go back to, and the story learns so.
    if (!apply_undo_image(m)) {
        store_result(m, 0);
        return;
    }
    uint16_t result = 2;
    if (m.version >= 9 && m.operand_count != 0) result = m.operands[0];
    // The store byte read here is save_undo's, at the restored pc.
    store_result(m, result);
}

void op_restart(machine_state& m) { restart_story(m); }

}  // namespace nurlo::core
