// Instruction decoding and the main loop.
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
#include <cstddef>
#include <cstdlib>

#include "console/console.h"
#include "debug/debugging.h"
#include "interpreter/instruction_list.h"
#include "interpreter/interpreter.h"
#include "objects/objects.h"
#include "persist/persist.h"
#include "random/random.h"
#include "text/text.h"
#include "vm/vm.h"

void build_handler_table() {
    for (auto& handler : machine.handlers) handler = op_invalid;
    unsigned bit = version_bit(machine.version);
#define INSTALL(code, name, handler, versions) \
    if ((versions) & bit) machine.handlers[code] = handler;
    NURLO_INSTRUCTIONS(INSTALL)
#undef INSTALL
}

void op_invalid() {
    fatal("\n*** Invalid instruction: %02X (near %06X)\n", machine.dispatch_code, static_cast<unsigned>(machine.pc));
}

void op_quit() {
    flush_line();
    end_process(0);
}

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
    uint8_t usage_mark[9];              // by operand count
    uint8_t variable_mark[256];         // of a variable form's type byte
};

static constexpr decode_table make_decode_table() {
    decode_table t{};
    for (unsigned b = 0; b < 256; b++) {
        if (b < 0x80) {
            t.kind[b] = static_cast<uint8_t>(long_small_small + ((b >> 5) & 3));
            t.dispatch_code[b] = static_cast<uint8_t>(0xC0 + (b & 0x1F));
            t.operand_count[b] = 2;
        } else if (b < 0xC0 && b != 0xBE) {
            t.kind[b] = static_cast<uint8_t>(short_large + ((b >> 4) & 3));
            t.dispatch_code[b] = static_cast<uint8_t>(b <= 0xAF ? b & 0x8F : b);
            t.operand_count[b] = b <= 0xAF ? 1 : 0;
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
    // The first byte and the code of the variable form are one entry.
    for (unsigned b = 0; b < 256; b++) {
        t.variable_mark[b] = static_cast<uint8_t>(1 | t.usage_mark[t.types_before_omitted[b]]);
    }
    return t;
}

static constexpr decode_table decode = make_decode_table();

// The breakpoint test: runs after the opcode and type bytes, before any
// operand is fetched, so a stopped instruction has consumed nothing.
static bool breakpoint_stops(uint32_t start, uint32_t pc) {
    machine_state& m = machine;
    if (m.continue_address == start || m.continue_address == pc) {
        m.continue_address = 0;
        return false;
    }
    if (m.opcode_breakpoints[m.dispatch_code]) return true;
    for (uint32_t address : m.address_breakpoints) {
        if (address == start) return true;
    }
    return false;
}

// The variable named at pc - 1 as an operand. pc is stored before the
// stack is popped: an empty stack stops the story with pc in the message.
static inline uint16_t variable_operand(uint8_t variable, uint32_t pc) {
    if (variable == 0) machine.pc = pc;
    return read_variable(variable);
}

static inline uint16_t word_at(uint32_t pc) {
    return big_endian_word(machine.story_memory + pc);
}

// Fetches the operands that type_word names (operand 1 in the top two
// bits), from pc on, and returns pc after them. All eight types count: a
// type after an omitted one still fetches its operand and moves pc,
// though it is not counted, so the fetch goes on while any is not omitted.
static inline uint32_t fetch_variable_operands(unsigned type_word, uint32_t pc) {
    const uint8_t* code = machine.story_memory;
    uint16_t* operand = machine.operands;
    // Each step shifts an omitted type in at the bottom: all ones is the end.
    for (uint32_t types = (type_word << 16) | 0xFFFF; types != 0xFFFFFFFF; types = (types << 2) | 3, operand++) {
        switch (types >> 30) {
            case 0:
                *operand = word_at(pc);
                pc += 2;
                break;
            case 1:
                *operand = code[pc++];
                break;
            case 2:
                pc++;
                *operand = variable_operand(code[pc - 1], pc);
                break;
        }
    }
    return pc;
}

// Stops at a breakpoint, if one is set here; the next fetch then starts
// again at this instruction (or where the debugger moved pc).
static bool stopped_at_breakpoint(uint32_t start, uint32_t pc) {
    if (!breakpoint_stops(start, pc)) return false;
    machine.pc = start;
    debugger_console();
    return true;
}

// One instruction at machine.pc, decoded into the record and run through
// the handler table: the way of every instruction that has no case of its
// own in run() below, and of all of them while breakpoints are on.
static void step_through_table(bool breakpoints) {
    machine_state& m = machine;
    const uint8_t* code = m.story_memory;
    uint16_t* operand = m.operands;
    // Past story memory every byte reads 0; parking pc at the guard
    // keeps the unchecked fetches below inside the array.
    uint32_t start = m.pc;
    if (start >= memory_size) [[unlikely]] start = memory_size;
    uint8_t first = code[start];
    m.usage_table[first] |= 1;

    uint32_t pc = start + 1;
    unsigned kind = decode.kind[first];
    unsigned dispatch = decode.dispatch_code[first];
    unsigned count = decode.operand_count[first];
    unsigned type_word = 0;
    if (kind == variable_form) {
        uint8_t types = code[pc++];
        type_word = (types << 8) | 0xFF;
        count = decode.types_before_omitted[types];
    } else if (kind > variable_form) {
        if (kind == extended_form) dispatch = code[pc++];
        uint8_t types = code[pc++];
        uint8_t more = (dispatch == 0xEC || dispatch == 0xFA) ? code[pc++] : 0xFF;
        type_word = (types << 8) | more;
        count = decode.types_before_omitted[types];
        if (count == 4) count += decode.types_before_omitted[more];
    }
    m.dispatch_code = static_cast<int>(dispatch);
    m.operand_count = static_cast<int>(count);
    if (breakpoints && stopped_at_breakpoint(start, pc)) return;

    for (int i = 0; i < 8; i++) operand[i] = 0;
    switch (kind) {
        case long_small_small:
            operand[0] = code[pc];
            operand[1] = code[pc + 1];
            pc += 2;
            break;
        case long_small_variable:
            operand[0] = code[pc];
            operand[1] = variable_operand(code[pc + 1], pc + 2);
            pc += 2;
            break;
        case long_variable_small:
            operand[0] = variable_operand(code[pc], pc + 1);
            operand[1] = code[pc + 1];
            pc += 2;
            break;
        case long_variable_variable:
            operand[0] = variable_operand(code[pc], pc + 1);
            operand[1] = variable_operand(code[pc + 1], pc + 2);
            pc += 2;
            break;
        case short_large:
            operand[0] = word_at(pc);
            pc += 2;
            break;
        case short_small:
            operand[0] = code[pc++];
            break;
        case short_variable:
            operand[0] = variable_operand(code[pc], pc + 1);
            pc++;
            break;
        case short_none:
            break;
        default:
            pc = fetch_variable_operands(type_word, pc);
            break;
    }

    m.pc = pc;
    m.usage_table[dispatch] |= decode.usage_mark[count];
    m.state_altered = false;
    if (count_instructions) m.executed_instructions++;
    m.handlers[dispatch]();
}

#include "interpreter/run.h"

void execute_instruction() { run<true>(); }

void interpreter_loop() {
    run<false>();
    std::abort();  // run<false> returns only through the end of the process
}
