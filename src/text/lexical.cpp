// Lexical analysis: splits a text into words at spaces and the
// dictionary's separators, looks each word up and fills the parse buffer.
//
// Every text and parse-buffer access goes through the checked readers and
// writers: all of these addresses come from the story. The dictionary's
// entries are read directly, the search keeping them inside memory.
#include <bit>
#include <cstdio>
#include <cstring>

#include "text/text.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// The dictionary and parse buffer of the current tokenise call.
struct lexical_context {
    uint32_t parse;
    uint32_t first_entry;
    uint32_t entry_length;
    uint32_t entry_count;  // unsigned: a count with bit 15 set is large, not negated
    int maximum;
    int count;  // entries written (or skipped under the flag) so far
    int flag;
    bool trace;
};

constexpr int kept_limit = 10;

// The dictionary form of the entry at address (inside story memory): its
// first 4 or 6 bytes as a big-endian number. Read as one 8-byte load where
// the compiler has a byte swap; the zeroed guard after memory holds what
// lies past it, as the checked readers would read it.
static_assert(memory_guard >= 8);
uint64_t entry_value(const uint8_t* memory, uint32_t address, int bytes) {
    const uint8_t* at = memory + address;
#if defined(__GNUC__)
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t raw;
        std::memcpy(&raw, at, sizeof raw);
        return __builtin_bswap64(raw) >> (64 - 8 * bytes);
    }
#endif
    uint64_t value = 0;
    for (int i = 0; i < bytes; i++) value = (value << 8) | at[i];
    return value;
}

// Linear search; 0 when not found. The search stops at the end of story
// memory whatever the entry count says.
uint32_t search_dictionary(machine_state& m, const lexical_context& x, uint64_t v) {
    const int bytes = m.version <= 3 ? 4 : 6;
    uint32_t address = x.first_entry;
    for (uint32_t i = 0; i < x.entry_count && address < memory_size; i++, address += x.entry_length) {
        spend_work(m, 1);
        // The end bit is forced so that an entry stored without it matches.
        if ((entry_value(m.story_memory, address, bytes) | 0x8000) == v) return address;
    }
    return 0;
}

// Encodes one word, searches and writes parse entry x.count. Returns false
// when the parse buffer is already full: nothing is written and
// tokenising ends.
bool lookup_word(machine_state& m, lexical_context& x, const uint8_t* word, int length, int start) {
    if (x.count >= x.maximum) return false;
    // Only the kept characters exist; nine Z-characters never need more.
    int kept = length < kept_limit ? length : kept_limit;
    uint64_t v = encode_word(m, word, kept);
    if (x.trace) {
        flush_output(m);
        // A word longer than ten characters shows the ten it kept.
        std::fprintf(m.err, "** Word at %d (length %d): \"", start, length);
        std::fwrite(word, 1, static_cast<size_t>(kept), m.err);
        std::fputs("\"\n", m.err);
    }
    uint32_t found = search_dictionary(m, x, v);
    uint32_t entry = x.parse + 2u + 4u * static_cast<uint32_t>(x.count);
    if (found != 0 || x.flag == 0) {
        if (x.trace) {
            if (found != 0) {
                std::fprintf(m.err, "** Found at $%08X\n", found);
            } else {
                std::fputs("** Not found\n", m.err);
            }
        }
        int position = start + (m.version <= 4 ? 1 : 2);
        write_memory_word(m, entry, static_cast<uint16_t>(found));
        write_memory_byte(m, entry + 2, static_cast<uint8_t>(length));
        write_memory_byte(m, entry + 3, static_cast<uint8_t>(position));
    }
    x.count++;
    write_memory_byte(m, x.parse + 1, static_cast<uint8_t>(x.count));
    return true;
}

}  // namespace

void tokenise(machine_state& m, uint32_t text, uint32_t dictionary, uint32_t parse, int length, int flag) {
    if (dictionary == 0) dictionary = m.dictionary_address;
    bool* separators = m.separator_set;
    std::memset(separators, 0, sizeof m.separator_set);
    uint32_t separator_count = read_memory_byte(m, dictionary);
    for (uint32_t i = 0; i < separator_count; i++) separators[read_memory_byte(m, dictionary + 1 + i)] = true;

    write_memory_byte(m, parse + 1, 0);
    lexical_context x;
    x.parse = parse;
    x.entry_length = read_memory_byte(m, dictionary + separator_count + 1);
    x.entry_count = read_memory_word(m, dictionary + separator_count + 2);
    x.first_entry = dictionary + separator_count + 4;
    x.maximum = read_memory_byte(m, parse);
    x.count = 0;
    x.flag = flag;
    x.trace = m.settings.trace;

    if (length <= 0 || read_memory_byte(m, text) == 0 || x.maximum == 0) return;

    const bool question_breaks = m.settings.question_marks;
    uint8_t word[kept_limit];
    int word_length = 0;  // all characters, kept or not
    int start = 0;
    for (int i = 0; i < length && x.count < x.maximum; i++) {
        uint8_t c = read_memory_byte(m, text + static_cast<uint32_t>(i));
        if (c == 0) break;
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
        if (c == ' ' || (c == '?' && question_breaks)) {
            if (word_length > 0 && !lookup_word(m, x, word, word_length, start)) return;
            word_length = 0;
            start = i + 1;
        } else if (separators[c]) {
            if (word_length > 0 && !lookup_word(m, x, word, word_length, start)) return;
            word_length = 0;
            if (!lookup_word(m, x, &c, 1, i)) return;
            start = i + 1;
        } else {
            if (word_length < kept_limit) word[word_length] = c;
            word_length++;
        }
    }
    if (word_length > 0) lookup_word(m, x, word, word_length, start);
}

// Operands: text buffer, parse buffer, dictionary, flag. The text buffer
// always has the later versions' layout: length at 1, characters from 2.
void op_tokenise(machine_state& m) {
    const uint16_t* o = m.operands;
    uint32_t dictionary = m.operand_count >= 3 ? o[2] : 0;
    int flag = m.operand_count >= 4 ? o[3] : 0;
    uint32_t text_buffer = o[0];
    tokenise(m, text_buffer + 2, dictionary, o[1], read_memory_byte(m, text_buffer + 1), flag);
}

}  // namespace nurlo::core
