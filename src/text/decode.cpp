// Z-string decoding and the four print instructions.
//
// A string is a run of big-endian words; each word holds an end bit and
// three 5-bit Z-characters:
//
//   bit 15   14..10   9..5   4..0
//   [end]    [ z1 ]   [z2]   [z3]
//
// Characters are decoded and handed to output_char one at a time; there is
// no intermediate buffer.
#include "text/text.h"

#include "console/console.h"
#include "vm/vm.h"

const char alphabet_table_version1[79] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    " 0123456789.,!?_#'\"/\\<-:()";
const char alphabet_table_default[79] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    " ^0123456789.,!?_#'\"/\\-:()";

// Abbreviation strings may themselves use abbreviations; past this depth
// further abbreviation codes print nothing, so a table that refers to
// itself cannot recurse without end.
constexpr int abbreviation_depth_limit = 3;

// The depth limit alone still lets a string of many abbreviation codes,
// each naming a string of many codes, multiply its work by its length at
// every level. All the abbreviation strings of one printed string may read
// this many words together; once they are spent, further abbreviation
// codes print nothing. Real abbreviations are a few words each.
constexpr uint32_t abbreviation_word_budget = 65536;

static uint32_t decode_string(machine_state& m, uint32_t address, uint32_t& budget);

// decoder_state values beyond the three alphabets.
constexpr int state_escape_high = 3;
constexpr int state_escape_low = 4;
constexpr int state_abbreviation = 5;  // 5, 6, 7: banks 0, 1, 2

static void print_abbreviation(machine_state& m, int bank, int z, uint32_t& budget) {
    uint32_t entry = m.abbreviations_address + 64u * static_cast<uint32_t>(bank) + 2u * static_cast<uint32_t>(z);
    uint16_t word_address = read_memory_word(m, entry);
    int saved_base = m.base_alphabet;
    if (m.decoder_depth < abbreviation_depth_limit && budget > 0) {
        m.decoder_depth++;
        // Abbreviation strings are word addresses in every version, the
        // scaled ones included.
        decode_string(m, 2u * word_address, budget);
        m.decoder_depth--;
    }
    m.base_alphabet = saved_base;
    m.decoder_state = saved_base;
}

// Entry index (0-77, rows A0, A1, A2) of the alphabet in force: the
// story's own when it has one.
uint8_t alphabet_entry(machine_state& m, int index) {
    if (m.alphabet_address != 0) return read_memory_byte(m, m.alphabet_address + static_cast<uint32_t>(index));
    const char* table = m.version == 1 ? alphabet_table_version1 : alphabet_table_default;
    return static_cast<uint8_t>(table[index]);
}

// Z-characters 2-5. Versions 3 and later, 9 and 10 included, use 2 and 3
// for abbreviations and 4 and 5 as shifts that lock when repeated: the
// scaled versions are enlarged forms of the later ones, their word encoder
// writes 4 and 5 as one-character shifts, their Z-character 1 already
// starts an abbreviation, and strings from the tools that write version 8
// then print the same. Versions 1 and 2 shift relative to the current
// alphabet: 2 and 3 for one character, 4 and 5 as locks.
static void decode_shift(machine_state& m, int z, int a) {
    if (m.version >= 3) {
        if (z <= 3) {
            m.decoder_state = state_abbreviation + z - 1;
        } else if (a == 0) {
            m.decoder_state = z - 3;
        } else {
            m.base_alphabet = (z - 3) & a;
            m.decoder_state = m.base_alphabet;
        }
        return;
    }
    int next = z == 2 || z == 4 ? (a + 1) % 3 : (a + 2) % 3;
    m.decoder_state = next;
    if (z >= 4) m.base_alphabet = next;
}

// Inlined into the walk of the string: it runs for every character printed.
[[gnu::always_inline]] static inline void decode_zchar(machine_state& m, int z, uint32_t& budget) {
    int state = m.decoder_state;
    if (state == state_escape_high) {
        m.escape_value = static_cast<unsigned>(z) << 5;
        m.decoder_state = state_escape_low;
        return;
    }
    if (state == state_escape_low) {
        m.escape_value |= static_cast<unsigned>(z);
        // Codes above 255 keep their low 8 bits only.
        uint8_t c = static_cast<uint8_t>(m.escape_value);
        if (c != 0) output_char(m, c);
        m.decoder_state = m.base_alphabet;
        return;
    }
    if (state >= state_abbreviation) {
        print_abbreviation(m, state - state_abbreviation, z, budget);
        return;
    }
    int a = state;
    if (z == 0) {
        output_char(m, 32);
        m.decoder_state = m.base_alphabet;
    } else if (z == 1) {
        if (m.version == 1) {
            output_char(m, 13);
            m.decoder_state = m.base_alphabet;
        } else {
            m.decoder_state = state_abbreviation;
        }
    } else if (z <= 5) {
        decode_shift(m, z, a);
    } else if (z == 6 && a == 2) {
        m.decoder_state = state_escape_high;
    } else if (z == 7 && a == 2 && m.version != 1) {
        output_char(m, 13);
        m.decoder_state = m.base_alphabet;
    } else {
        uint8_t c = alphabet_entry(m, 26 * a + (z - 6));
        if (c != 0) output_char(m, c);
        m.decoder_state = m.base_alphabet;
    }
}

// Decodes one string, the outer one or an abbreviation's; only the words of
// abbreviation strings are charged to the budget, and an abbreviation
// string whose budget runs out ends there.
static uint32_t decode_string(machine_state& m, uint32_t address, uint32_t& budget) {
    m.base_alphabet = 0;
    m.decoder_state = 0;
    m.escape_value = 0;
    while (address < memory_size) {
        if (m.decoder_depth > 0) {
            if (budget == 0) break;
            budget--;
        }
        uint16_t w = read_memory_word(m, address);
        address += 2;
        decode_zchar(m, (w >> 10) & 31, budget);
        decode_zchar(m, (w >> 5) & 31, budget);
        decode_zchar(m, w & 31, budget);
        if (w & 0x8000) break;
    }
    return address;
}

// Prints the string at address; returns the address after its last word.
// A string without an end bit stops at the end of story memory.
uint32_t print_zstring(machine_state& m, uint32_t address) {
    uint32_t budget = abbreviation_word_budget;
    return decode_string(m, address, budget);
}

// pc is at the inline string.
void op_print(machine_state& m) { m.pc = print_zstring(m, m.pc); }

void op_print_ret(machine_state& m) {
    m.pc = print_zstring(m, m.pc);
    output_char(m, 13);
    return_from_routine(m, 1);
}

void op_print_addr(machine_state& m) { print_zstring(m, m.operands[0]); }

void op_print_paddr(machine_state& m) { print_zstring(m, unpack_string(m, m.operands[0])); }
