// The main loop with the machine's registers in locals: included once, by
// loop.cpp, after the decoder and step_through_table.
//
// pc, the stack pointer and the current frame's stack base live in locals
// between instructions; the operands of the instructions with cases of
// their own (NURLO_INLINE_INSTRUCTIONS) are decoded into locals by the
// first byte's case, which knows the form. Every other instruction, and
// every instruction while breakpoints are on, writes the registers back,
// runs step_through_table (decode into the record, breakpoint test,
// handler) and reloads them: so the record is the truth wherever anything
// outside the loop looks at it.
//
// What the table's path does for every instruction, the cases do as
// cheaply as they can: their usage marks are constant bytes; the
// breakpoint test costs nothing, as breakpoints are switched only inside
// handlers (meta-commands) and at start-up, and after each the table of
// cases is chosen again, all first bytes going through the slow case while
// they are on; state_altered is cleared before every handler, as only the
// input handlers read it and none of them is a case.
//
// Cases dispatch by computed goto over a label table per first byte where
// the compiler offers it (GCC and Clang), and by a switch elsewhere or with
// NURLO_SWITCH_DISPATCH.
#pragma once

// The case of each first byte; cases of an instruction form a group.
enum case_id : uint8_t {
    slow_case,  // 0: every first byte while breakpoints are on
    cold_case,
    marking_case,   // a first byte whose marks are still to be made
    extended_case,  // 0xBE: the code in the next byte chooses
#define TWO_IDS(code, handler, name) name##_ss, name##_sv, name##_vs, name##_vv, name##_var,
#define ONE_IDS(code, handler, name) name##_large, name##_small, name##_variable,
#define ZERO_IDS(code, handler, name) name##_none,
#define VAR_IDS(code, handler, name) name##_var,
#define NO_IDS(code, handler, name)
    NURLO_INLINE_INSTRUCTIONS(TWO_IDS, ONE_IDS, ZERO_IDS, VAR_IDS, VAR_IDS, NO_IDS)
    case_count
};

// The case of each extended code, chosen inside extended_case.
enum extended_id : uint8_t {
    extended_through_table,
#define EXT_IDS(code, handler, name) name##_ext,
    NURLO_INLINE_INSTRUCTIONS(NO_IDS, NO_IDS, NO_IDS, NO_IDS, NO_IDS, EXT_IDS)
};
#undef TWO_IDS
#undef ONE_IDS
#undef ZERO_IDS
#undef VAR_IDS
#undef EXT_IDS
#undef NO_IDS

// The case of every first byte for the story's version: an instruction
// has its cases where the version's handler for its code is the one the
// inline list names, and goes through the table otherwise.
static void choose_cases(uint8_t* cases, uint8_t* extended) {
    instruction_handler listed[256] = {};
    unsigned bit = version_bit(machine.version);
#define LIST(code, name, handler, versions) \
    if ((versions) & bit) listed[code] = handler;
    NURLO_INSTRUCTIONS(LIST)
#undef LIST
    for (int b = 0; b < 256; b++) cases[b] = cold_case;
    for (int b = 0; b < 256; b++) extended[b] = extended_through_table;
    cases[0xBE] = extended_case;
#define TWO_CHOICE(code, handler, name)                 \
    if (listed[code] == handler) {                      \
        cases[(code) & 0x1F] = name##_ss;               \
        cases[0x20 | ((code) & 0x1F)] = name##_sv;      \
        cases[0x40 | ((code) & 0x1F)] = name##_vs;      \
        cases[0x60 | ((code) & 0x1F)] = name##_vv;      \
        cases[code] = name##_var;                       \
    }
#define ONE_CHOICE(code, handler, name)                 \
    if (listed[code] == handler) {                      \
        cases[code] = name##_large;                     \
        cases[0x10 | (code)] = name##_small;            \
        cases[0x20 | (code)] = name##_variable;         \
    }
#define ZERO_CHOICE(code, handler, name) \
    if (listed[code] == handler) cases[code] = name##_none;
#define VAR_CHOICE(code, handler, name)                                                   \
    static_assert((code) >= 0xE0 && (code) != 0xEC && (code) != 0xFA, "one type byte"); \
    if (listed[code] == handler) cases[code] = name##_var;
#define VAR2_CHOICE(code, handler, name)                               \
    static_assert((code) == 0xEC || (code) == 0xFA, "two type bytes"); \
    if (listed[code] == handler) cases[code] = name##_var;
#define EXT_CHOICE(code, handler, name)                      \
    static_assert((code) < 0x80, "an extended code");        \
    if (listed[code] == handler) extended[code] = name##_ext;
    NURLO_INLINE_INSTRUCTIONS(TWO_CHOICE, ONE_CHOICE, ZERO_CHOICE, VAR_CHOICE, VAR2_CHOICE, EXT_CHOICE)
#undef TWO_CHOICE
#undef ONE_CHOICE
#undef ZERO_CHOICE
#undef VAR_CHOICE
#undef VAR2_CHOICE
#undef EXT_CHOICE
}

// A stop for a story fault inside a case: the record gets the registers
// first, as the message and the end of the run read them there.
[[noreturn, gnu::cold, gnu::noinline]] static void stop_in_case(const char* what, size_t pc, int sp) {
    machine.pc = static_cast<uint32_t>(pc);
    machine.stack_pointer = sp;
    fatal_story_fault(what);
}

// A jump target may lie anywhere; past story memory it is parked at the
// guard, whose zero byte goes through step_through_table, which stops
// there as at any other address past memory.
static inline size_t parked(size_t pc) { return pc < memory_size ? pc : memory_size; }

#if defined(__GNUC__) && !defined(NURLO_SWITCH_DISPATCH)
#define NURLO_THREADED 1
#define CASE(id) id##_label:
#define DISPATCH goto* labels[memory[pc]]
#else
#define CASE(id) case id:
#define DISPATCH goto dispatch
#endif
// Ends a case: the next instruction, or the return of a single step.
#define NEXT                                                         \
    do {                                                             \
        if constexpr (count_instructions) m.executed_instructions++; \
        if constexpr (one_only) {                                    \
            m.pc = static_cast<uint32_t>(pc);                        \
            m.stack_pointer = sp;                                    \
            return;                                                  \
        }                                                            \
        DISPATCH;                                                    \
    } while (0)

// Runs instructions until the process ends, or only one if one_only is set.
// Kept out of its callers, so that its registers are its own.
template <bool one_only>
[[gnu::noinline]] static void run() {
    // The record through a pointer the compiler cannot see through: every
    // field is then one register plus an offset, not an address formed
    // again from the program counter at each use.
    machine_state* record = &machine;
#if defined(__GNUC__)
    __asm__("" : "+r"(record));
#endif
    machine_state& m = *record;
    uint8_t* const memory = m.story_memory;
    uint16_t* const stack = m.value_stack;

    // The case of each first byte is chosen once per version. A byte whose
    // case has fixed usage marks (all but the variable form's) makes them
    // through the marking case the first time it runs in the whole loop
    // (run<false>), which then gives the byte its own case, and again after
    // the table is cleared; a single step makes them in the byte's case.
    static int cases_version = -1;
    static uint8_t chosen_cases[256];
    static uint8_t extended_cases[256];  // by the code after 0xBE
    static bool marks_once[256];
    if (cases_version != m.version) {
        choose_cases(chosen_cases, extended_cases);
        for (int b = 0; b < 256; b++) {
            marks_once[b] = b < 0xC0 && b != 0xBE && chosen_cases[b] != cold_case;
        }
        cases_version = m.version;
    }
#ifdef NURLO_THREADED
#define LABEL_OF(id) &&id##_label,
#define TWO_LABELS(code, handler, name) \
    LABEL_OF(name##_ss) LABEL_OF(name##_sv) LABEL_OF(name##_vs) LABEL_OF(name##_vv) LABEL_OF(name##_var)
#define ONE_LABELS(code, handler, name) LABEL_OF(name##_large) LABEL_OF(name##_small) LABEL_OF(name##_variable)
#define ZERO_LABELS(code, handler, name) LABEL_OF(name##_none)
#define VAR_LABELS(code, handler, name) LABEL_OF(name##_var)
#define NO_LABELS(code, handler, name)
    static void* const case_labels[case_count] = {
        LABEL_OF(slow_case) LABEL_OF(cold_case) LABEL_OF(marking_case) LABEL_OF(extended_case)
        NURLO_INLINE_INSTRUCTIONS(TWO_LABELS, ONE_LABELS, ZERO_LABELS, VAR_LABELS, VAR_LABELS, NO_LABELS)};
#undef LABEL_OF
#undef TWO_LABELS
#undef ONE_LABELS
#undef ZERO_LABELS
#undef VAR_LABELS
#undef NO_LABELS
    static int labels_version = -1;
    static void* own_labels[256];   // each byte's own case
    static void* hot_labels[256];   // what dispatch takes, breakpoints off
    static void* slow_labels[256];  // and with them on
    if (labels_version != m.version) {
        for (int b = 0; b < 256; b++) {
            own_labels[b] = case_labels[chosen_cases[b]];
            hot_labels[b] = own_labels[b];
            slow_labels[b] = case_labels[slow_case];
        }
        labels_version = m.version;
    }
    void* const* labels;
#define MARK_LATER(b) hot_labels[b] = case_labels[marking_case]
#define MARKED(b) hot_labels[b] = own_labels[b]
#else
    static const uint8_t slow_cases[256] = {};  // all slow_case
    static uint8_t hot_cases[256];
    static int hot_version = -1;
    if (hot_version != m.version) {
        for (int b = 0; b < 256; b++) hot_cases[b] = chosen_cases[b];
        hot_version = m.version;
    }
    const uint8_t* cases;
#define MARK_LATER(b) hot_cases[b] = marking_case
#define MARKED(b) hot_cases[b] = chosen_cases[b]
#endif
    // Every byte with fixed marks starts at the marking case.
#define MARK_ALL_LATER()                                  \
    do {                                                  \
        for (int b = 0; b < 256; b++) {                   \
            if (marks_once[b]) MARK_LATER(b);             \
        }                                                 \
    } while (0)
    if constexpr (!one_only) MARK_ALL_LATER();
    int marked_byte = -1;  // one byte marked since, to see a clearing

    // The registers, and what the cases take from the version.
    size_t pc;  // an index as wide as a pointer, ready for addressing
    int sp;
    unsigned base;
    uint16_t a = 0, b = 0, c = 0, d = 0;  // the first four operands
    unsigned count = 0;                   // and how many there are
    uint8_t types = 0;                    // the type byte of a variable form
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

    // Takes the registers from the record, after anything that may have
    // changed it; chooses the slow table while breakpoints are on.
#ifdef NURLO_THREADED
#define CHOOSE_TABLE labels = m.breakpoints_enabled ? slow_labels : hot_labels
#else
#define CHOOSE_TABLE cases = m.breakpoints_enabled ? slow_cases : hot_cases
#endif
#define RELOAD()                                   \
    do {                                           \
        pc = parked(m.pc);                         \
        sp = m.stack_pointer;                      \
        base = m.frames[m.frame_index].stack_base; \
        CHOOSE_TABLE;                              \
    } while (0)

#include "interpreter/primitives.h"
#include "interpreter/cases.h"
#undef POP
#undef PUSH
#undef READ_VAR
#undef WRITE_VAR
#undef WORD_AT
#undef STORE
#undef BRANCH
#undef ARRAY_ADDRESS
#undef THROUGH_HANDLER
#undef TYPED_OPERAND
#undef FETCH_TYPED
#undef TYPE_PAIR
#undef RELOAD
#undef CHOOSE_TABLE
#undef MARK_LATER
#undef MARKED
#undef MARK_ALL_LATER
}

#undef NURLO_THREADED
#undef CASE
#undef DISPATCH
#undef NEXT
