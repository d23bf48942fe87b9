// What the first byte of an instruction tells, and the decoded form of the
// instructions the main loop runs as cases of its own. Shared by run.cpp
// (the table's way and the loop), loop.cpp and decoder.cpp.
//
// The four instruction forms, and the dispatch code each maps to:
//
//   long      0ttnnnnn a b               2OP  0xC0 + n   t: 0 small, 1 variable
//   short     10ttnnnn [a]               1OP  0x80 + n   tt: type of a
//             1011nnnn                   0OP  0xB0 + n   (tt = 11: none)
//   extended  10111110 N types [..]      as VAR, code N
//   variable  11Vnnnnn types [types] ..  2OP 0xC0 + n (V=0), VAR 0xE0 + n (V=1)
//
// A type byte holds four 2-bit operand types, first operand in the top
// bits: 00 large constant, 01 small constant, 10 variable, 11 omitted.
// 0xEC and 0xFA (also as extended numbers) take a second type byte.
#pragma once

#include <cstdint>

#include "interpreter/fused_cases.h"
#include "interpreter/instruction_list.h"
#include "vm/vm.h"

namespace nurlo::core {

// What the first byte tells: the form and how the operands are fetched.
// The long and short forms fix the operand types in the first byte.
enum : uint8_t {
    long_small_small,
    long_small_variable,
    long_variable_small,
    long_variable_variable,
    short_large,
    short_small,
    short_variable,
    short_none,
    variable_form,
    variable_form_two_type_bytes,
    extended_form
};

struct decode_table {
    uint8_t kind[256];
    uint8_t dispatch_code[256];
    uint8_t operand_count[256];         // of the long and short forms
    uint8_t types_before_omitted[256];  // of a type byte: 0-4
    uint16_t fixed_types[256];          // of the long and short forms, as a type word
    uint8_t usage_mark[9];              // by operand count
};

constexpr decode_table make_decode_table() {
    decode_table t{};
    for (unsigned b = 0; b < 256; b++) {
        t.fixed_types[b] = 0xFFFF;
        if (b < 0x80) {
            t.kind[b] = static_cast<uint8_t>(long_small_small + ((b >> 5) & 3));
            t.dispatch_code[b] = static_cast<uint8_t>(0xC0 + (b & 0x1F));
            t.operand_count[b] = 2;
            // Bit 6 and bit 5: the first and second operand small (01) or a variable (10).
            unsigned first = (b & 0x40) ? 2 : 1, second = (b & 0x20) ? 2 : 1;
            t.fixed_types[b] = static_cast<uint16_t>((first << 14) | (second << 12) | 0x0FFF);
        } else if (b < 0xC0 && b != 0xBE) {
            t.kind[b] = static_cast<uint8_t>(short_large + ((b >> 4) & 3));
            t.dispatch_code[b] = static_cast<uint8_t>(b <= 0xAF ? b & 0x8F : b);
            t.operand_count[b] = b <= 0xAF ? 1 : 0;
            t.fixed_types[b] = static_cast<uint16_t>((((b >> 4) & 3u) << 14) | 0x3FFF);
        } else {
            t.kind[b] = b == 0xBE                ? extended_form
                        : b == 0xEC || b == 0xFA ? variable_form_two_type_bytes
                                                 : variable_form;
            t.dispatch_code[b] = static_cast<uint8_t>(b);
        }
        uint8_t n = 0;
        while (n < 4 && ((b >> (6 - 2 * n)) & 3) != 3) n++;
        t.types_before_omitted[b] = n;
    }
    for (int n = 0; n <= 8; n++) t.usage_mark[n] = n ? 4 : 2;
    return t;
}

inline constexpr decode_table decode = make_decode_table();

// The opcode and type bytes of the instruction at start: its dispatch
// code, its counted operands, its eight operand types (type_word, operand 1
// in the top bits, whether from the type bytes or the first byte) and where its
// operands begin.
struct instruction_header {
    unsigned kind;
    unsigned dispatch;
    unsigned count;
    unsigned type_word;
    uint32_t operands_at;
};

// start lies inside story memory or at its end, whose guard reads 0.
inline instruction_header read_header(machine_state& m, uint32_t start) {
    const uint8_t* code = m.story_memory;
    uint8_t first = code[start];
    instruction_header h{decode.kind[first], decode.dispatch_code[first], decode.operand_count[first], decode.fixed_types[first],
                         start + 1};
    if (h.kind == variable_form) {
        uint8_t types = code[h.operands_at++];
        h.type_word = (types << 8) | 0xFF;
        h.count = decode.types_before_omitted[types];
    } else if (h.kind > variable_form) {
        if (h.kind == extended_form) h.dispatch = code[h.operands_at++];
        uint8_t types = code[h.operands_at++];
        uint8_t more = (h.dispatch == 0xEC || h.dispatch == 0xFA) ? code[h.operands_at++] : 0xFF;
        h.type_word = (types << 8) | more;
        h.count = decode.types_before_omitted[types];
        if (h.count == 4) h.count += decode.types_before_omitted[more];
    }
    return h;
}

// The usage marks of a run of the instruction: 1 for its first byte,
// 2 or 4 for its code run without or with operands.
inline void mark_usage(machine_state& m, uint32_t start, const instruction_header& h) {
    m.usage_table[m.story_memory[start]] |= 1;
    m.usage_table[h.dispatch] |= decode.usage_mark[h.count];
}

// --- The decoded form -------------------------------------------------------
// An operand's kind: its value is the entry's operand word, or the local
// at that index of the frame, the global of that number, or the popped top.
enum : uint8_t { constant_operand, local_operand, global_operand, stack_operand };
// A fetch kind, not an operand's: the first operand pops the top of the
// stack, which the body just before pushed and left in a, so the fetch
// takes it from there rather than from memory (the hand-over).
constexpr unsigned handed_operand = 4;

// The result an instruction gives: a store byte, branch data, both.
enum : uint8_t { gives_nothing, gives_store, gives_branch, gives_store_and_branch };

// --- The loop's cases -------------------------------------------------------
// One list gives the case ids below and the loop's table of labels, in one
// order. First the cases that are also entries of the cache, entry i
// running case i: an address without an entry and the links not yet
// looked up lead to them.
#define NURLO_ENTRY_CASES(X)                                    \
    X(decode_case)        /* the address has no entry yet */    \
    X(resolve_link0_case) /* link 0 is still to be looked up */ \
    X(resolve_link1_case) /* so is link 1 */                    \
    X(return_false_case)  /* a branch that returns false */     \
    X(return_true_case)   /* or true */                         \
    X(stop_link0_case)    /* a single step ends by link 0 */    \
    X(stop_link1_case)    /* or by link 1 */                    \
    X(single_step_case)   /* a single step starts here */
// Then the loop's other cases: the table's way, the operand fetches and
// the bodies that stand for an instruction in one form of it.
#define NURLO_FETCH_CASES(X, x) X(fetch2_##x##0) X(fetch4_##x##0) X(fetch2_##x##1) X(fetch4_##x##1) \
                                X(fetch2_##x##2) X(fetch4_##x##2) X(fetch2_##x##3) X(fetch4_##x##3)
#define NURLO_LOOP_CASES(X)                                                  \
    X(table_case) /* run by the handler table, decoded afresh each time */   \
    NURLO_FETCH_CASES(X, 0) NURLO_FETCH_CASES(X, 1)                          \
    NURLO_FETCH_CASES(X, 2) NURLO_FETCH_CASES(X, 3)                          \
    NURLO_FETCH_CASES(X, 4) /* the first operand handed over in a */         \
    X(fetch8_case)      /* a call with more than three arguments */          \
    X(jump_direct_case) /* jump by a constant */                             \
    X(jump_back_case)   /* jump by a constant back to itself or before it */ \
    X(je_two_case)      /* je with two operands, as nearly every one has */  \
    X(direct_call_case) /* a storing call of a routine the entry holds */    \
    X(direct_call_discard_case) /* one that does not store */                \
    X(profiled_fetch_case) /* with the profile: counts, then the fetch */    \
    X(profiled_table_case) /* the table's way, followed by the profile */    \
    X(ret_popped_handed_case) /* ret_popped of the word handed over in a */ \
    X(veneer_call_case) /* the fetch of a storing call of a veneer routine */
// The body cases of an inline instruction: an instruction that stores has
// three, by where it stores: the stack, a local, a global.
#define NURLO_BODY_CASES(X, name, gives) NURLO_BODY_CASES_##gives(X, name)
#define NURLO_BODY_CASES_gives_nothing(X, name) X(name##_body)
#define NURLO_BODY_CASES_gives_branch(X, name) X(name##_body)
#define NURLO_BODY_CASES_gives_store(X, name) X(name##_body) X(name##_body_local) X(name##_body_global)
#define NURLO_BODY_CASES_gives_store_and_branch(X, name) NURLO_BODY_CASES_gives_store(X, name)
// Every case: X(name) for the loop's own, ROW(code, name, handler, gives)
// for each row of NURLO_INLINE_INSTRUCTIONS, which gives its body cases
// through NURLO_BODY_CASES, then FUSED(body, x, y) for each fused case
// (fused_cases.h).
#define NURLO_CASES(X, ROW, FUSED)                                                                   \
    NURLO_ENTRY_CASES(X) NURLO_LOOP_CASES(X) NURLO_INLINE_INSTRUCTIONS(ROW, ROW, ROW, ROW, ROW, ROW) \
    NURLO_FUSED_CASES(FUSED)

#define NURLO_CASE_ID(name) name,
#define NURLO_BODY_IDS(code, name, handler, gives) NURLO_BODY_CASES(NURLO_CASE_ID, name, gives)
#define NURLO_FUSED_ID(body, x, y) NURLO_FUSED_NAME(body, x, y),
enum case_id : uint16_t { NURLO_CASES(NURLO_CASE_ID, NURLO_BODY_IDS, NURLO_FUSED_ID) case_count };
#undef NURLO_CASE_ID
#undef NURLO_BODY_IDS
#undef NURLO_FUSED_ID

#define NURLO_COUNT_CASE(name) +1
constexpr unsigned first_entry = 0 NURLO_ENTRY_CASES(NURLO_COUNT_CASE);  // the entries after the loop's own
#undef NURLO_COUNT_CASE
constexpr unsigned decoded_limit = 32768;
static_assert(decoded_limit <= 65536, "entry indexes are 16 bits");

// The fetch cases: fetch2 for up to two operands, fetch4 for three or four
// (the first two by kind, the others by the kinds the entry holds), fetch8
// for more (every one by the kind the entry holds).
constexpr case_id fetch_case(unsigned first_kind, unsigned second_kind, bool four) {
    return static_cast<case_id>(fetch2_00 + 8 * first_kind + 2 * second_kind + (four ? 1 : 0));
}
static_assert(fetch_case(3, 3, true) == fetch4_33 && fetch_case(2, 1, false) == fetch2_21 &&
              fetch_case(handed_operand, 3, true) == fetch4_43);

// The fused case of a body for an entry fetched by fetch2 of kinds x and
// y, or the fetch2 case where the body has none for those kinds.
#define NURLO_FUSED_BODY(X, body, operands) body,
#define NURLO_FUSED_FIRST(X, body, operands) fused_##body##_00,
#define NURLO_FUSED_OPERANDS(X, body, operands) operands,
constexpr case_id fused_bodies[] = {NURLO_FUSED_BODIES(NURLO_FUSED_BODY, )};
constexpr case_id fused_firsts[] = {NURLO_FUSED_BODIES(NURLO_FUSED_FIRST, )};
constexpr unsigned fused_operands[] = {NURLO_FUSED_BODIES(NURLO_FUSED_OPERANDS, )};
#define NURLO_HANDED_BODY(X, body, operands) body,
#define NURLO_HANDED_FIRST(X, body, operands) fused_##body##_40,
constexpr case_id handed_bodies[] = {NURLO_HANDED_BODIES(NURLO_HANDED_BODY, )};
constexpr case_id handed_firsts[] = {NURLO_HANDED_BODIES(NURLO_HANDED_FIRST, )};
#undef NURLO_HANDED_BODY
#undef NURLO_HANDED_FIRST
#undef NURLO_FUSED_BODY
#undef NURLO_FUSED_FIRST
#undef NURLO_FUSED_OPERANDS
constexpr case_id fused_fetch(unsigned body, unsigned x, unsigned y) {
    if (x == handed_operand) {
        // A hand-over body of one operand has the constant 0 as its second.
        for (unsigned i = 0; i < sizeof handed_bodies / sizeof handed_bodies[0]; i++) {
            if (handed_bodies[i] == body) return static_cast<case_id>(handed_firsts[i] + y);
        }
        return fetch_case(x, y, false);
    }
    for (unsigned i = 0; i < sizeof fused_bodies / sizeof fused_bodies[0]; i++) {
        if (fused_bodies[i] != body) continue;
        switch (fused_operands[i]) {
            case 2: return static_cast<case_id>(fused_firsts[i] + 4 * x + y);
            case 1: if (y == constant_operand) return static_cast<case_id>(fused_firsts[i] + x); break;
            default: if (x == constant_operand && y == constant_operand) return fused_firsts[i]; break;
        }
    }
    return fetch_case(x, y, false);
}
static_assert(fused_fetch(jl_body, 3, 2) == fused_jl_body_32 && fused_fetch(or_body, 1, 2) == fetch2_12);
static_assert(fused_fetch(jz_body, 2, 0) == fused_jz_body_20 && fused_fetch(jz_body, 2, 1) == fetch2_21);
static_assert(fused_fetch(rtrue_body, 0, 0) == fused_rtrue_body_00 && fused_fetch(rtrue_body, 1, 0) == fetch2_10);
static_assert(fused_fetch(add_body, handed_operand, 2) == fused_add_body_42 &&
              fused_fetch(jz_body, handed_operand, 0) == fused_jz_body_40 &&
              fused_fetch(or_body, handed_operand, 0) == fetch2_40);

// The labels of a loop's cases: its first case's and each case's offset
// from it, by case id. Offsets, so that a position-independent program
// has one address to relocate as it starts rather than one a case.
struct loop_labels {
    const char* first;
    int32_t offset[case_count];
};
inline const void* label_of(const loop_labels* labels, unsigned id) { return labels->first + labels->offset[id]; }

struct decoded_instruction {
    const void* fetch;  // the label of fetch_id, where the loop threads
    const void* body;
    const void* handed_fetch;  // the label of handed_fetch_id
    // Where the instruction goes on: a branch to link[condition], so that
    // the taken side is link[1] when it branches on true and link[0] when
    // on false; anything else to link[0], the next instruction (and a
    // jump by a constant to link[1]). A link is the entry of its address
    // once looked up, or a return entry.
    decoded_instruction* link[2];
    uint32_t link_address[2];
    uint32_t address;
    uint16_t fetch_id;
    uint16_t body_id;
    uint16_t operand[8];  // constants, local indexes (0-14), global numbers
    uint16_t kinds;  // two bits an operand, operand 1 in the top bits
    uint8_t count;
    uint8_t pops;        // stack operands, checked before the first pop
    uint8_t store;       // the variable of the result
    uint8_t store_slot;  // a local result's index, 0-14
    // A call of a constant routine at or above the floor (a direct call
    // case): its address, its count of locals and its first instruction in
    // link 1. The routine's header is then decoded code too, so a write to
    // it drops the entry.
    uint8_t routine_locals;
    // A link of this entry back in the code may be kept: a call's to its
    // routine (calls alone make no loop), a jump back (which tests for a
    // signal itself). Other links back are looked up every time.
    uint8_t keeps_back_link;
    // With the profile (-P) every entry's fetch is profiled_fetch_case,
    // which counts the entry and goes on by this one; a veneer call's
    // fetch is veneer_call_case, which goes on by this one where the call
    // runs as ever.
    uint16_t profiled_fetch_id;
    // The fetch a body that has just pushed a word, and left it in a, goes
    // to: the hand-over case where this entry's first operand pops that
    // word, else the entry's fetch (as for the loop's own entries and
    // with the profile).
    uint16_t handed_fetch_id;
    uint32_t routine;
};

// The compiler's veneer routines that have native forms (veneer.cpp).
enum veneer_kind : uint8_t {
    no_veneer,
    unsigned_compare,  // Unsigned__Compare
    z_region,          // Z__Region
    check_load_byte,   // RT__ChLDB
    check_load_word,   // RT__ChLDW
    read_address,      // RA__Pr
    read_length,       // RL__Pr
    read_value,        // RV__Pr
    veneer_kinds
};
// A routine recognised as one of them, with the story's fields of its
// template: the temporary and self globals, its constants, and the
// routines it calls natively (their indexes in the story's table).
struct veneer_routine {
    uint32_t address;
    uint16_t size;  // its bytes, header included
    uint8_t kind;
    uint8_t temp;
    uint8_t self;
    uint8_t callee[2];
    uint16_t constant[3];
    uint64_t marked;  // the instructions whose usage marks are made (veneer.cpp's mark_bit)
};
constexpr unsigned veneer_table_size = 16;
// What a native form works out, before anything is changed: the result,
// the instructions the bytecode would run (called routines included),
// the deepest frame above the caller's, the words it would leave on the
// stack from the caller's top, the temporary global's last value (temp 0:
// not written) and, for each routine run, its instructions that ran.
struct veneer_effect {
    uint16_t result;
    uint16_t temp_value;
    uint8_t temp;
    uint8_t rows;
    uint8_t depth;
    uint8_t frames;
    uint32_t steps;
    unsigned words;
    uint16_t word[16];
    // The frames above the caller's, as the calls made them (the caller's
    // frame resumes after its call, and a frame that called resumes after
    // its last call).
    struct frame_made {
        uint32_t resume_pc;
        uint16_t stack_base;  // from the call's base
        uint8_t argument_count;
        bool resumes;
    } made[3];
    uint8_t routine;  // the one called
    // The routines run whose instructions run are not all marked yet.
    struct {
        uint8_t routine;
        uint64_t ran;
    } marks[4];
};

// The cache: an entry index for every address (0: none yet), the entries.
struct decoded_code {
    uint16_t index[memory_size + 1];
    decoded_instruction entries[decoded_limit];
    unsigned used;
    unsigned forgotten;  // times the whole cache was dropped
    int version;         // for which the bodies below were chosen
    case_id body_of[256];
    uint8_t gives[256];
    case_id extended_body_of[256];
    uint8_t extended_gives[256];
    int marked_byte;     // a first byte marked by a decode; -1: none yet
    // Decoded while watches were set (machine_state's watching): the
    // entries that may write memory or a watched global are the table's
    // way's, and a return that stores to a watched global replays there.
    bool watching;
    decoded_instruction step_entry;  // what a single step runs (run.cpp)
    // The entry of the call that made frame f + 1, by f: a return goes on by
    // its link to the next instruction where the entry still ends at the
    // frame's resume address (a frame made by the table's way, a restore or
    // a dropped cache leave other entries here, or entry 0, which is no
    // call's: its link 0 looks up its address 0, where a damaged save or
    // snapshot may resume).
    decoded_instruction* caller[frame_limit];
    const loop_labels* labels;       // of the loop that made the entries
    // With the profile: the times each entry ran since the profile last
    // took them (fold_profile_hits).
    uint64_t hits[decoded_limit];
    // The veneer routines recognised since the cache was last dropped (from
    // 1), and the one each veneer call's entry calls, by the entry's index.
    veneer_routine veneer[veneer_table_size];
    unsigned veneer_count;
    uint8_t veneer_of[decoded_limit];
};

// --- decoder.cpp ------------------------------------------------------------
// The entry of the instruction at address (at most memory_size), made
// now and marked in the usage table; labels holds each case's label where
// the loop threads (else null). Drops the whole cache first when it is full.
decoded_instruction* decode_at(machine_state& m, uint32_t address, const loop_labels* labels);
// Drops every entry, after code changed, a new story or a cleared table.
void forget_decoded_code(machine_state& m, const loop_labels* labels);

// --- veneer.cpp ---------------------------------------------------------------
// The index in the story's table of the routine at address if its bytes
// are one of the veneer routines' and native forms may stand for it here
// (not off, no profile or trace, version 5 or later, and while watches are
// set neither the call's store variable nor the routine's temporary
// global watched, as the native form writes them at once); else 0.
unsigned recognise_veneer(machine_state& m, uint32_t routine, uint8_t store);
// The veneer call of entry e, the record at the call: veneer_done, the
// call's step and its routine's spent, its operands fetched, its effect
// made and its result stored; or veneer_declined, having changed nothing,
// where the native form does not know the path, the bytecode would fault
// for want of frames or stack or (bounded) meet steps_left, a signal is
// pending or -d traces; or, in the checking mode of the program's loop,
// veneer_checked: the call and the routine ran as bytecode, a step at a
// time, and were held to the native answer (m.veneer_check), the record
// left after the call.
enum : unsigned { veneer_declined, veneer_done, veneer_checked };
unsigned veneer_call(machine_state& m, const decoded_instruction& e, bool bounded);

// --- run.cpp ------------------------------------------------------------------
// The loop's forms: the program's; the library's, which stops when
// steps_left runs out; and the one that counts every decoded instruction
// for the profile (-P). Each is compiled on its own, so that the others
// cost the program's nothing.
enum class loop_form { plain, budgeted, profiled };
// Runs the story from pc until the run ends (or, where NURLO_STEP_LIMIT
// bounds it or the form is budgeted, until steps_left runs out); with
// single set, runs the one instruction at pc and returns.
template <loop_form form>
void run_loop(machine_state& m, bool single);
// The one instruction at pc through the handler table, as the table's
// way runs it (the checking mode of the veneer routines runs them so,
// which leaves the program's loop its constant single flag).
void step_by_table(machine_state& m);

}  // namespace nurlo::core
