// ZSCII and Unicode, for a console that speaks UTF-8: the story's own
// translation table where its header extension names one, the standard
// table otherwise, and the UTF-8 form of a character both ways.
#include <wctype.h>

#include <cwctype>

#include "console/console.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// The standard Unicode characters of ZSCII 155-223.
constexpr uint16_t default_table[69] = {
    0xE4, 0xF6, 0xFC, 0xC4, 0xD6, 0xDC, 0xDF, 0xBB, 0xAB, 0xEB, 0xEF, 0xFF, 0xCB, 0xCF,
    0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xFD, 0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xDD, 0xE0, 0xE8,
    0xEC, 0xF2, 0xF9, 0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB, 0xC2,
    0xCA, 0xCE, 0xD4, 0xDB, 0xE5, 0xC5, 0xF8, 0xD8, 0xE3, 0xF1, 0xF5, 0xC3, 0xD1, 0xD5,
    0xE6, 0xC6, 0xE7, 0xC7, 0xFE, 0xF0, 0xDE, 0xD0, 0xA3, 0x153, 0x152, 0xA1, 0xBF,
};

// The address of the story's translation table (its count byte), or 0:
// word 3 of the header extension table, versions 5 and later.
uint32_t story_table(machine_state& m) {
    if (m.version < 5) return 0;
    uint32_t extension = read_memory_word(m, 0x36);
    if (extension == 0 || read_memory_word(m, extension) < 3) return 0;
    return read_memory_word(m, extension + 6);
}

}  // namespace

uint16_t zscii_to_unicode(machine_state& m, uint8_t code) {
    if (code < 155 || code > 251) return 0;
    unsigned index = code - 155u;
    if (uint32_t table = story_table(m)) {
        return index < read_memory_byte(m, table) ? read_memory_word(m, table + 1 + 2 * index) : 0;
    }
    return index < sizeof default_table / sizeof default_table[0] ? default_table[index] : 0;
}

uint8_t unicode_to_zscii(machine_state& m, uint32_t character) {
    if (character < 128) return static_cast<uint8_t>(character);  // ASCII and its controls stay
    for (unsigned code = 155; code <= 251; code++) {
        if (zscii_to_unicode(m, static_cast<uint8_t>(code)) == character) return static_cast<uint8_t>(code);
    }
    return '?';
}

uint8_t zscii_lower_case(machine_state& m, uint8_t code) {
    uint16_t character = zscii_to_unicode(m, code);
    if (character == 0 || !m.letters) return code;
    uint8_t lower = unicode_to_zscii(m, static_cast<uint32_t>(towlower_l(static_cast<wint_t>(character), m.letters)));
    return lower == '?' ? code : lower;
}

int encode_utf8(uint32_t character, uint8_t* out) {
    if (character < 0x80) {
        out[0] = static_cast<uint8_t>(character);
        return 1;
    }
    if (character < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (character >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (character & 0x3F));
        return 2;
    }
    if (character < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (character >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((character >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (character & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (character >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((character >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((character >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (character & 0x3F));
    return 4;
}

int decode_utf8(machine_state& m, int first, int (*next_byte)(machine_state&)) {
    if (first < 0x80) return first;
    int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (length == 1 || first > 0xF4) return '?';  // a lone continuation byte, or no lead byte at all
    uint32_t character = static_cast<uint32_t>(first) & (0x7F >> length);
    for (int i = 1; i < length; i++) {
        int c = next_byte(m);
        if (c < 0 || (c & 0xC0) != 0x80) {
            // The sequence is cut short: the byte that cut it is read next.
            if (c >= 0) m.pushed_back_byte = c;
            return '?';
        }
        character = (character << 6) | (static_cast<uint32_t>(c) & 0x3F);
    }
    static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    bool overlong = character < least[length];
    bool surrogate = character >= 0xD800 && character <= 0xDFFF;
    if (overlong || surrogate || character > 0x10FFFF) return '?';
    return static_cast<int>(character);
}

}  // namespace nurlo::core
