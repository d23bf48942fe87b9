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

const char* instruction_name(int code) {
    unsigned bit = version_bit(machine.version);
#define NAME(c, name, handler, versions) \
    if ((c) == code && ((versions) & bit)) return name;
    NURLO_INSTRUCTIONS(NAME)
#undef NAME
    return "";
}

void op_invalid() {
    fatal("\n*** Invalid instruction: %02X (near %06X)\n", machine.dispatch_code, static_cast<unsigned>(machine.pc));
}

// Number of operands before the first omitted type.
static int count_operands(unsigned type_word) {
    int count = 0;
    while (count < 8 && ((type_word >> (14 - 2 * count)) & 3) != 3) count++;
    return count;
}

// The breakpoint test: runs after the opcode and type bytes, before any
// operand is fetched, so a stopped instruction has consumed nothing.
static bool breakpoint_stops(uint32_t start) {
    machine_state& m = machine;
    if (m.continue_address == start || m.continue_address == m.pc) {
        m.continue_address = 0;
        return false;
    }
    if (m.opcode_breakpoints[m.dispatch_code]) return true;
    for (uint32_t address : m.address_breakpoints) {
        if (address == start) return true;
    }
    return false;
}

void execute_instruction() {
    machine_state& m = machine;
    // Past story memory every byte reads 0; parking pc at the guard keeps
    // the unchecked fetches below inside the array.
    if (m.pc >= memory_size) m.pc = memory_size;
    uint32_t start = m.pc;
    m.instruction_start = start;
    uint8_t first = fetch_code_byte();
    m.usage_table[first] |= 1;

    unsigned type_word;
    if (first < 0x80) {
        m.dispatch_code = 0xC0 + (first & 0x1F);
        type_word = ((first & 0x40) ? 0x8000u : 0x4000u) | ((first & 0x20) ? 0x2000u : 0x1000u) | 0x0FFFu;
        m.operand_count = 2;
    } else if (first < 0xC0 && first != 0xBE) {
        type_word = ((first << 10) & 0xC000u) | 0x3FFFu;
        if (first <= 0xAF) {
            m.dispatch_code = first & 0x8F;
            m.operand_count = 1;
        } else {
            m.dispatch_code = first;
            m.operand_count = 0;
        }
    } else {
        m.dispatch_code = first == 0xBE ? fetch_code_byte() : first;
        type_word = static_cast<unsigned>(fetch_code_byte()) << 8;
        type_word |= (m.dispatch_code == 0xEC || m.dispatch_code == 0xFA) ? fetch_code_byte() : 0xFFu;
        m.operand_count = count_operands(type_word);
    }

    if (m.breakpoints_enabled && breakpoint_stops(start)) {
        m.pc = start;
        debugger_console();
        return;
    }

    // All eight types are fetched: a type after an omitted one still
    // moves pc, though it is not counted.
    for (int i = 0; i < 8; i++) {
        switch ((type_word >> (14 - 2 * i)) & 3) {
        case 0: m.operands[i] = fetch_code_word(); break;
        case 1: m.operands[i] = fetch_code_byte(); break;
        case 2: m.operands[i] = read_variable(fetch_code_byte()); break;
        default: m.operands[i] = 0; break;
        }
    }

    m.usage_table[m.dispatch_code] |= m.operand_count ? 4 : 2;
    m.state_altered = false;
    m.handlers[m.dispatch_code]();
}

void interpreter_loop() {
    for (;;) execute_instruction();
}
