// Word encoding into dictionary form: 6 Z-characters in two words
// (versions 1-3) or 9 in three words (later versions), the end bit on the
// last word, padded with Z-character 5.
#include "text/text.h"

#include "vm/vm.h"

namespace nurlo::core {

namespace {

// Entry 52 (the escape) and, outside version 1, entry 53 (the newline) are
// placeholders the decoder never prints, so they never match.
constexpr bool placeholder(int j, bool version1) { return j == 52 || (j == 53 && !version1); }

// The first alphabet index of every byte in a built-in alphabet, -1 where
// it has none.
struct alphabet_index {
    int8_t of[256];
};

constexpr alphabet_index index_alphabet(const char* table, bool version1) {
    alphabet_index r{};
    for (int c = 0; c < 256; c++) r.of[c] = -1;
    for (int j = 77; j >= 0; j--) {
        if (!placeholder(j, version1)) r.of[static_cast<uint8_t>(table[j])] = static_cast<int8_t>(j);
    }
    return r;
}

constexpr alphabet_index version1_index = index_alphabet(alphabet_table_version1, true);
constexpr alphabet_index default_index = index_alphabet(alphabet_table_default, false);

// The alphabet index of c, or -1: from the built-in alphabets' indexes, or
// by a walk of the story's own table (read in place where it lies wholly in
// story memory).
int find_in_alphabet(machine_state& m, uint8_t c) {
    bool version1 = m.version == 1;
    if (m.alphabet_address == 0) return (version1 ? version1_index : default_index).of[c];
    const uint8_t* table = m.alphabet_address + 78 <= memory_size ? m.story_memory + m.alphabet_address : nullptr;
    for (int j = 0; j < 78; j++) {
        if (placeholder(j, version1)) continue;
        if ((table ? table[j] : alphabet_entry(m, j)) == c) return j;
    }
    return -1;
}

}  // namespace

uint64_t encode_word(machine_state& m, const uint8_t* text, int length) {
    const bool short_form = m.version <= 3;
    const int total = short_form ? 6 : 9;
    const bool old_shifts = m.version <= 2;
    const int shift_a1 = old_shifts ? 2 : 4;
    const int shift_a2 = old_shifts ? 3 : 5;

    int z[9];
    int n = 0;
    auto emit = [&](int value) {
        if (n < total) z[n++] = value;
    };
    for (int i = 0; i < length && text[i] != 0 && n < total; i++) {
        uint8_t c = text[i];
        if (c == 32) {
            emit(0);
            continue;
        }
        int j = find_in_alphabet(m, c);
        if (j >= 0 && j < 26) {
            emit(j + 6);
        } else if (j >= 26) {
            emit(j < 52 ? shift_a1 : shift_a2);
            emit(j % 26 + 6);
        } else {
            emit(shift_a2);
            emit(6);
            emit(c >> 5);
            emit(c & 31);
        }
    }
    while (n < total) z[n++] = 5;

    uint64_t value = 0;
    for (int w = 0; w < total / 3; w++) {
        uint64_t word = static_cast<uint64_t>((z[3 * w] << 10) | (z[3 * w + 1] << 5) | z[3 * w + 2]);
        if (w == total / 3 - 1) word |= 0x8000;
        value = (value << 16) | word;
    }
    return value;
}

// Operands: text address, length, from, coded-text address. Writes the
// 48-bit value as 6 bytes, most significant first.
void op_encode_text(machine_state& m) {
    const uint16_t* o = m.operands;
    uint8_t text[256];
    // The text is copied through the checked reader so that a story cannot
    // make the encoder read outside story memory. Only the first few
    // characters can reach the 9 Z-characters, but a 0 byte must still be
    // honoured where it stands.
    int length = o[1];
    if (length > 255) length = 255;
    uint32_t from = static_cast<uint32_t>(o[0]) + o[2];
    for (int i = 0; i < length; i++) text[i] = read_memory_byte(m, from + static_cast<uint32_t>(i));
    text[length] = 0;
    uint64_t value = encode_word(m, text, length);
    uint32_t coded = o[3];
    for (int i = 0; i < 6; i++) write_memory_byte(m, coded + static_cast<uint32_t>(i), static_cast<uint8_t>(value >> (40 - 8 * i)));
}

}  // namespace nurlo::core
