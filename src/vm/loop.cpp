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
#include "console/console.h"
#include "debug/debugging.h"
#include "objects/objects.h"
#include "persist/persist.h"
#include "random/random.h"
#include "text/text.h"
#include "vm/instruction_list.h"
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

// What the first byte alone tells: the form, and for the long and short
// forms also the dispatch code and the number of operands.
enum : uint8_t { long_form, short_form, variable_form, extended_form };

struct decode_table {
    uint8_t form[256];
    uint8_t dispatch_code[256];
    uint8_t operand_count[256];
    uint8_t types_before_omitted[256];  // of a type byte: 0-4
    uint8_t usage_mark[9];              // by operand count
};

static constexpr decode_table make_decode_table() {
    decode_table t{};
    for (unsigned b = 0; b < 256; b++) {
        if (b < 0x80) {
            t.form[b] = long_form;
            t.dispatch_code[b] = static_cast<uint8_t>(0xC0 + (b & 0x1F));
            t.operand_count[b] = 2;
        } else if (b < 0xC0 && b != 0xBE) {
            t.form[b] = short_form;
            t.dispatch_code[b] = static_cast<uint8_t>(b <= 0xAF ? b & 0x8F : b);
            t.operand_count[b] = b <= 0xAF ? 1 : 0;
        } else {
            t.form[b] = b == 0xBE ? extended_form : variable_form;
            t.dispatch_code[b] = static_cast<uint8_t>(b);
        }
        uint8_t n = 0;
        while (n < 4 && ((b >> (6 - 2 * n)) & 3) != 3) n++;
        t.types_before_omitted[b] = n;
    }
    for (int n = 0; n <= 8; n++) t.usage_mark[n] = n ? 4 : 2;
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

// One operand of type 0 (large constant), 1 (small) or 2 (variable) at pc.
// pc is stored before the stack is popped: an empty stack stops the story
// with pc in the message.
static inline uint16_t fetch_operand(unsigned type, uint32_t& pc) {
    const uint8_t* code = machine.story_memory;
    if (type == 1) return code[pc++];
    if (type == 2) {
        uint8_t variable = code[pc++];
        if (variable == 0) machine.pc = pc;
        return read_variable(variable);
    }
    pc += 2;
    return static_cast<uint16_t>((code[pc - 2] << 8) | code[pc - 1]);
}

// Fetches the operands that type_word names (operand 1 in the top two
// bits), from pc on, and leaves pc after them. All eight types count: a
// type after an omitted one still fetches its operand and moves pc,
// though it is not counted, so the fetch goes on while any is not omitted.
static inline void fetch_variable_operands(unsigned type_word, uint32_t pc) {
    uint16_t* operand = machine.operands;
    for (int i = 0; i < 8; i++) operand[i] = 0;
    // Each step shifts an omitted type in at the bottom: all ones is the end.
    for (uint32_t types = (type_word << 16) | 0xFFFF; types != 0xFFFFFFFF; types = (types << 2) | 3, operand++) {
        unsigned type = types >> 30;
        if (type != 3) *operand = fetch_operand(type, pc);
    }
    machine.pc = pc;
}

// The long form: two operands, each small or a variable, as bits 6 and 5
// say. The short form: one operand of the type in bits 5-4, or none.
static inline void fetch_fixed_operands(uint8_t first, unsigned form, uint32_t pc) {
    uint16_t* operand = machine.operands;
    for (int i = 0; i < 8; i++) operand[i] = 0;
    if (form == long_form) {
        operand[0] = fetch_operand((first & 0x40) ? 2 : 1, pc);
        operand[1] = fetch_operand((first & 0x20) ? 2 : 1, pc);
    } else if (((first >> 4) & 3) != 3) {
        operand[0] = fetch_operand((first >> 4) & 3, pc);
    }
    machine.pc = pc;
}

void execute_instruction() {
    machine_state& m = machine;
    const uint8_t* code = m.story_memory;
    // Past story memory every byte reads 0; parking pc at the guard keeps
    // the unchecked fetches below inside the array.
    uint32_t start = m.pc;
    if (start >= memory_size) [[unlikely]] start = memory_size;
    uint32_t pc = start;
    uint8_t first = code[pc++];
    m.usage_table[first] |= 1;

    unsigned form = decode.form[first];
    unsigned dispatch = decode.dispatch_code[first];
    unsigned count = decode.operand_count[first];
    unsigned type_word = 0xFFFF;
    if (form >= variable_form) {
        if (form == extended_form) dispatch = code[pc++];
        uint8_t types = code[pc++];
        uint8_t more = (dispatch == 0xEC || dispatch == 0xFA) ? code[pc++] : 0xFF;
        type_word = (types << 8) | more;
        count = decode.types_before_omitted[types];
        if (count == 4) count += decode.types_before_omitted[more];
    }
    m.dispatch_code = static_cast<int>(dispatch);
    m.operand_count = static_cast<int>(count);

    if (m.breakpoints_enabled && breakpoint_stops(start, pc)) {
        m.pc = start;
        debugger_console();
        return;
    }

    if (form >= variable_form) {
        fetch_variable_operands(type_word, pc);
    } else {
        fetch_fixed_operands(first, form, pc);
    }
    m.usage_table[dispatch] |= decode.usage_mark[count];
    m.state_altered = false;
    if (count_instructions) m.executed_instructions++;
    m.handlers[dispatch]();
}

void interpreter_loop() {
    for (;;) execute_instruction();
}
