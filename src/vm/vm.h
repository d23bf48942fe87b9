// The virtual machine core: story image, variables and routines, and the
// core instruction set.
#pragma once

#include <cstdint>

#include "vm/machine_state.h"

namespace nurlo::core {

// --- fatal.cpp: the ends of a run ----------------------------------------
// Writes out what waits in the machine's output buffer. Called before every
// message on its error stream, so that the two keep their order in a file.
void flush_output(machine_state& m);
// What a run that ends deep inside a procedure unwinds by, to its
// boundary (the loop's entries, start-up's callers), after it has made the
// record; the boundary returns the status. Rare: a quit, a wait or a
// budget stop returns through the loop instead.
struct run_ended {
    int status;
};
// Records that the run has finished with the status (0 quit, 1 a fatal
// error, 128 + n the signal n) after writing out the output, and returns:
// the handler that calls it returns at once, and the loop stops there.
// Every end of a run goes through here.
void finish_run(machine_state& m, int status);
// The same from deep inside a procedure: finish_run, then unwinds.
[[noreturn]] void end_process(machine_state& m, int status);
// Unwinds to the run's boundary after a stop is recorded: the program's
// loop's way out (run.cpp).
[[noreturn]] void leave_run(machine_state& m);
// What a library machine's input instruction found given (given_input).
// Where it finds nothing the instruction records the wait
// (wait_for_input) and returns: pc then lies past its operands, which stay
// in the record, and its handler runs again once the input is given.
enum : uint8_t { given_line = 1, given_key = 2 };
void wait_for_input(machine_state& m, run_stop stop);
// A fault of the story: records it (kind, pc, "\n*** <format>\n") in
// m.fault, writes the message to the error stream (with -k the backtrace
// follows it) and finishes the run with status 1; the handler returns.
void record_fault(machine_state& m, fault_kind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The same message, recorded and written, from deep inside a procedure or
// start-up: ends the run by unwinding, without a backtrace.
[[noreturn]] void fatal(machine_state& m, fault_kind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The input ended where the run needs more: "*** Unable to continue.\n".
[[noreturn]] void fatal_end_of_input(machine_state& m);
// A fault of the story that the model does not test, met inside a
// procedure: record_fault's "<what> (near <pc>)", then unwinds.
[[noreturn]] void fatal_story_fault(machine_state& m, fault_kind kind, const char* what);

// --- story_image.cpp: versions, header addresses, restart -----------------
// True for the versions this system runs: 1-5, 7, 8, 9 and 10.
bool version_supported(int version);
// Sets the version parameters and header-derived addresses from the header
// already in story memory.
void set_version_parameters(machine_state& m);
// Points the machine at a story image, which it only reads and does not
// own: the image must stay while the machine runs it.
void attach_story(machine_state& m, const story& s);
// Reloads story memory from image offset 64 and resets pc, frames and stack.
void restart_story(machine_state& m);
// Unpacks a packed routine or string address.
inline uint32_t unpack_routine(machine_state& m, uint16_t packed) {
    return (static_cast<uint32_t>(packed) << m.packed_shift) + m.routine_offset;
}
inline uint32_t unpack_string(machine_state& m, uint16_t packed) {
    return (static_cast<uint32_t>(packed) << m.packed_shift) + m.string_offset;
}

// --- variables.cpp: variables, stores, calls, returns, branches -----------
inline void push_value(machine_state& m, uint16_t value) {
    if (m.stack_pointer >= stack_words) fatal_story_fault(m, fault_kind::stack_overflow, "Stack overflow");
    m.value_stack[m.stack_pointer++] = value;
}
inline uint16_t pop_value(machine_state& m) {
    if (m.stack_pointer <= 0) fatal_story_fault(m, fault_kind::stack_underflow, "Stack underflow");
    return m.value_stack[--m.stack_pointer];
}
// The primitives below run in every instruction: they are inline so that
// the main loop and the handlers do not pay a call for each.
inline uint16_t read_global(machine_state& m, int number) {
    return read_memory_word(m, m.globals_address + 2 * static_cast<uint32_t>(number - 16));
}
inline void write_global(machine_state& m, int number, uint16_t value) {
    write_memory_word(m, m.globals_address + 2 * static_cast<uint32_t>(number - 16), value);
}
// A local past the routine's own count names a later stack word; one past
// the whole stack reads 0 and is not written.
inline uint16_t read_variable(machine_state& m, int number) {
    if (number == 0) return pop_value(m);
    if (number < 16) {
        unsigned slot = m.frames[m.frame_index].stack_base + number - 1;
        return slot < stack_words ? m.value_stack[slot] : 0;
    }
    return read_global(m, number);
}
inline void write_variable(machine_state& m, int number, uint16_t value) {
    if (number == 0) {
        push_value(m, value);
    } else if (number < 16) {
        unsigned slot = m.frames[m.frame_index].stack_base + number - 1;
        if (slot < stack_words) m.value_stack[slot] = value;
    } else {
        write_global(m, number, value);
    }
}
// pc is at the store byte: reads it, passes it and writes the value there.
inline void store_result(machine_state& m, uint16_t value) { write_variable(m, fetch_code_byte(m), value); }
void call_routine(machine_state& m, uint32_t address, int store_flag, int argument_count);
void return_from_routine(machine_state& m, uint16_t value);
// pc is at the branch data: reads it and branches, returns or goes on.
inline void do_branch(machine_state& m, int condition) {
    uint8_t b = fetch_code_byte(m);
    bool taken = (condition != 0) == ((b & 0x80) != 0);
    int offset;
    if (b & 0x40) {
        offset = b & 0x3F;
    } else {
        offset = ((b & 0x3F) << 8) | fetch_code_byte(m);
        if (offset & 0x2000) offset -= 0x4000;
    }
    if (!taken) return;
    if (offset == 0 || offset == 1) {
        return_from_routine(m, static_cast<uint16_t>(offset));
    } else {
        m.pc = m.pc + static_cast<uint32_t>(offset) - 2;
    }
}
// Handlers of the frame and stack-slot instructions.
void op_pop(machine_state& m);
void op_catch(machine_state& m);
void op_throw(machine_state& m);
void op_check_arg_count(machine_state& m);
void op_get_stack_index(machine_state& m);
void op_read_stack_slot(machine_state& m);
void op_write_stack_slot(machine_state& m);

// A benchmark build counts every instruction dispatched and reports the
// count on the error stream when the run ends.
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

// The bound is also charged for the work of the few instructions that do
// much at once: each byte summed, copied, scanned, saved or read by
// print_table, each word of a Z-string, each dictionary entry compared,
// each step of a sibling walk and each margin space written counts as an
// instruction, so that a story repeating them ends as soon as a plain loop
// would. Work past the bound ends the run inside the instruction, with
// status bound_spent. Other builds charge nothing.
constexpr int bound_spent = -2;
inline void spend_work(machine_state& m, uint64_t units) {
    if constexpr (step_limited) {
        if (units > m.steps_left) {
            m.steps_left = 0;
            end_process(m, bound_spent);
        }
        m.steps_left -= units;
    }
}

// --- arithmetic.cpp: arithmetic, logic, comparisons and jumps -------------
void op_add(machine_state& m);
void op_sub(machine_state& m);
void op_mul(machine_state& m);
void op_div(machine_state& m);
void op_mod(machine_state& m);
void op_or(machine_state& m);
void op_and(machine_state& m);
void op_xor(machine_state& m);
void op_not(machine_state& m);
// A shift by a signed count: left if positive, right if negative.
// Counts are taken modulo 32: 16-31 shift every bit out, 32 shifts by 0.
// Inline: the main loop's shift bodies are this.
inline uint16_t shifted_word(uint16_t value, uint16_t places, bool arithmetic) {
    int signed_places = static_cast<int16_t>(places);
    unsigned count = static_cast<unsigned>(signed_places < 0 ? -signed_places : signed_places) % 32;
    if (signed_places > 0) return static_cast<uint16_t>(count >= 16 ? 0 : value << count);
    if (arithmetic) {
        int signed_value = static_cast<int16_t>(value);
        return static_cast<uint16_t>(count >= 16 ? (signed_value < 0 ? -1 : 0) : signed_value >> count);
    }
    return static_cast<uint16_t>(count >= 16 ? 0 : value >> count);
}
void op_log_shift(machine_state& m);
void op_art_shift(machine_state& m);
void op_je(machine_state& m);
void op_jl(machine_state& m);
void op_jg(machine_state& m);
void op_test(machine_state& m);
void op_jz(machine_state& m);
void op_jump(machine_state& m);
void op_always_branch(machine_state& m);
void op_nop(machine_state& m);

// --- data.cpp: variables, the stack, memory and tables --------------------
void op_inc(machine_state& m);
void op_dec(machine_state& m);
void op_inc_chk(machine_state& m);
void op_dec_chk(machine_state& m);
void op_load(machine_state& m);
void op_store(machine_state& m);
void op_push(machine_state& m);
void op_pull(machine_state& m);
void op_loadw(machine_state& m);
void op_loadb(machine_state& m);
void op_storew(machine_state& m);
void op_storeb(machine_state& m);
void op_loadw_scaled(machine_state& m);
void op_storew_scaled(machine_state& m);
void op_scan_table(machine_state& m);
void op_copy_table(machine_state& m);

// --- calls.cpp: calls, returns and verify ---------------------------------
void op_call_store(machine_state& m);   // call_1s, call_2s, call_vs, call_vs2
void op_call_discard(machine_state& m); // call_1n, call_2n, call_vn, call_vn2
void op_call_at_address(machine_state& m);
void op_rtrue(machine_state& m);
void op_rfalse(machine_state& m);
void op_ret(machine_state& m);
void op_ret_popped(machine_state& m);
void op_verify(machine_state& m);

}  // namespace nurlo::core
