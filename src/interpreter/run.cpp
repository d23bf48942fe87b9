// The main loop.
//
// A map: one instruction, add (0xD4), from its rows to its code. Its case
// names are pasted by macros, so a grep for "add_body_local" finds no
// body: grep for the macro lines named here.
//
//   instruction_list.h  INSTRUCTION(0xD4, "add", op_add, all_versions): the
//                       handler table's row (loop.cpp), the table's way
//                       runs op_add (vm/arithmetic.cpp)
//                       TWO(0xD4, add, op_add, gives_store): add has bodies
//                       here where the version's 0xD4 is op_add
//   decoding.h          NURLO_BODY_CASES: a row that stores makes three case
//                       ids, add_body, add_body_local, add_body_global
//   decoder.cpp         choose_bodies: body_of[0xD4] = add_body; decode_at
//                       takes the body by where the result goes and the
//                       fetch case by the operands' kinds: fetch2_xy, or
//                       the body's fused case (fused_fetch in decoding.h)
//   run.cpp             STORE_BODIES(add, ...) below: the three bodies'
//                       labels, CASE(add_body) and the other two;
//                       FETCH_ROW(x): the fetch cases every body shares,
//                       fetch2_xy and fetch4_xy
//   fused_cases.h       the three bodies in NURLO_FUSED_BODIES and
//                       NURLO_HANDED_BODIES: 16 fused cases each,
//                       fused_add_body_00 to _33, and 4 hand-over cases,
//                       _40 to _43, made by NURLO_FUSED_CASES(FUSED_CASE)
//
// 63 labels in all: 3 bodies, 48 fused and 12 hand-over cases. To find
// them: grep -n 'STORE_BODIES(add,\|FETCH_ROW(\|NURLO_FUSED_CASES(' run.cpp
// and grep -n 'add_body' fused_cases.h.
//
// Each instruction at or above the decode floor is decoded once, the first
// time it runs, into an entry of the cache (decoder.cpp): the case that
// fetches its operands by their kinds, its body, its operands, store
// variable, and links to the entries of the next instruction and of the
// branch target, looked up the first time they are taken. Making an entry
// makes the instruction's usage marks. Every other instruction (without a
// body here, or below the floor), and every instruction while a breakpoint
// set needs the test before each, goes through step_through_table. While
// only watches are set, the decoder sends just the instructions that may
// write memory or a watched global that way (a return that stores to one
// replays through it), and the watches are tested after each of them.
// With the profile (-P), the loop's profiled form counts every entry on
// its way to its fetch (profiled_fetch_case) and tells the profile of its
// calls and returns.
//
//   LOOKUP(pc): n = the entry of pc (decode_case's while it has none)
//      |
//      v
//   fetch case of n: e = n, operands into a-d ---> body of e
//      ^                                               |
//      +-- n = e->link[0]: the next instruction <------+
//          n = e->link[1]: the branch or jump target, a direct call's routine
//
// The hottest bodies also have fused cases (fused_cases.h), which fetch by
// the kinds and go on into their one body by a direct jump.
//
// A body that pushes a result (or a return that pushes the routine's)
// hands the word over: it is pushed as ever and left in a too, and the
// next entry is fetched by its hand-over fetch, which takes a first stack
// operand from a rather than reading it back (decoding.h,
// handed_operand). An entry reached any other way pops as ever, and the
// stack is the same either way, so a replay, a single step or a dropped
// cache see nothing of it.
//
// A link not looked up yet leads to resolve_link0/1, a branch that
// returns to return_false/true. Returns, calls by a variable and jumps by
// a variable look their address up (GO_TO).
//
// pc, the stack pointer and a pointer to the routine's locals are locals;
// the record gets them back (SAVE_REGISTERS) before every handler and at
// every return, and they are taken from it again (LOAD_REGISTERS) after,
// so it is the truth wherever anything outside the loop looks at it.
//
// A body never stops the story itself: where the table's way would stop it
// (or report a division by zero), the body goes to `replay` before it has
// changed anything but its registers, and the instruction runs again from
// its start through the table, with the same message, pc and status.
//
// A single step starts at its own entry, which runs a copy of the
// instruction's entry whose links lead to the stop entries, so that
// following a link ends it at no cost to the whole loop; GO_TO and the
// table's way test the single flag. Where a program never takes single
// steps (nurlo itself), GCC sees the flag is always false and drops those
// tests.
//
// The cache is dropped when code may have changed (a write to a page that
// holds decoded code, a restart, a new story), when the usage table was
// cleared (so that the marks are made again) and when it is full.
//
// Cases dispatch by computed goto where the compiler offers it (GCC and
// Clang), and by a switch elsewhere or with NURLO_SWITCH_DISPATCH.
#include <cstdint>

#include "console/console.h"
#include "debug/debugging.h"
#include "interpreter/decoding.h"
#include "interpreter/fused_cases.h"
#include "interpreter/instruction_list.h"
#include "interpreter/interpreter.h"
#include "objects/objects.h"
#include "vm/vm.h"

namespace nurlo::core {

// The macros below are the primitives of run_loop()'s cases over its
// registers. Macros rather than lambdas: a closure that holds references
// to the registers keeps them in memory.

// --- Dispatch ----------------------------------------------------------------
// The fetch of entry n, the body of entry e: through the label the entry
// holds, or the case id through the switch.
#if defined(__GNUC__) && !defined(NURLO_SWITCH_DISPATCH)
#define NURLO_THREADED 1
#define CASE(id) id##_label:
#define FETCH_NEXT goto* n->fetch
#define FETCH_BODY goto* e->body
#define GO_TO_BODY(id) goto id##_label
#else
#define CASE(id) case id:
#define FETCH_NEXT        \
    do {                  \
        id = n->fetch_id; \
        goto dispatch;    \
    } while (0)
#define FETCH_BODY       \
    do {                 \
        id = e->body_id; \
        goto dispatch;   \
    } while (0)
#define GO_TO_BODY(body) \
    do {                 \
        id = body;       \
        goto dispatch;   \
    } while (0)
#endif
// The fetch that an entry keeps beside its own (profiled_fetch_id): the
// plain fetch of a profiled or a veneer call's entry.
#ifdef NURLO_THREADED
#define FETCH_KEPT goto* label_of(label_table, n->profiled_fetch_id)
#else
#define FETCH_KEPT                 \
    do {                           \
        id = n->profiled_fetch_id; \
        goto dispatch;             \
    } while (0)
#endif
// The offsets of the labels (decoding.h's loop_labels).
#define CASE_OFFSET(name) \
    static_cast<int32_t>(reinterpret_cast<intptr_t>(&&name##_label) - reinterpret_cast<intptr_t>(&&decode_case_label)),
#define BODY_OFFSETS(code, name, handler, gives) NURLO_BODY_CASES(CASE_OFFSET, name, gives)
#define FUSED_OFFSET(body, x, y) CASE_OFFSET(fused_##body##_##x##y)

// --- The registers and the record --------------------------------------------
// Gives the record the registers, with pc at address: before anything
// outside the loop may look at the machine.
#define SAVE_REGISTERS(address) \
    do {                        \
        m.pc = (address);       \
        m.stack_pointer = sp;   \
    } while (0)
// Takes the registers from the record, after anything that may have
// changed it.
#define LOAD_REGISTERS()                                    \
    do {                                                    \
        pc = parked(m.pc);                                  \
        sp = m.stack_pointer;                               \
        frame = stack + m.frames[m.frame_index].stack_base; \
    } while (0)
// One instruction more, where the loop is bounded: at the bound the record
// gets the registers and the loop returns, address being the next to run.
#define SPEND_STEP(address)                       \
    do {                                          \
        if constexpr (step_limited || budgeted) { \
            if (m.steps_left == 0) {              \
                SAVE_REGISTERS(address);          \
                return;                           \
            }                                     \
            m.steps_left--;                       \
        }                                         \
    } while (0)
// A signal has asked the run to end: it ends here, between instructions,
// with the record up to date, or (Ctrl-C with -b or -k) stops in the
// debugger, and the run goes on from the record. Tested where control can
// go back in the code (a backward link, a jump by a variable, every
// instruction of the table), so a loop of any kind meets the test.
#define STOP_IF_SIGNALLED(address)        \
    do {                                  \
        if (m.stop_signal) [[unlikely]] { \
            SAVE_REGISTERS(address);      \
            end_or_interrupt(m);          \
            goto after_table_step;        \
        }                                 \
    } while (0)
// Drops the cache where its code or marks may be out of date.
#define CHECK_CACHE()                                                                         \
    do {                                                                                      \
        if (m.code_changed || cache.version != m.version ||                                   \
            (cache.marked_byte >= 0 && m.usage_table[cache.marked_byte] == 0)) [[unlikely]] { \
            forget_decoded_code(m, label_table);                                              \
        }                                                                                     \
    } while (0)

// --- Going on ----------------------------------------------------------------
// The entry of an address (at most memory_size), decoded if it has none.
#define LOOKUP(address)                      \
    do {                                     \
        pc = (address);                      \
        n = &cache.entries[cache.index[pc]]; \
        FETCH_NEXT;                          \
    } while (0)
// Ends an instruction at an address: a single step returns there.
#define GO_TO(address)             \
    do {                           \
        uint32_t to_ = (address);  \
        if (single) [[unlikely]] { \
            SAVE_REGISTERS(to_);   \
            return;                \
        }                          \
        LOOKUP(to_);               \
    } while (0)
// Ends an instruction by its link i (0: the next instruction).
#define FOLLOW_LINK(i)  \
    do {                \
        n = e->link[i]; \
        FETCH_NEXT;     \
    } while (0)
#define NEXT FOLLOW_LINK(0)
// Ends a body that has just pushed a, which is then still the top: the next
// instruction is fetched by its hand-over case where its first operand pops
// that word (and by its own fetch elsewhere, the word being on the stack
// either way). The profiled form's entries have one fetch each.
#ifdef NURLO_THREADED
#define NEXT_HANDING_OVER       \
    do {                        \
        n = e->link[0];         \
        goto* n->handed_fetch;  \
    } while (0)
#else
#define NEXT_HANDING_OVER               \
    do {                                \
        n = e->link[0];                 \
        id = n->handed_fetch_id;        \
        goto dispatch;                  \
    } while (0)
#endif
// Goes to the branch target (or returns) when the condition is the
// branch's sense, else to the next instruction: by a conditional jump, each
// side with its own indirect jump, so that the predictor can choose a side
// before the operands are in. The empty asm on one side keeps the compiler
// from merging the two back into one indexed load (setcc or cmov).
#if defined(__GNUC__)
#define KEEP_SIDE_APART __asm__ volatile("")
#else
#define KEEP_SIDE_APART
#endif
#define BRANCH(condition)     \
    do {                      \
        if (condition) {      \
            KEEP_SIDE_APART;  \
            FOLLOW_LINK(1);   \
        }                     \
        FOLLOW_LINK(0);       \
    } while (0)
// After a write to story memory, which may have changed decoded code.
#define AFTER_WRITE                                         \
    do {                                                    \
        if (m.code_changed) [[unlikely]] goto code_changed; \
        NEXT;                                               \
    } while (0)

// --- Variables, the stack and operands ---------------------------------------
#define WORD_AT(at) big_endian_word(memory + (at))
// A fault of the stack replays the instruction through the table, which
// stops the story with the table's message.
#define POP(out)                               \
    do {                                       \
        if (sp <= 0) [[unlikely]] goto replay; \
        (out) = stack[--sp];                   \
    } while (0)
#define PUSH(value)                                      \
    do {                                                 \
        uint16_t pushed_ = (value);                      \
        if (sp >= stack_words) [[unlikely]] goto replay; \
        stack[sp++] = pushed_;                           \
    } while (0)
// A local past the routine's own count names a later stack word; one past
// the whole stack reads 0 (from the zero guard after it, the frame
// starting at most at stack_end) and is not written. The globals always
// lie inside story memory (see globals in run_loop()), so they need no test.
#define READ_VAR(variable, out)                    \
    do {                                           \
        unsigned read_ = (variable);               \
        if (read_ == 0) {                          \
            POP(out);                              \
        } else if (read_ < 16) {                   \
            (out) = frame[read_ - 1u];             \
        } else {                                   \
            (out) = WORD_AT(globals + 2u * read_); \
        }                                          \
    } while (0)
#define WRITE_VAR(variable, value)                                           \
    do {                                                                     \
        unsigned written_ = (variable);                                      \
        uint16_t value_ = (value);                                           \
        if (written_ == 0) {                                                 \
            PUSH(value_);                                                    \
        } else if (written_ < 16) {                                          \
            uint16_t* slot_ = frame + (written_ - 1u);                       \
            if (slot_ < stack_end) *slot_ = value_;                          \
        } else {                                                             \
            put_big_endian_word(memory + (globals + 2u * written_), value_); \
        }                                                                    \
    } while (0)
#define STORE(value) WRITE_VAR(e->store, value)
// Array instructions: base a, signed index b, the sum wrapped as the
// version's addresses wrap.
#define ARRAY_ADDRESS(scale) ((a + static_cast<uint32_t>((scale) * static_cast<int16_t>(b))) & array_mask)
// Operand i of entry e, of a kind known here.
#define OPERAND(kind, i, out)                                  \
    do {                                                       \
        switch (kind) {                                        \
            case constant_operand:                             \
                (out) = e->operand[i];                         \
                break;                                         \
            case local_operand:                                \
                (out) = frame[e->operand[i]];                  \
                break;                                         \
            case global_operand:                               \
                (out) = WORD_AT(globals + 2u * e->operand[i]); \
                break;                                         \
            case stack_operand:                                \
                (out) = stack[--sp];                           \
                break;                                         \
            default: /* handed over: already in a */           \
                --sp;                                          \
                break;                                         \
        }                                                      \
    } while (0)

// --- Cases in groups ---------------------------------------------------------
// n becomes the running entry, one instruction more.
#define BEGIN_ENTRY()                                                \
    SPEND_STEP(n->address);                                          \
    e = n;                                                           \
    if constexpr (count_instructions) m.executed_instructions++;

// A fetch case makes its entry the running one, fetches the operands in
// order (a stack operand pops; the stack's depth is tested before the
// first pop) and goes to the body, which finishes like the handler does:
// the same reads and writes, in the same order.
//
// fetch2 cases leave c and d as they were: no body of an entry with two
// operands or fewer reads them (storew, storeb and put_prop, which read c
// whatever the count, are given fetch4 cases). fetch4 cases take them by
// the kinds the entry holds.
//
// A hand-over fetch (first kind handed_operand) is reached only with its
// word pushed, so it tests the depth only for a second stack operand.
#define STACK_KINDS(x, y) (int{(x) >= stack_operand} + int{(y) == stack_operand})
#define FETCH2(x, y)                                                               \
    BEGIN_ENTRY()                                                                  \
    if (STACK_KINDS(x, y) > int{(x) == handed_operand} && sp < STACK_KINDS(x, y))  \
        goto replay_unpopped;                                                      \
    OPERAND(x, 0, a);                                                              \
    OPERAND(y, 1, b);
#define FETCH_CASES(x, y)                                                          \
    CASE(fetch2_##x##y)                                                            \
        FETCH2(x, y)                                                               \
        FETCH_BODY;                                                                \
    CASE(fetch4_##x##y)                                                            \
        BEGIN_ENTRY()                                                              \
        if (sp < e->pops) goto replay_unpopped;                                    \
        OPERAND(x, 0, a);                                                          \
        OPERAND(y, 1, b);                                                          \
        OPERAND((e->kinds >> 10) & 3, 2, c);                                       \
        OPERAND((e->kinds >> 8) & 3, 3, d);                                        \
        FETCH_BODY;
#define FETCH_ROW(x) FETCH_CASES(x, 0) FETCH_CASES(x, 1) FETCH_CASES(x, 2) FETCH_CASES(x, 3)
// e ran; the entry of one of its links is looked up once and linked,
// unless the lookup dropped the cache. A link back to e or before it is
// looked up every time, so that every loop passes the signal test, unless
// the entry keeps it (keeps_back_link).
#define RESOLVE_CASE(i)                                                              \
    CASE(resolve_link##i##_case) {                                                   \
        unsigned forgotten = cache.forgotten;                                        \
        pc = e->link_address[i];                                                     \
        STOP_IF_SIGNALLED(pc);                                                       \
        n = &cache.entries[cache.index[pc]];                                         \
        if (n == cache.entries) n = decode_at(m, pc, label_table);                   \
        if (forgotten == cache.forgotten && (pc > e->address || e->keeps_back_link)) \
            e->link[i] = n;                                                          \
        FETCH_NEXT;                                                                  \
    }
// A single step ends by link i: its copy of the entry links here.
#define STOP_CASE(i)                        \
    CASE(stop_link##i##_case)               \
        SAVE_REGISTERS(e->link_address[i]); \
        return;
// The three bodies of an instruction that stores, by where: the value is
// worked out after the stack's room is known, so a full stack replays the
// instruction before anything (a -d trace line) is done twice.
#define STORE_BODIES(name, value)                                         \
    CASE(name##_body)                                                     \
        if (sp >= stack_words) [[unlikely]] goto replay;                  \
        a = (value);                                                      \
        stack[sp++] = a;                                                  \
        NEXT_HANDING_OVER;                                                \
    CASE(name##_body_local) {                                             \
        uint16_t* slot_ = frame + e->store_slot;                          \
        uint16_t stored_ = (value);                                       \
        if (slot_ < stack_end) *slot_ = stored_;                          \
        NEXT;                                                             \
    }                                                                     \
    CASE(name##_body_global)                                              \
        put_big_endian_word(memory + (globals + 2u * e->store), (value)); \
        NEXT;
// An instruction whose one body stores wherever e->store says.
#define ANY_STORE(name) CASE(name##_body) CASE(name##_body_local) CASE(name##_body_global)

// The frame of a call by entry e of the routine at routine_, which has
// locals_ locals; keep is 1 where the frame keeps the result. The
// arguments are b, c, d and more_arguments, count - 1 of them; they go into
// the first locals, nested so that a call with few arguments tests little,
// and the rest keep their initial values (versions 1-4) or start at 0.
#if defined(__clang__)
// A loop: with the array indexed by a variable, Clang keeps it in memory
// rather than in four of the loop's registers.
#define MORE_ARGUMENTS(local, given) \
    for (unsigned i = 3; i < (given); i++) (local)[i] = more_arguments[i - 3];
#else
#define MORE_ARGUMENTS(local, given)                             \
    if ((given) > 3) {                                           \
        (local)[3] = more_arguments[0];                          \
        if ((given) > 4) {                                       \
            (local)[4] = more_arguments[1];                      \
            if ((given) > 5) {                                   \
                (local)[5] = more_arguments[2];                  \
                if ((given) > 6) (local)[6] = more_arguments[3]; \
            }                                                    \
        }                                                        \
    }
#endif
#if defined(__GNUC__)
#define HIDE_FROM_OPTIMISER(pointer) __asm__("" : "+r"(pointer))
#else
#define HIDE_FROM_OPTIMISER(pointer)
#endif
#define MAKE_FRAME(keep, routine_, locals_)                                                                      \
    do {                                                                                                         \
        int f = m.frame_index;                                                                                   \
        if (f >= frame_limit - 1 || sp + static_cast<int>(locals_) > stack_words) [[unlikely]] goto replay;      \
        m.frames[f].resume_pc = e->link_address[0];                                                              \
        cache.caller[f] = e;                                                                                     \
        call_frame& callee = m.frames[f + 1];                                                                    \
        m.frame_index = f + 1;                                                                                   \
        unsigned arguments = e->count - 1u;                                                                      \
        callee.argument_count = static_cast<uint8_t>(arguments);                                                 \
        callee.stack_base = static_cast<uint16_t>(sp);                                                           \
        callee.store_flag = (keep);                                                                              \
        frame = stack + sp;                                                                                      \
        uint16_t* local = frame;                                                                                 \
        sp += static_cast<int>(locals_);                                                                         \
        unsigned given = arguments < (locals_) ? arguments : (locals_);                                          \
        if (given > 0) {                                                                                         \
            local[0] = b;                                                                                        \
            if (given > 1) {                                                                                     \
                local[1] = c;                                                                                    \
                if (given > 2) {                                                                                 \
                    local[2] = d;                                                                                \
                    MORE_ARGUMENTS(local, given)                                                                 \
                }                                                                                                \
            }                                                                                                    \
        }                                                                                                        \
        if (old_calls) {                                                                                         \
            for (unsigned i = given; i < (locals_); i++) local[i] = read_memory_word(m, (routine_) + 1 + 2 * i); \
        } else if (given < (locals_)) {                                                                          \
            /* A few words: a loop, not the call of memset it would become. */                                   \
            uint16_t* zeroed = local + given;                                                                    \
            do {                                                                                                 \
                HIDE_FROM_OPTIMISER(zeroed);                                                                     \
                *zeroed = 0;                                                                                     \
            } while (++zeroed < local + (locals_));                                                              \
        }                                                                                                        \
        if constexpr (profiled) profile_called(m, e->address, (routine_));                                       \
    } while (0)
// A call by a variable (or of a routine the decoder did not take): the
// routine's header is read now, and its first instruction looked up.
#define CALL_BY_ADDRESS(keep)                                      \
    do {                                                           \
        uint32_t address = unpack_routine(m, a);                   \
        unsigned locals = read_memory_byte(m, address);            \
        MAKE_FRAME(keep, address, locals);                         \
        GO_TO(parked(address + 1 + (old_calls ? 2 * locals : 0))); \
    } while (0)
// A call of the routine the entry holds, whose first instruction is link 1.
#define DIRECT_CALL(keep)                                \
    do {                                                 \
        MAKE_FRAME(keep, e->routine, e->routine_locals); \
        FOLLOW_LINK(1);                                  \
    } while (0)

// --- The table's way ---------------------------------------------------------

// The breakpoint test: runs after the opcode and type bytes, before any
// operand is fetched, so a stopped instruction has consumed nothing.
static bool breakpoint_stops(machine_state& m, uint32_t start, uint32_t pc) {
    debugger_state* d = m.debugger;
    if (!d) return false;  // none is set before the debugger's first use
    if (d->continue_address == start || d->continue_address == pc) {
        d->continue_address = 0;
        return false;
    }
    if (d->source && source_stops(m, start)) return true;
    if (d->opcode_breakpoints[m.dispatch_code]) return true;
    for (uint32_t address : d->address_breakpoints) {
        if (address == start) return true;
    }
    return false;
}

// The variable named at pc - 1 as an operand. pc is stored before the
// stack is popped: an empty stack stops the story with pc in the message.
static inline uint16_t variable_operand(machine_state& m, uint8_t variable, uint32_t pc) {
    if (variable == 0) m.pc = pc;
    return read_variable(m, variable);
}

static inline uint16_t word_at(machine_state& m, uint32_t pc) {
    return big_endian_word(m.story_memory + pc);
}

// Fetches the operands that type_word names (operand 1 in the top two
// bits), from pc on, and returns pc after them. All eight types count: a
// type after an omitted one still fetches its operand and moves pc,
// though it is not counted, so the fetch goes on while any is not omitted.
static inline uint32_t fetch_operands(machine_state& m, unsigned type_word, uint32_t pc) {
    const uint8_t* code = m.story_memory;
    uint16_t* operand = m.operands;
    // Each step shifts an omitted type in at the bottom: all ones is the end.
    for (uint32_t types = (type_word << 16) | 0xFFFF; types != 0xFFFFFFFF; types = (types << 2) | 3, operand++) {
        switch (types >> 30) {
            case 0:
                *operand = word_at(m, pc);
                pc += 2;
                break;
            case 1:
                *operand = code[pc++];
                break;
            case 2:
                pc++;
                *operand = variable_operand(m, code[pc - 1], pc);
                break;
        }
    }
    return pc;
}

// Stops at a breakpoint, if one is set here; the next fetch then starts
// again at this instruction (or where the debugger moved pc).
static bool stopped_at_breakpoint(machine_state& m, uint32_t start, uint32_t pc) {
    if (!breakpoint_stops(m, start, pc)) return false;
    m.pc = start;
    debugger_console(m);
    return true;
}

// While watches are set, after the instruction at start ran through the
// table's way: a watched value it changed stops the story before the next
// instruction, at m.pc.
[[gnu::noinline]] static void stop_at_changed_watch(machine_state& m, uint32_t start) {
    if (!watch_changed(m, start)) return;
    debugger_console(m);
    if (m.profile) profile_follow_frames(m);  // the debugger may have changed them
}

// One instruction at machine.pc, decoded into the record and run through
// the handler table: the way of every instruction that has no case of its
// own in run_loop() below, and (slow) of all of them while breakpoints or
// the profile are on, which only this way tests and feeds.
// (profiled: an instruction the profile has counted already, whose calls
// and returns it follows.)
enum class table_way { plain, slow, profiled };
template <table_way way>
static void step_through_table(machine_state& m) {
    constexpr bool slow = way == table_way::slow;
    const uint8_t* code = m.story_memory;
    uint16_t* operand = m.operands;
    // Past story memory every byte reads 0; parking pc at the guard
    // keeps the unchecked fetches below inside the array.
    uint32_t start = m.pc;
    if (start >= memory_size) [[unlikely]] start = memory_size;

    m.usage_table[code[start]] |= 1;
    instruction_header h = read_header(m, start);
    uint32_t pc = h.operands_at;
    unsigned dispatch = h.dispatch;
    unsigned count = h.count;
    m.dispatch_code = static_cast<int>(dispatch);
    m.operand_count = static_cast<int>(count);
    if (slow && m.breakpoints_enabled && stopped_at_breakpoint(m, start, pc)) {
        if (m.profile) profile_follow_frames(m);  // the debugger may have changed them
        return;
    }

    for (int i = 0; i < 8; i++) operand[i] = 0;
    pc = fetch_operands(m, h.type_word, pc);

    m.pc = pc;
    m.usage_table[dispatch] |= decode.usage_mark[count];
    m.state_altered = false;
    if (count_instructions) m.executed_instructions++;
    if (way == table_way::profiled || (slow && m.profile)) {
        profile_instruction(m, start, slow);
        m.handlers[dispatch](m);
        profile_after_instruction(m);
        return;
    }
    m.handlers[dispatch](m);
}

void step_by_table(machine_state& m) { step_through_table<table_way::plain>(m); }

// A jump target may lie anywhere; past story memory it is parked at the
// guard, whose zero byte goes through step_through_table, which stops
// there as at any other address past memory.
static inline uint32_t parked(uint32_t pc) { return pc < memory_size ? pc : memory_size; }

// The entry a single step at pc runs: for an instruction with a case of
// its own, a copy of its entry whose links that go on in the code lead to
// the stop entries (a branch's link to a return stays: the return ends
// the step).
[[gnu::noinline]] static decoded_instruction* single_step_entry(machine_state& m, uint32_t pc,
                                                                const loop_labels* labels) {
    decoded_code& cache = *m.decoded;
    decoded_instruction* n = &cache.entries[cache.index[pc]];
    if (n == cache.entries) n = decode_at(m, pc, labels);
    if (n->fetch_id == table_case) return n;
    cache.step_entry = *n;
    for (unsigned i = 0; i < 2; i++) {
        decoded_instruction*& link = cache.step_entry.link[i];
        if (link != &cache.entries[return_false_case] && link != &cache.entries[return_true_case])
            link = &cache.entries[stop_link0_case + i];
    }
    return &cache.step_entry;
}

// --- The loop ----------------------------------------------------------------
template <loop_form form>
[[gnu::noinline]] void run_loop(machine_state& m, bool single) {
    constexpr bool budgeted = form == loop_form::budgeted;
    constexpr bool profiled = form == loop_form::profiled;
#ifdef NURLO_THREADED
    static const loop_labels labels = {static_cast<const char*>(&&decode_case_label),
                                       {NURLO_CASES(CASE_OFFSET, BODY_OFFSETS, FUSED_OFFSET)}};
    // The decoder gets the table through a pointer the compiler cannot see
    // into: folded into the decoder's code, a label would name an address
    // in code that is not its own.
    const loop_labels* label_table = &labels;
    __asm__("" : "+r"(label_table));
#else
    const loop_labels* const label_table = nullptr;
    unsigned id = 0;  // the case to run
#endif
    // The cache through a pointer the compiler cannot see through: every
    // field is then one register plus an offset. (Without it GCC keeps the
    // stack's base in memory, for 2-4% more host instructions.)
    decoded_code* cache_record = m.decoded;
#if defined(__GNUC__)
    __asm__("" : "+r"(cache_record));
#endif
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
    uint16_t more_arguments[4] = {};      // the fifth to eighth operands
    // Variable v at globals + 2v. The table's address is a header word,
    // scaled by at most 4: its 240 words end far below the end of memory.
    static_assert((0xFFFFu << 2) + 2 * 240 <= memory_size);
    static_assert(stack_guard >= 15, "local 15 of a frame at the top of the stack");
    const uint32_t globals = m.globals_address - 32;
    const bool old_calls = m.version <= 4;  // locals start at the routine's values
    const uint32_t array_mask = m.array_address_mask;

    // --- Start ---------------------------------------------------------------
    LOAD_REGISTERS();
    // Entries hold the labels of the loop that decoded them.
    if (cache.labels != label_table) forget_decoded_code(m, label_table);
    CHECK_CACHE();
    if ((m.breakpoints_enabled && !m.breaks_fast) || (profiled && single)) goto slow_step;
    if (single) {
        n = &cache.entries[single_step_case];
        FETCH_NEXT;
    }
    LOOKUP(pc);

#ifndef NURLO_THREADED
dispatch:
    switch (id) {
#endif

    // --- The loop's own cases ------------------------------------------------
    // pc is the address without an entry.
    CASE(decode_case)
        n = decode_at(m, pc, label_table);
        FETCH_NEXT;
    RESOLVE_CASE(0)
    RESOLVE_CASE(1)
    CASE(return_false_case)
    return_false:
        a = 0;
        goto ret_case;
    CASE(return_true_case)
    return_true:
        a = 1;
        goto ret_case;
    STOP_CASE(0)
    STOP_CASE(1)

    // Through the handler table, with the record brought up to date; pc
    // holds the instruction's address until the watches' test below.
    CASE(table_case)
    table_way:
        SPEND_STEP(n->address);
        STOP_IF_SIGNALLED(n->address);
        pc = n->address;
        SAVE_REGISTERS(pc);
        step_through_table<table_way::plain>(m);
    after_table_step:
        // A handler that stops the run (a wait, a quit, a fault) records
        // the stop and returns to here, with the record up to date. The
        // library's budgeted loop and a single step return it; the
        // program's loop, which has no other way out and keeps its
        // registers better for it (2% fewer host instructions), leaves once
        // a run by unwinding to its boundary.
        if (m.stop != run_stop::none) [[unlikely]] {
            if (budgeted || single) return;
            leave_run(m);
        }
        // While watches are set, every instruction that may change one
        // comes through here (the decoder sends it, or its return replays).
        if (m.watching) [[unlikely]] stop_at_changed_watch(m, pc);
        LOAD_REGISTERS();
        if (single) return;
        CHECK_CACHE();
        if (m.breakpoints_enabled && !m.breaks_fast) goto slow_step;
        LOOKUP(pc);
    // Every instruction while breakpoints are on and one set needs the test
    // (and a single step with the profile). They are switched only inside
    // handlers and at start-up, so the test after each handler is all the
    // loop needs.
    slow_step:
        SPEND_STEP(pc);
        STOP_IF_SIGNALLED(pc);
        SAVE_REGISTERS(pc);
        step_through_table<table_way::slow>(m);
        goto after_table_step;
    // The profile (-P): every decoded instruction comes here first, to be
    // counted, and goes on by its own fetch; the table's way tells the
    // profile of what its handlers do. Only the profiled form decodes
    // entries with these cases.
    CASE(profiled_fetch_case)
        if constexpr (profiled) {
            cache.hits[n - cache.entries]++;
            m.profile->total++;
        }
        FETCH_KEPT;
    CASE(profiled_table_case)
        if constexpr (profiled) {
            SPEND_STEP(n->address);
            STOP_IF_SIGNALLED(n->address);
            pc = n->address;
            SAVE_REGISTERS(pc);
            step_through_table<table_way::profiled>(m);
            goto after_table_step;
        }
        goto table_way;
    // A call of a veneer routine (veneer.cpp), reached as the entry's
    // fetch: the call and the routine's effect without entering it, done
    // out of line on the record (as the table's way goes), where the native
    // form stands for it. Else, and in a single step, the entry's own fetch
    // (kept in profiled_fetch_id, which no veneer entry needs) runs the
    // call as ever. In the checking mode the call and the routine ran as
    // bytecode, a step at a time, and the loop goes on from the record.
    CASE(veneer_call_case)
        if constexpr (!profiled) {
            if (!single) {
                SAVE_REGISTERS(n->address);
                unsigned done = veneer_call(m, *n, step_limited || budgeted);
                if (done == veneer_done) {
                    e = n;
                    sp = m.stack_pointer;
                    NEXT;
                }
                if (done == veneer_checked) [[unlikely]] {
                    pc = m.pc;
                    goto after_table_step;
                }
            }
        }
        FETCH_KEPT;
    // The one instruction at pc. A case, not code of the start: with the
    // start going on only by a lookup or an entry, Clang keeps the whole
    // loop's registers as before (the same code at the start cost it 2-8%
    // more host instructions a Z-instruction).
    CASE(single_step_case)
        n = single_step_entry(m, pc, label_table);
        FETCH_NEXT;
    // A fault, or a division by zero: the instruction again, from its start,
    // through the table. sp gets back what the fetch popped.
    replay:
        sp += e->pops;
    replay_unpopped:
        if constexpr (count_instructions) m.executed_instructions--;
        pc = e->address;
        SAVE_REGISTERS(pc);
        step_through_table<table_way::plain>(m);
        goto after_table_step;
    // A write changed decoded code: the cache goes, e with it.
    code_changed: {
        uint32_t next_address = e->link_address[0];
        forget_decoded_code(m, label_table);
        GO_TO(next_address);
    }

    // --- Operand fetch by kinds ----------------------------------------------
    FETCH_ROW(0)
    FETCH_ROW(1)
    FETCH_ROW(2)
    FETCH_ROW(3)
    FETCH_ROW(4)
    NURLO_FUSED_CASES(FUSED_CASE)
    CASE(fetch8_case)
        BEGIN_ENTRY()
        if (sp < e->pops) goto replay_unpopped;
        OPERAND(e->kinds >> 14, 0, a);
        OPERAND((e->kinds >> 12) & 3, 1, b);
        OPERAND((e->kinds >> 10) & 3, 2, c);
        OPERAND((e->kinds >> 8) & 3, 3, d);
        OPERAND((e->kinds >> 6) & 3, 4, more_arguments[0]);
        OPERAND((e->kinds >> 4) & 3, 5, more_arguments[1]);
        OPERAND((e->kinds >> 2) & 3, 6, more_arguments[2]);
        OPERAND(e->kinds & 3, 7, more_arguments[3]);
        FETCH_BODY;

    // --- The bodies ----------------------------------------------------------
    // Comparisons and jumps.
    CASE(je_two_case)
        BRANCH(a == b);
    CASE(je_body)
        BRANCH(e->count >= 2 && (a == b || (e->count >= 3 && (a == c || (e->count >= 4 && a == d)))));
    CASE(jl_body)
        BRANCH(static_cast<int16_t>(a) < static_cast<int16_t>(b));
    CASE(jg_body)
        BRANCH(static_cast<int16_t>(a) > static_cast<int16_t>(b));
    CASE(jz_body)
        BRANCH(a == 0);
    CASE(test_body)
        BRANCH((a & b) == b);
    CASE(jump_direct_case)
        FOLLOW_LINK(1);
    CASE(jump_back_case)
        STOP_IF_SIGNALLED(e->link_address[1]);
        FOLLOW_LINK(1);
    CASE(jump_body) {
        uint32_t to = parked(e->link_address[0] + static_cast<uint32_t>(static_cast<int16_t>(a)) - 2);
        STOP_IF_SIGNALLED(to);
        GO_TO(to);
    }

    // Arithmetic and logic.
    STORE_BODIES(add, static_cast<uint16_t>(a + b))
    STORE_BODIES(sub, static_cast<uint16_t>(a - b))
    STORE_BODIES(mul, static_cast<uint16_t>(static_cast<uint32_t>(a) * b))
    ANY_STORE(div)
        if (b == 0) [[unlikely]] goto replay;  // the handler reports it
        STORE(static_cast<uint16_t>(static_cast<int16_t>(a) / static_cast<int16_t>(b)));
        NEXT;
    ANY_STORE(mod)
        if (b == 0) [[unlikely]] goto replay;
        STORE(static_cast<uint16_t>(static_cast<int16_t>(a) % static_cast<int16_t>(b)));
        NEXT;
    STORE_BODIES(or, a | b)
    STORE_BODIES(and, a & b)
    STORE_BODIES(not_value, static_cast<uint16_t>(~a))
    STORE_BODIES(log_shift, shifted_word(a, b, false))
    STORE_BODIES(art_shift, shifted_word(a, b, true))

    // Variables and the stack. The variable operand is a's low byte.
    CASE(inc_body)
        READ_VAR(a & 0xFF, value);
        WRITE_VAR(a & 0xFF, static_cast<uint16_t>(value + 1));
        NEXT;
    CASE(dec_body)
        READ_VAR(a & 0xFF, value);
        WRITE_VAR(a & 0xFF, static_cast<uint16_t>(value - 1));
        NEXT;
    CASE(inc_chk_body)
        READ_VAR(a & 0xFF, value);
        value = static_cast<uint16_t>(value + 1);
        WRITE_VAR(a & 0xFF, value);
        BRANCH(static_cast<int16_t>(value) > static_cast<int16_t>(b));
    CASE(dec_chk_body)
        READ_VAR(a & 0xFF, value);
        value = static_cast<uint16_t>(value - 1);
        WRITE_VAR(a & 0xFF, value);
        BRANCH(static_cast<int16_t>(value) < static_cast<int16_t>(b));
    // For variable 0 the top of the stack is copied, not removed.
    ANY_STORE(load)
        READ_VAR(a & 0xFF, value);
        WRITE_VAR(a & 0xFF, value);
        STORE(value);
        NEXT;
    // For variable 0 the top of the stack is replaced: popped, then pushed.
    CASE(store_body)
        if ((a & 0xFF) == 0) POP(value);
        WRITE_VAR(a & 0xFF, b);
        NEXT;
    CASE(push_body)
        PUSH(a);
        NEXT_HANDING_OVER;
    // pull 0 writes the popped word over the one below it: both must be there
    // before anything moves.
    CASE(pull_body)
        if (sp < ((a & 0xFF) == 0 ? 2 : 1)) [[unlikely]] goto replay;
        value = stack[--sp];
        if ((a & 0xFF) == 0) {
            stack[sp - 1] = value;
        } else {
            WRITE_VAR(a & 0xFF, value);
        }
        NEXT;

    // Memory.
    STORE_BODIES(loadw, read_memory_word(m, ARRAY_ADDRESS(2)))
    STORE_BODIES(loadb, read_memory_byte(m, ARRAY_ADDRESS(1)))
    CASE(storew_body)
        write_memory_word(m, ARRAY_ADDRESS(2), c);
        AFTER_WRITE;
    CASE(storeb_body)
        write_memory_byte(m, ARRAY_ADDRESS(1), static_cast<uint8_t>(c));
        AFTER_WRITE;

    // Calls: a packed address of 0 calls nothing, and a storing call stores 0.
    ANY_STORE(call_1s)
    ANY_STORE(call_2s)
    ANY_STORE(call_vs)
    ANY_STORE(call_vs2)
        if (a == 0) {
            STORE(0);
            NEXT;
        }
        CALL_BY_ADDRESS(1);  // the return reads the store byte before the resume address
    CASE(call_1n_body)
    CASE(call_2n_body)
    CASE(call_vn_body)
    CASE(call_vn2_body)
        if (a == 0) NEXT;
        CALL_BY_ADDRESS(0);
    CASE(direct_call_case)
        DIRECT_CALL(1);
    CASE(direct_call_discard_case)
        DIRECT_CALL(0);

    // Returns, with the value in a.
    CASE(rtrue_body)
        goto return_true;
    CASE(rfalse_body)
        goto return_false;
    // The return discards the top word with the rest of the routine's stack.
    CASE(ret_popped_body)
        if (sp <= 0) [[unlikely]] goto replay;
        a = stack[sp - 1];
        goto ret_case;
    CASE(ret_body)
        goto ret_case;
    // The word handed over is the top, already in a.
    CASE(ret_popped_handed_case)
        BEGIN_ENTRY()
        goto ret_case;
    CASE(check_arg_count_body)
        BRANCH(m.frames[m.frame_index].argument_count >= a);
    // Everything that could stop the return is tested before it changes the
    // machine. The caller's store byte is just before its resume address.
    ret_case: {
        int f = m.frame_index;
        if (f <= 0) [[unlikely]] goto replay;
        const call_frame& done = m.frames[f];
        const call_frame& caller = m.frames[f - 1];
        uint32_t resume = caller.resume_pc;
        uint8_t variable = done.store_flag ? read_memory_byte(m, resume - 1) : 0;
        if (done.store_flag && variable == 0 && done.stack_base >= stack_words) [[unlikely]] goto replay;
        // While watches are set, a result for a watched global is stored
        // by the table's way, which the watches' test follows.
        if (variable >= 16 && cache.watching && m.watched_globals[variable]) [[unlikely]] goto replay;
        sp = done.stack_base;
        m.frame_index = f - 1;
        frame = stack + caller.stack_base;
        if constexpr (profiled) profile_returned(m);
#if !defined(__clang__)
        // A result pushed is handed over. (Under Clang the whole loop's
        // registers cost more than the hand-over saves.)
        if (done.store_flag && variable == 0) {
            stack[sp++] = a;  // the room was tested above
            e = cache.caller[f - 1];
            if (e->link_address[0] == resume && !single) [[likely]] NEXT_HANDING_OVER;
            GO_TO(parked(resume));
        }
#endif
        if (done.store_flag) WRITE_VAR(variable, a);
        e = cache.caller[f - 1];
        if (e->link_address[0] == resume && !single) [[likely]] FOLLOW_LINK(0);
        GO_TO(parked(resume));
    }

    // Objects.
    CASE(jin_body)
        BRANCH(object_parent(m, a) == b);
    CASE(test_attr_body)
        BRANCH(object_has_attribute(m, a, b));
    STORE_BODIES(get_parent, object_parent(m, a))
    ANY_STORE(get_sibling)
        value = object_sibling(m, a);
        STORE(value);
        BRANCH(value != 0);
    ANY_STORE(get_child)
        value = object_child(m, a);
        STORE(value);
        BRANCH(value != 0);
    STORE_BODIES(get_prop, property_value(m, a, b))
    STORE_BODIES(get_prop_addr, static_cast<uint16_t>(find_property(m, a, static_cast<uint8_t>(b)).address))
    STORE_BODIES(get_next_prop, next_property(m, a, b))
    STORE_BODIES(get_prop_len, property_length_at(m, a))
    CASE(put_prop_body)
        put_property(m, a, b, c);
        AFTER_WRITE;
    CASE(set_attr_body)
        set_attribute(m, a, b, true);
        AFTER_WRITE;
    CASE(clear_attr_body)
        set_attribute(m, a, b, false);
        AFTER_WRITE;
    CASE(insert_obj_body)
        move_object(m, a, b);
        AFTER_WRITE;
    CASE(remove_obj_body)
        move_object(m, a, 0);
        AFTER_WRITE;

#ifndef NURLO_THREADED
    }
#endif
}

// The program's loop, the library's, which spends a budget of steps, and
// the profiled one.
template void run_loop<loop_form::plain>(machine_state& m, bool single);
template void run_loop<loop_form::budgeted>(machine_state& m, bool single);
template void run_loop<loop_form::profiled>(machine_state& m, bool single);

}  // namespace nurlo::core
