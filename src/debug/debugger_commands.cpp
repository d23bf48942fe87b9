// The debugger's commands. Each reads its argument from the text after the
// command letter and writes its answer to standard output.
//
// Nothing here trusts an address, variable number or stack depth typed by
// the user: memory goes through the checked accessors, and commands that
// would pop an empty stack, push onto a full one or leave the outermost
// routine say so and change nothing.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "debug/debugging.h"
#include "persist/persist.h"
#include "random/random.h"
#include "text/text.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// Standard conversion: leading blanks and a sign accepted, stops at the
// first character that is not part of the number, no number reads as 0.
long hex_number(const char* text) { return std::strtol(text, nullptr, 16); }
long auto_number(const char* text) { return std::strtol(text, nullptr, 0); }

uint32_t hex_address(const char* text) { return static_cast<uint32_t>(hex_number(text)); }

void print_dump_line_start(machine_state& m, uint32_t address) { std::fprintf(m.out, "\n%08X ", static_cast<unsigned>(address)); }

// Eight lines of sixteen bytes from the multiple of 16 at or below the
// address. Bytes past story memory read as 0, like every checked read.
uint32_t dump_start(const char* argument) { return (hex_address(argument) & 0x7FFFFFFFu) & ~15u; }

bool stack_empty(machine_state& m) { return m.stack_pointer <= 0; }
bool stack_full(machine_state& m) { return m.stack_pointer >= stack_words; }

}  // namespace

void debug_dump_text(machine_state& m, const char* argument) {
    uint32_t address = dump_start(argument);
    std::fputs("........ 0123456789ABCDEF", m.out);
    for (int line = 0; line < 8; line++) {
        print_dump_line_start(m, address);
        for (int i = 0; i < 16; i++, address++) {
            uint8_t b = read_memory_byte(m, address);
            std::fputc(b >= 32 && b <= 126 ? b : '.', m.out);
        }
    }
    std::fputc('\n', m.out);
}

void debug_dump_hex(machine_state& m, const char* argument) {
    uint32_t address = dump_start(argument);
    std::fputs("........  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F", m.out);
    for (int line = 0; line < 8; line++) {
        print_dump_line_start(m, address);
        for (int i = 0; i < 16; i++, address++) std::fprintf(m.out, "%02X ", read_memory_byte(m, address));
    }
    std::fputc('\n', m.out);
}

// An address of 0 is reported as set but leaves the slot free: 0 marks a
// free slot.
int set_address_breakpoint(machine_state& m, uint32_t address) {
    uint32_t* breakpoints = debugger_of(m).address_breakpoints;
    for (int slot = 0; slot < 16; slot++) {
        if (breakpoints[slot] == 0) {
            breakpoints[slot] = address;
            return slot;
        }
    }
    std::fputs("Cannot install any more breakpoints.\n", m.out);
    return -1;
}

void debug_set_breakpoint(machine_state& m, const char* argument) {
    uint32_t address = hex_address(argument);
    int slot = set_address_breakpoint(m, address);
    if (slot >= 0) std::fprintf(m.out, "Breakpoint [%d] set at $%08X.\n", slot, static_cast<unsigned>(address));
}

void debug_delete_breakpoint(machine_state& m, const char* argument) {
    int slot = static_cast<int>(static_cast<unsigned long>(auto_number(argument)) & 15);
    debugger_of(m).address_breakpoints[slot] = 0;
    std::fprintf(m.out, "Breakpoint [%d] cleared.\n", slot);
}

// The text runs to the end of the line, less trailing blanks, control
// codes and bytes from 128 on; a space right after the letter belongs to it.
void debug_encode(machine_state& m, const char* argument) {
    int length = 0;
    while (argument[length] != 0) length++;
    while (length > 0) {
        unsigned char c = static_cast<unsigned char>(argument[length - 1]);
        if (c > 32 && c < 128) break;
        length--;
    }
    uint64_t encoded = encode_word(m, reinterpret_cast<const uint8_t*>(argument), length);
    std::fprintf(m.out, "Encoded: $%016" PRIX64 ".\n", encoded);
}

void debug_fetch(machine_state& m, const char* argument) {
    int variable = static_cast<int>(static_cast<unsigned long>(auto_number(argument)) & 0xFF);
    if (variable == 0 && stack_empty(m)) {
        std::fputs("Stack is empty.\n", m.out);
        return;
    }
    std::fprintf(m.out, "Fetched: $%04X.\n", read_variable(m, variable));
}

// Codes above 0xFF name the code of their low 8 bits.
void debug_opcode_breakpoint(machine_state& m, const char* argument, bool set) {
    unsigned code = static_cast<unsigned>(hex_number(argument)) & 0xFF;
    debugger_of(m).opcode_breakpoints[code] = set;
    std::fprintf(m.out, set ? "Breakpoint set for opcode $%02X.\n" : "Breakpoint clear for opcode $%02X.\n", code);
}

// Without an address pc stays, but the input that was interrupted still
// delivers nothing.
void debug_jump(machine_state& m, const char* argument) {
    if (argument[0] != '\n' && argument[0] != 0) m.pc = hex_address(argument);
    m.state_altered = true;
    std::fprintf(m.out, "Program counter set to $%08X.\n", static_cast<unsigned>(m.pc));
}

void debug_list_breakpoints(machine_state& m) {
    const debugger_state& d = debugger_of(m);
    for (int slot = 0; slot < 16; slot++) {
        uint32_t address = d.address_breakpoints[slot];
        if (address != 0) std::fprintf(m.out, "[%d] $%08X\n", slot, static_cast<unsigned>(address));
    }
    for (int code = 0; code < 256; code++) {
        if (d.opcode_breakpoints[code]) std::fprintf(m.out, ".$%02X", code);
    }
    std::fputs(".\n", m.out);
}

void debug_system_data(machine_state& m) {
    std::fprintf(m.out, "Version: %d\nGlobals: $%08X\nObjects: $%08X\nDictionary: $%08X\n", m.story_memory[0],
                static_cast<unsigned>(m.globals_address), static_cast<unsigned>(m.objects_address),
                static_cast<unsigned>(m.dictionary_address));
    std::fprintf(m.out, "Restart: $%08X\nSynonym: $%08X\nAlphabet: $%08X\nRAM size: $%08X\n",
                static_cast<unsigned>(m.initial_pc), static_cast<unsigned>(m.abbreviations_address),
                static_cast<unsigned>(m.alphabet_address), static_cast<unsigned>(m.ram_size));
    char flags[9] = {
        m.checksum_verified ? 'v' : '-',
        m.undo_enabled ? 'u' : '-',
        !m.clock_seeded ? 'p' : '-',
        m.screen_enabled ? 't' : '-',
        m.current_window != 0 ? 'w' : '-',
        m.buffering_enabled ? 'b' : '-',
        m.command_logging ? 'l' : '-',
        m.input_replay ? 'f' : '-',
        0,
    };
    std::fprintf(m.out, "Flags: %s\n", flags);
}

// Stream 3 takes its table from the second operand of the last
// instruction decoded (at a breakpoint, the stopped one is not yet).
// Numbers that name no stream change nothing.
void debug_output_stream(machine_state& m, const char* argument) {
    long number = auto_number(argument);
    unsigned long magnitude = number < 0 ? 0ul - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    if (magnitude >= 1 && magnitude <= 4) select_output_stream(m, static_cast<int16_t>(number), m.operands[1]);
    std::fprintf(m.out, "Output stream %lu %sabled.\n", magnitude, number < 0 ? "dis" : "en");
}

void debug_push(machine_state& m, const char* argument) {
    if (stack_full(m)) {
        std::fputs("Stack is full.\n", m.out);
        return;
    }
    push_value(m, static_cast<uint16_t>(auto_number(argument)));
    std::fprintf(m.out, "Stack pointer is now %u.\n", static_cast<unsigned>(m.stack_pointer));
}

// "r" alone, or followed by a blank, "!" or a byte from 128 on, shows the
// generator; a number draws (positive) or reseeds (zero or negative).
void debug_random(machine_state& m, const char* argument) {
    unsigned char next = static_cast<unsigned char>(argument[0]);
    if (next <= 33 || next >= 128) {
        std::fprintf(m.out, "I=%d J=%d MAX=%d VALUE=%d", m.arcfour_i, m.arcfour_j, m.predictable_range, m.predictable_counter);
        for (int i = 0; i < 256; i++) {
            if (i % 32 == 0) std::fputc('\n', m.out);
            std::fprintf(m.out, "%02X", m.arcfour_state[i]);
        }
        std::fputc('\n', m.out);
        return;
    }
    long number = auto_number(argument);
    if (number > 0) {
        // The generator's range is a signed 16-bit number: larger ones draw
        // from the widest range it has.
        int range = number > 32767 ? 32767 : static_cast<int>(number);
        std::fprintf(m.out, "%d\n", random_draw(m, range));
    } else {
        random_seed(m, static_cast<uint16_t>(0ul - static_cast<unsigned long>(number)));
        std::fputs("Randomized.\n", m.out);
    }
}

// Variable 0 takes the word and pushes it straight back.
void debug_store(machine_state& m, const char* argument) {
    int variable = static_cast<int>(static_cast<unsigned long>(auto_number(argument)) & 0xFF);
    if (stack_empty(m)) {
        std::fputs("Stack is empty.\n", m.out);
        return;
    }
    uint16_t value = pop_value(m);
    write_variable(m, variable, value);
    std::fprintf(m.out, "Stored: $%04X.\n", value);
}

void debug_frame_trace(machine_state& m) {
    int top = m.stack_pointer < stack_words ? m.stack_pointer : stack_words;
    int index = 0;
    // Each calling frame's line follows the words below its own stack_base,
    // so the words of the current routine join those of its caller.
    for (int j = 0; j < m.frame_index && j < frame_limit; j++) {
        int end = m.frames[j].stack_base;
        if (end > top) end = top;
        for (; index < end; index++) std::fprintf(m.out, "$%04X.", m.value_stack[index]);
        const call_frame& frame = m.frames[j];
        std::fprintf(m.out, "\n[Frame %d: Arguments: %d. Return: $%08X.%s]\n", j, frame.argument_count,
                    static_cast<unsigned>(frame.resume_pc), frame.store_flag ? " Stored." : "");
    }
    for (; index < top; index++) std::fprintf(m.out, "$%04X.", m.value_stack[index]);
    std::fputc('\n', m.out);
}

// The restored pc is at save_undo's store byte: the claimed result goes
// to that variable, as a restore_undo's would.
void debug_undo(machine_state& m, const char* argument) {
    uint16_t value = static_cast<uint16_t>(auto_number(argument));
    if (!apply_undo_image(m)) {
        std::fputs("Nothing to undo.\n", m.out);
        return;
    }
    uint8_t variable = read_memory_byte(m, m.pc);
    m.pc++;
    if (variable != 0 || !stack_full(m)) write_variable(m, variable, value);
    m.state_altered = true;
    std::fputs("Undone.\n", m.out);
}

// Pairs of digits become bytes from the address on; the first pair that
// is not two digits (the line end, the odd last digit) asks for the next
// line at the address reached. A line that starts with "/" or below, or
// the end of input, goes back to the prompt.
void debug_write_memory(machine_state& m, const char* argument) {
    uint32_t address = hex_address(argument);
    for (;;) {
        char prompt[16];
        std::snprintf(prompt, sizeof prompt, "%08X: ", static_cast<unsigned>(address));
        if (!read_debugger_line(m, prompt)) return;
        const unsigned char* line = reinterpret_cast<const unsigned char*>(m.debugger->line);
        if (line[0] <= '/' || line[0] >= 128) return;
        auto digit = [](unsigned char c) { return c >= 48 && c <= 127; };
        auto nibble = [](unsigned char c) { return (c & 0x0F) + ((c & 0x40) ? 9 : 0); };
        for (int i = 0; i + 1 < static_cast<int>(sizeof debugger_state::line); i += 2) {
            if (!digit(line[i]) || !digit(line[i + 1])) break;
            write_memory_byte(m, address, static_cast<uint8_t>(nibble(line[i]) * 16 + nibble(line[i + 1])));
            address++;
        }
    }
}

void debug_exit_routine(machine_state& m, const char* argument) {
    if (m.frame_index <= 0) {
        std::fputs("No routine to exit.\n", m.out);
        return;
    }
    return_from_routine(m, static_cast<uint16_t>(auto_number(argument)));
    m.state_altered = true;
    std::fprintf(m.out, "Program counter is now $%08X.\n", static_cast<unsigned>(m.pc));
}

void debug_restart(machine_state& m) {
    restart_story(m);
    m.state_altered = true;
    std::fputs("Restarted.\n", m.out);
}

}  // namespace nurlo::core
