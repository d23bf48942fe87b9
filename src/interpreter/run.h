// The main loop: included once, by loop.cpp, after step_through_table.
//
// Each instruction at or above the decode floor is decoded once, the first
// time it runs, into an entry of the cache (decoder.cpp): the case that
// fetches its operands by their kinds, its body, its operands, store
// variable, and links to the entries of the next instruction and of the
// branch target, looked up the first time they are taken. Making an entry
// makes the instruction's usage marks. Every other instruction (without a
// body here, or below the floor), and every instruction while breakpoints
// are on, goes through step_through_table.
//
// pc, the stack pointer and a pointer to the routine's locals are locals;
// the record gets them back before every handler and at every return, so
// it is the truth wherever anything outside the loop looks at it.
//
// A body never stops the story itself: where the table's way would stop it
// (or report a division by zero), the body goes to `replay` before it has
// changed anything but its registers, and the instruction runs again from
// its start through the table, with the same message, pc and status.
//
// The cache is dropped when code may have changed (a write to a page that
// holds decoded code, a restart, a new story), when the usage table was
// cleared (so that the marks are made again) and when it is full.
//
// Cases dispatch by computed goto where the compiler offers it (GCC and
// Clang), and by a switch elsewhere or with NURLO_SWITCH_DISPATCH.
#pragma once

#if defined(__GNUC__) && !defined(NURLO_SWITCH_DISPATCH)
#define NURLO_THREADED 1
#define CASE(id) id##_label:
#else
#define CASE(id) case id:
#endif

// A jump target may lie anywhere; past story memory it is parked at the
// guard, whose zero byte goes through step_through_table, which stops
// there as at any other address past memory.
static inline uint32_t parked(uint32_t pc) { return pc < memory_size ? pc : memory_size; }

// Runs instructions until the process ends, or only one if one_only is set.
// With labels set, runs nothing and gives the whole loop's label of each
// case (or null for the switch), which every entry's links name.
template <bool one_only>
[[gnu::noinline]] static void run(machine_state& machine_in, const void* const** labels_out = nullptr) {
#ifdef NURLO_THREADED
#define CASE_LABEL(name) &&name##_label,
#define BODY_LABELS(code, handler, name, gives) NURLO_BODY_CASES(CASE_LABEL, name, gives)
    static const void* const labels[case_count] = {NURLO_CASES(CASE_LABEL, BODY_LABELS)};
#undef CASE_LABEL
#undef BODY_LABELS
#else
    static const void* const* const labels = nullptr;
#endif
    if (labels_out) {
        *labels_out = labels;
        return;
    }
    // The entries link by the whole loop's labels; a single step follows
    // their ids through its own. (A plain static: a guarded one would
    // bring in the C++ runtime for its lock.)
    static const void* const* whole_labels = nullptr;
    if (!one_only) whole_labels = labels;
    if (!whole_labels) run<false>(machine_in, &whole_labels);

    // The record and the cache through pointers the compiler cannot see
    // through: every field is then one register plus an offset, not an
    // address formed again from the program counter at each use.
    machine_state* record = &machine_in;
    decoded_code* cache_record = machine_in.decoded;
#if defined(__GNUC__)
    __asm__("" : "+r"(record));
    __asm__("" : "+r"(cache_record));
#endif
    machine_state& m = *record;
    decoded_code& cache = *cache_record;
    uint8_t* const memory = m.story_memory;
    uint16_t* const stack = m.value_stack;
    uint16_t* const stack_end = stack + stack_words;

    // The registers, and what the cases take from the version.
    uint32_t pc;
    int sp;
    uint16_t* frame;  // the current routine's local 1
    decoded_instruction* e = nullptr;  // the instruction running
    decoded_instruction* n = nullptr;  // the one to run next
    uint16_t a = 0, b = 0, c = 0, d = 0;  // its operands
    uint16_t value = 0;                   // a variable's value inside a case
    uint8_t keep_result = 0;              // of the call being made
    uint16_t more_arguments[4] = {};      // the fifth to eighth operands
    // Variable v at globals + 2v. The table's address is a header word,
    // scaled by at most 4: its 240 words end far below the end of memory.
    static_assert((0xFFFFu << 2) + 2 * 240 <= memory_size);
    static_assert(stack_guard >= 15, "local 15 of a frame at the top of the stack");
    const uint32_t globals = m.globals_address - 32;
    const bool old_calls = m.version <= 4;  // locals start at the routine's values
    const uint32_t array_mask = m.array_address_mask;
#ifndef NURLO_THREADED
    unsigned id = 0;  // the case to run
#endif

#include "interpreter/primitives.h"
#include "interpreter/cases.h"
#undef FETCH_NEXT
#undef FETCH_BODY
#undef RELOAD
#undef SPEND_STEP
#undef STOP_IF_SIGNALLED
#undef CHECK_CACHE
#undef LOOKUP
#undef GO_TO
#undef NEXT
#undef FOLLOW_LINK
#undef POP
#undef PUSH
#undef READ_VAR
#undef WRITE_VAR
#undef WORD_AT
#undef STORE
#undef BRANCH
#undef ARRAY_ADDRESS
#undef AFTER_WRITE
#undef OPERAND
}

#undef NURLO_THREADED
#undef CASE
