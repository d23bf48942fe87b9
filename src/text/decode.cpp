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

namespace nurlo::core {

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
// The words a string printed to a caller's sink (a short name, a
// dictionary word, a debugger's value) may read, its abbreviations' too.
constexpr uint32_t captured_words = 1536;

// The decoder of one string: which alphabet or escape the next
// Z-character is read in, the alphabet it falls back to, the escape code
// so far, and where the alphabet's 78 entries are read from.
struct zchar_decoder {
    int state;  // 0-2: an alphabet; or one of the states below
    int base;   // the alphabet after a one-character shift
    unsigned escape;
    const uint8_t* alphabet;  // null: the story's table, read byte by byte
};

// decoder states beyond the three alphabets.
constexpr int state_escape_high = 3;
constexpr int state_escape_low = 4;
constexpr int state_abbreviation = 5;  // 5, 6, 7: banks 0, 1, 2

static uint32_t decode_string(machine_state& m, uint32_t address, uint32_t& budget);

static void print_abbreviation(machine_state& m, int bank, int z, uint32_t& budget) {
    uint32_t entry = m.abbreviations_address + 64u * static_cast<uint32_t>(bank) + 2u * static_cast<uint32_t>(z);
    uint16_t word_address = read_memory_word(m, entry);
    if (m.decoder_depth < abbreviation_depth_limit && budget > 0) {
        m.decoder_depth++;
        // Abbreviation strings are word addresses in every version, the
        // scaled ones included.
        decode_string(m, 2u * word_address, budget);
        m.decoder_depth--;
    }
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
static void decode_shift(machine_state& m, zchar_decoder& d, int z, int a) {
    if (m.version >= 3) {
        if (z <= 3) {
            d.state = state_abbreviation + z - 1;
        } else if (a == 0) {
            d.state = z - 3;
        } else {
            d.base = (z - 3) & a;
            d.state = d.base;
        }
        return;
    }
    int next = z == 2 || z == 4 ? (a + 1) % 3 : (a + 2) % 3;
    d.state = next;
    if (z >= 4) d.base = next;
}

// Inlined into the walk of the string: it runs for every character printed.
[[gnu::always_inline]] static inline void decode_zchar(machine_state& m, zchar_decoder& d, int z, uint32_t& budget) {
    int a = d.state;
    // An alphabet character, the common case: not a space, a shift, A2's
    // escape or (after version 1) A2's newline.
    if (a <= 2 && z >= 6 && !(a == 2 && z <= 7)) [[likely]] {
        unsigned index = 26u * static_cast<unsigned>(a) + static_cast<unsigned>(z - 6);
        uint8_t c = d.alphabet ? d.alphabet[index] : alphabet_entry(m, static_cast<int>(index));
        if (c != 0) output_char(m, c);
        d.state = d.base;
        return;
    }
    if (a == state_escape_high) {
        d.escape = static_cast<unsigned>(z) << 5;
        d.state = state_escape_low;
        return;
    }
    if (a == state_escape_low) {
        d.escape |= static_cast<unsigned>(z);
        // Codes above 255 keep their low 8 bits only.
        uint8_t c = static_cast<uint8_t>(d.escape);
        if (c != 0) output_char(m, c);
        d.state = d.base;
        return;
    }
    if (a >= state_abbreviation) {
        // The abbreviation's string starts afresh; after it, the base.
        print_abbreviation(m, a - state_abbreviation, z, budget);
        d.state = d.base;
        return;
    }
    if (z == 0) {
        output_char(m, 32);
        d.state = d.base;
    } else if (z == 1) {
        if (m.version == 1) {
            output_char(m, 13);
            d.state = d.base;
        } else {
            d.state = state_abbreviation;
        }
    } else if (z <= 5) {
        decode_shift(m, d, z, a);
    } else if (z == 6) {  // in A2
        d.state = state_escape_high;
    } else if (m.version != 1) {  // 7 in A2
        output_char(m, 13);
        d.state = d.base;
    } else {  // 7 in A2 of version 1: an alphabet character
        uint8_t c = d.alphabet ? d.alphabet[53] : alphabet_entry(m, 53);
        if (c != 0) output_char(m, c);
        d.state = d.base;
    }
}

// Decodes one string, the outer one or an abbreviation's; only the words of
// abbreviation strings are charged to the budget, and an abbreviation
// string whose budget runs out ends there.
static uint32_t decode_string(machine_state& m, uint32_t address, uint32_t& budget) {
    zchar_decoder d{0, 0, 0, nullptr};
    if (m.alphabet_address == 0) {
        d.alphabet = reinterpret_cast<const uint8_t*>(m.version == 1 ? alphabet_table_version1 : alphabet_table_default);
    } else if (m.alphabet_address + 78 <= memory_size) {
        // Read in place, as the story's memory is at each character.
        d.alphabet = m.story_memory + m.alphabet_address;
    }
    while (address < memory_size) {
        if (m.decoder_depth > 0) {
            if (budget == 0) break;
            budget--;
        }
        spend_work(m, 1);
        uint16_t w = read_memory_word(m, address);
        address += 2;
        decode_zchar(m, d, (w >> 10) & 31, budget);
        decode_zchar(m, d, (w >> 5) & 31, budget);
        decode_zchar(m, d, w & 31, budget);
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

void print_zstring_to(machine_state& m, uint32_t address, const text_sink& sink) {
    struct taken_away {
        machine_state& m;
        int depth;
        ~taken_away() {
            m.caller_sink = {};
            m.decoder_depth = depth;
        }
    } done{m, m.decoder_depth};
    m.caller_sink = sink;
    // A name or a word, not a story's page: charged as an abbreviation's,
    // the string's words and its abbreviations' share one small budget, so
    // that a damaged table of strings that run on to the end of memory
    // does not take seconds.
    uint32_t budget = captured_words;
    m.decoder_depth++;
    decode_string(m, address, budget);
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

}  // namespace nurlo::core
