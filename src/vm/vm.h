// The virtual machine core: story image, variables and routines, and the
// core instruction set.
#pragma once

#include <cstdint>

#include "vm/machine_state.h"

// --- fatal.cpp: the ends of a run ----------------------------------------
// Writes out what waits in the standard output buffer. Called before every
// message on standard error, so that the two keep their order in a file.
void flush_output();
// Flushes standard output and ends the process with the status. Every end
// of a run goes through here; a test harness may set end_process_hook to
// take control instead (it must not return).
[[noreturn]] void end_process(int status);
extern void (*end_process_hook)(int status);
// Writes the formatted message to standard error and exits with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A fault of the story that the model does not test: "\n*** <what> (near
// <pc>)\n" and exit status 1.
[[noreturn]] void fatal_story_fault(const char* what);

// --- story_image.cpp: versions, header addresses, restart -----------------
// True for the versions this system runs: 1-5, 7, 8, 9 and 10.
bool version_supported(int version);
// Sets the version parameters and header-derived addresses from the header
// already in story memory.
void set_version_parameters();
// Reloads story memory from file offset 64 and resets pc, frames and stack.
void restart_story();
// Positions the story file at an offset into the story image (which may
// start inside a Blorb file).
void story_file_seek(long offset);
// The next byte of the story image from there on, or -1 past its end.
int story_file_next_byte();
// Unpacks a packed routine or string address.
inline uint32_t unpack_routine(uint16_t packed) {
    return (static_cast<uint32_t>(packed) << machine.packed_shift) + machine.routine_offset;
}
inline uint32_t unpack_string(uint16_t packed) {
    return (static_cast<uint32_t>(packed) << machine.packed_shift) + machine.string_offset;
}

// --- variables.cpp: variables, stores, calls, returns, branches -----------
inline void push_value(uint16_t value) {
    if (machine.stack_pointer >= stack_words) fatal_story_fault("Stack overflow");
    machine.value_stack[machine.stack_pointer++] = value;
}
inline uint16_t pop_value() {
    if (machine.stack_pointer <= 0) fatal_story_fault("Stack underflow");
    return machine.value_stack[--machine.stack_pointer];
}
// The primitives below run in every instruction: they are inline so that
// the main loop and the handlers do not pay a call for each.
inline uint16_t read_global(int number) {
    return read_memory_word(machine.globals_address + 2 * static_cast<uint32_t>(number - 16));
}
inline void write_global(int number, uint16_t value) {
    write_memory_word(machine.globals_address + 2 * static_cast<uint32_t>(number - 16), value);
}
// A local past the routine's own count names a later stack word; one past
// the whole stack reads 0 and is not written.
inline uint16_t read_variable(int number) {
    machine_state& m = machine;
    if (number == 0) return pop_value();
    if (number < 16) {
        unsigned slot = m.frames[m.frame_index].stack_base + number - 1;
        return slot < stack_words ? m.value_stack[slot] : 0;
    }
    return read_global(number);
}
inline void write_variable(int number, uint16_t value) {
    machine_state& m = machine;
    if (number == 0) {
        push_value(value);
    } else if (number < 16) {
        unsigned slot = m.frames[m.frame_index].stack_base + number - 1;
        if (slot < stack_words) m.value_stack[slot] = value;
    } else {
        write_global(number, value);
    }
}
// pc is at the store byte: reads it, passes it and writes the value there.
inline void store_result(uint16_t value) { write_variable(fetch_code_byte(), value); }
void call_routine(uint32_t address, int store_flag, int argument_count);
void return_from_routine(uint16_t value);
// pc is at the branch data: reads it and branches, returns or goes on.
inline void do_branch(int condition) {
    machine_state& m = machine;
    uint8_t b = fetch_code_byte();
    bool taken = (condition != 0) == ((b & 0x80) != 0);
    int offset;
    if (b & 0x40) {
        offset = b & 0x3F;
    } else {
        offset = ((b & 0x3F) << 8) | fetch_code_byte();
        if (offset & 0x2000) offset -= 0x4000;
    }
    if (!taken) return;
    if (offset == 0 || offset == 1) {
        return_from_routine(static_cast<uint16_t>(offset));
    } else {
        m.pc = m.pc + static_cast<uint32_t>(offset) - 2;
    }
}
// Handlers of the frame and stack-slot instructions.
void op_pop();
void op_catch();
void op_throw();
void op_check_arg_count();
void op_get_stack_index();
void op_read_stack_slot();
void op_write_stack_slot();

// A benchmark build counts every instruction dispatched and reports the
// count on standard error when the process ends.
#ifdef NURLO_COUNT_INSTRUCTIONS
constexpr bool count_instructions = true;
#else
constexpr bool count_instructions = false;
#endif

// A fuzzing build bounds the main loop by machine.steps_left, so that a
// harness can run the whole loop, as the process does, a step at a time.
#ifdef NURLO_STEP_LIMIT
constexpr bool step_limited = true;
#else
constexpr bool step_limited = false;
#endif

// --- arithmetic.cpp: arithmetic, logic, comparisons and jumps -------------
void op_add();
void op_sub();
void op_mul();
void op_div();
void op_mod();
void op_or();
void op_and();
void op_xor();
void op_not();
// A shift by a signed count: left if positive, right if negative.
uint16_t shifted_word(uint16_t value, uint16_t places, bool arithmetic);
void op_log_shift();
void op_art_shift();
void op_je();
void op_jl();
void op_jg();
void op_test();
void op_jz();
void op_jump();
void op_always_branch();
void op_nop();

// --- data.cpp: variables, the stack, memory and tables --------------------
void op_inc();
void op_dec();
void op_inc_chk();
void op_dec_chk();
void op_load();
void op_store();
void op_push();
void op_pull();
void op_loadw();
void op_loadb();
void op_storew();
void op_storeb();
void op_loadw_scaled();
void op_storew_scaled();
void op_scan_table();
void op_copy_table();

// --- calls.cpp: calls, returns and verify ---------------------------------
void op_call_store();   // call_1s, call_2s, call_vs, call_vs2
void op_call_discard(); // call_1n, call_2n, call_vn, call_vn2
void op_call_at_address();
void op_rtrue();
void op_rfalse();
void op_ret();
void op_ret_popped();
void op_verify();
