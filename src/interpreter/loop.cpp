// The handler table and the main loop.
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "console/console.h"
#include "debug/debugging.h"
#include "interpreter/decoding.h"
#include "interpreter/instruction_list.h"
#include "interpreter/interpreter.h"
#include "objects/objects.h"
#include "persist/persist.h"
#include "random/random.h"
#include "text/text.h"
#include "vm/vm.h"

// The record and the cache in one mapping of zero pages straight from the
// system: calloc may hand back reused memory that it must clear, which
// would touch every page of a machine that uses few of them.
constexpr size_t machine_bytes = (sizeof(machine_state) + 63) & ~size_t{63};
constexpr size_t mapping_bytes = machine_bytes + sizeof(decoded_code);

machine_state* make_machine() {
    void* mapping = mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    auto* m = static_cast<machine_state*>(mapping);
    m->decoded = reinterpret_cast<decoded_code*>(static_cast<char*>(mapping) + machine_bytes);
    set_initial_fields(*m);
    return m;
}

void destroy_machine(machine_state* m) {
    if (!m) return;
    close_console(*m);
    for (FILE* file : {m->transcript_file, m->input_log_file, m->command_log_file, m->aux_file}) {
        if (file) std::fclose(file);
    }
    free_story(m->owned_story);
    munmap(m, mapping_bytes);
}

void build_handler_table(machine_state& m) {
    for (auto& handler : m.handlers) handler = op_invalid;
    unsigned bit = version_bit(m.version);
#define INSTALL(code, name, handler, versions) \
    if ((versions) & bit) m.handlers[code] = handler;
    NURLO_INSTRUCTIONS(INSTALL)
#undef INSTALL
}

void op_invalid(machine_state& m) {
    fatal(m, "\n*** Invalid instruction: %02X (near %06X)\n", m.dispatch_code, static_cast<unsigned>(m.pc));
}

void op_quit(machine_state& m) {
    flush_line(m);
    end_process(m, 0);
}

// The breakpoint test: runs after the opcode and type bytes, before any
// operand is fetched, so a stopped instruction has consumed nothing.
static bool breakpoint_stops(machine_state& m, uint32_t start, uint32_t pc) {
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

// One instruction at machine.pc, decoded into the record and run through
// the handler table: the way of every instruction that has no case of its
// own in run() below, and of all of them while breakpoints are on.
static void step_through_table(machine_state& m, bool breakpoints) {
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
    if (breakpoints && stopped_at_breakpoint(m, start, pc)) return;

    for (int i = 0; i < 8; i++) operand[i] = 0;
    pc = fetch_operands(m, h.type_word, pc);

    m.pc = pc;
    m.usage_table[dispatch] |= decode.usage_mark[count];
    m.state_altered = false;
    if (count_instructions) m.executed_instructions++;
    m.handlers[dispatch](m);
}

#include "interpreter/run.h"

void execute_instruction(machine_state& m) { run<true>(m); }

void run_steps(machine_state& m, uint64_t steps) {
    if (steps == 0) return;
    m.steps_left = steps;
    run<false>(m);
}

void interpreter_loop(machine_state& m) {
    m.steps_left = UINT64_MAX;
    run<false>(m);
    std::abort();  // run<false> returns only through the end of the process
}
