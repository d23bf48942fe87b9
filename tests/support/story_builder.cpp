/*
 * Assembles a story file in memory, appending bytes in the order of the calls, so the caller
 * decides the layout. Names given to labels, routines and strings map to byte addresses. A
 * reference to a name writes a placeholder and records a fixup, so code may refer to things that
 * are added later. finish() resolves the fixups once the addresses are known, then pads the image
 * and fills in the header, including its length and checksum. The version passed to the
 * constructor governs alignment, address scaling, text encoding and table formats throughout.
 */
#include "support/story_builder.h"

#include <cstring>
#include <stdexcept>

namespace nurlo_test {

// Both tables hold three rows of 26 characters; a character's code is its place in the row plus 6.
// Slot 52 is a filler in both, and slot 53 here stands where the newline's code 7 falls, so
// encode_zchars skips them.
const char builder_alphabet_default[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ^0123456789.,!?_#'\"/\\-:()";
const char builder_alphabet_version1[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,!?_#'\"/\\<-:()";

// Address fields of the header and the property addresses of objects are stored shifted right by
// this much: 64 is stored as 32 in version 9 and as 16 in version 10.
static int address_shift_of(int v) { return v == 9 ? 1 : v == 10 ? 2 : 0; }
// Routines and strings are referred to by packed addresses, in units of 2, 4, 8 or 16 bytes
// depending on the version.
static int packed_shift_of(int v) { return v <= 3 ? 1 : v <= 7 ? 2 : v <= 9 ? 3 : 4; }
static bool is_address_field(uint32_t offset) {
    return offset == 0x06 || offset == 0x08 || offset == 0x0A || offset == 0x0C || offset == 0x0E ||
           offset == 0x18 || offset == 0x34;
}

story_builder::story_builder(int version) : version_(version) {
    // The header is 64 zero bytes that finish() fills in. With the 480 bytes of globals after it,
    // the first thing a caller adds lands at 544.
    image_.assign(64, 0);
    // The 240 globals follow the header.
    header_words_[0x0C] = 64;
    fill(480);
}

void story_builder::align(uint32_t n) {
    while (image_.size() % n) image_.push_back(0);
}

// Words are stored high byte first.
void story_builder::word(uint16_t w) {
    byte(static_cast<uint8_t>(w >> 8));
    byte(static_cast<uint8_t>(w));
}

void story_builder::bytes(const std::vector<uint8_t>& data) { image_.insert(image_.end(), data.begin(), data.end()); }

void story_builder::fill(uint32_t count, uint8_t value) { image_.insert(image_.end(), count, value); }

void story_builder::label(const std::string& name) { labels_[name] = here(); }

// Labels are searched before routines and routines before strings, so a name used for two kinds
// gives the label's address.
uint32_t story_builder::address(const std::string& name) const {
    auto it = labels_.find(name);
    if (it != labels_.end()) return it->second;
    auto r = routines_.find(name);
    if (r != routines_.end()) return r->second;
    auto s = strings_.find(name);
    if (s != strings_.end()) return s->second;
    throw std::runtime_error("story_builder: unknown label " + name);
}

void story_builder::set_header_byte(uint32_t offset, uint8_t value) { header_bytes_[offset] = value; }

void story_builder::set_header_word(uint32_t offset, uint16_t value) { header_words_[offset] = value; }

uint32_t story_builder::scale_alignment() const { return 1u << address_shift_of(version_); }

uint32_t story_builder::packed_alignment() const { return 1u << packed_shift_of(version_); }

void story_builder::start() {
    align(scale_alignment());
    initial_pc_ = here();
    // Without an earlier end_dynamic(), dynamic memory ends where the code starts. Zero means that
    // no static base has been set.
    if (!static_base_) static_base_ = here();
}

void story_builder::end_dynamic() {
    align(scale_alignment());
    static_base_ = here();
}

// Both values are in units of 8 bytes, or 16 in version 10, and finish() uses them in versions 7,
// 9 and 10 alone.
void story_builder::set_offsets(uint16_t routine_words, uint16_t string_words) {
    routine_words_ = routine_words;
    string_words_ = string_words;
}

// Type 0 is a two-byte constant. It also covers references by name, as their size must be known
// before their value is. Type 3, an absent operand, comes from the 0xFF filling in type_bytes.
uint8_t story_builder::type_of(const operand& o) const {
    switch (o.kind) {
    case operand_kind::small: return 1;
    case operand_kind::variable: return 2;
    default: return 0;
    }
}

void story_builder::emit_operand(const operand& o) {
    switch (o.kind) {
    case operand_kind::small:
    case operand_kind::variable: byte(static_cast<uint8_t>(o.value)); break;
    case operand_kind::large: word(o.value); break;
    default:
        // The place is recorded before the placeholder moves the end of the image on.
        fixups_.push_back({here(), o.kind, o.name, false});
        word(0);
        break;
    }
}

// The code selects the form: below 0x80 extended, 0x80 to 0x8F one operand, 0xB0 to 0xBF none, the
// rest variable. Two-operand codes from 0xC0 to 0xDF take the shorter form when both operands fit
// in a byte.
story_builder& story_builder::op(int code, const std::vector<operand>& operands) {
    if (code < 0x80) return op_extended(code, operands);
    if (code <= 0x8F) {
        if (operands.size() != 1) throw std::runtime_error("story_builder: 1OP needs one operand");
        // The operand's type goes into bits 4 and 5: code 0x80 with a variable is written as 0xA0,
        // with a small constant as 0x90.
        byte(static_cast<uint8_t>(0x80 | (type_of(operands[0]) << 4) | (code & 0x0F)));
        emit_operand(operands[0]);
        return *this;
    }
    if (code >= 0xB0 && code <= 0xBF) {
        byte(static_cast<uint8_t>(code));
        return *this;
    }
    if (code >= 0xC0 && code <= 0xDF && operands.size() == 2 && type_of(operands[0]) != 0 &&
        type_of(operands[1]) != 0) {
        // Bit 6 marks the first operand as a variable and bit 5 the second. Code 0xD4 with a
        // variable and a small constant becomes 0x54. This form has no way to show a two-byte
        // constant.
        byte(static_cast<uint8_t>((code & 0x1F) | (type_of(operands[0]) == 2 ? 0x40 : 0) |
                                  (type_of(operands[1]) == 2 ? 0x20 : 0)));
        emit_operand(operands[0]);
        emit_operand(operands[1]);
        return *this;
    }
    return op_variable_form(code, operands);
}

static std::vector<uint8_t> type_bytes(const std::vector<uint8_t>& types, bool two) {
    size_t slots = two ? 8 : 4;
    if (types.size() > slots) throw std::runtime_error("story_builder: too many operands");
    // Slots start as 3, meaning absent, and are filled from the top bits down. Types 2 and 1 turn
    // 0xFF into 0xBF and then 0x9F.
    std::vector<uint8_t> out(two ? 2 : 1, 0xFF);
    for (size_t i = 0; i < types.size(); i++) {
        int shift = 6 - 2 * static_cast<int>(i % 4);
        uint8_t& b = out[i / 4];
        b = static_cast<uint8_t>((b & ~(3 << shift)) | (types[i] << shift));
    }
    return out;
}

story_builder& story_builder::op_variable_form(int code, const std::vector<operand>& operands) {
    byte(static_cast<uint8_t>(code | 0xC0));
    std::vector<uint8_t> types;
    for (const operand& o : operands) types.push_back(type_of(o));
    // These two codes take up to eight operands, so they carry two type bytes even when few
    // operands are given.
    bytes(type_bytes(types, code == 0xEC || code == 0xFA));
    for (const operand& o : operands) emit_operand(o);
    return *this;
}

story_builder& story_builder::op_extended(int number, const std::vector<operand>& operands) {
    byte(0xBE);
    byte(static_cast<uint8_t>(number));
    std::vector<uint8_t> types;
    for (const operand& o : operands) types.push_back(type_of(o));
    bytes(type_bytes(types, number == 0xEC || number == 0xFA));
    for (const operand& o : operands) emit_operand(o);
    return *this;
}

story_builder& story_builder::op_raw(const std::vector<uint8_t>& data) {
    bytes(data);
    return *this;
}

story_builder& story_builder::store(uint8_t variable) {
    byte(variable);
    return *this;
}

// The caller must choose the form, because the target may not be known yet and the size cannot
// change later. The placeholder already holds the condition in bit 7, which finish() keeps.
story_builder& story_builder::branch(const std::string& target, bool on_true, bool long_form) {
    fixups_.push_back({here(), operand_kind::label_ref, target, long_form});
    // The kind marks a branch through the first byte's placeholder below.
    fixups_.back().kind = operand_kind::small;
    byte(on_true ? 0x80 : 0x00);
    if (long_form) byte(0);
    return *this;
}

story_builder& story_builder::branch_return(bool value, bool on_true, bool long_form) {
    // Bit 6 marks the one-byte form, and offsets 0 and 1 mean return false and return true.
    // Returning true on a true condition is 0xC1 in short form, 0x80 0x01 in long form.
    uint8_t first = static_cast<uint8_t>((on_true ? 0x80 : 0x00) | (long_form ? 0 : 0x40));
    if (long_form) {
        byte(first);
        byte(value ? 1 : 0);
    } else {
        byte(static_cast<uint8_t>(first | (value ? 1 : 0)));
    }
    return *this;
}

story_builder& story_builder::jump(const std::string& target) {
    byte(0x8C);
    // emit_operand records no fixups of kind small or variable, so those two kinds are free to
    // mark branches and jumps.
    fixups_.push_back({here(), operand_kind::variable, target, false});  // marks a jump offset
    word(0);
    return *this;
}

story_builder& story_builder::print(const std::string& text) {
    byte(0xB2);
    zstring(text);
    return *this;
}

void story_builder::routine(const std::string& name, int locals, const std::vector<uint16_t>& initial) {
    // The low bits are lost in a packed address, so the routine must start on a multiple of its
    // unit.
    align(packed_alignment());
    routines_[name] = here();
    byte(static_cast<uint8_t>(locals));
    // Up to version 4 the initial values follow the count, with 0 for those not given. Later
    // versions have no such words and initial is ignored.
    if (version_ <= 4) {
        for (int i = 0; i < locals; i++) word(i < static_cast<int>(initial.size()) ? initial[i] : 0);
    }
}

void story_builder::string(const std::string& name, const std::string& text) {
    align(packed_alignment());
    strings_[name] = here();
    zstring(text);
}

std::vector<int> story_builder::encode_zchars(const std::string& text) const {
    const char* table = version_ == 1 ? builder_alphabet_version1 : builder_alphabet_default;
    bool old_shifts = version_ <= 2;
    std::vector<int> z;
    for (unsigned char c : text) {
        if (c == ' ') {
            z.push_back(0);
            continue;
        }
        if (c == '\n') {
            if (version_ == 1) {
                z.push_back(1);
            } else {
                // A newline is code 7 of the third row, reached by shift 3 in version 2 and by
                // shift 5 later; version 1 has the single code 1.
                z.push_back(old_shifts ? 3 : 5);
                z.push_back(7);
            }
            continue;
        }
        int found = -1;
        for (int j = 0; j < 78; j++) {
            if (j == 52 || (j == 53 && version_ != 1)) continue;
            if (static_cast<unsigned char>(table[j]) == c) {
                found = j;
                break;
            }
        }
        if (found >= 0 && found < 26) {
            z.push_back(found + 6);
        } else if (found >= 26) {
            int row = found / 26;
            // Rows two and three need a shift code before each character. In version 3, "B" is
            // found at 27, which is row 1, and gives 4 then 7.
            z.push_back(old_shifts ? (row == 1 ? 2 : 3) : (row == 1 ? 4 : 5));
            z.push_back(found % 26 + 6);
        } else {
            // A character outside the table is spelled out as shift, 6, and its value in two 5-bit
            // halves: "@" is 64 and gives 5 6 2 0 from version 3 on.
            z.push_back(old_shifts ? 3 : 5);
            z.push_back(6);
            z.push_back(c >> 5);
            z.push_back(c & 31);
        }
    }
    return z;
}

void story_builder::zchars(std::vector<int> z, bool end) {
    // Even an empty text needs one word to carry the end mark.
    if (z.empty()) z.push_back(5);
    while (z.size() % 3) z.push_back(5);
    for (size_t i = 0; i < z.size(); i += 3) {
        uint16_t w = static_cast<uint16_t>(((z[i] & 31) << 10) | ((z[i + 1] & 31) << 5) | (z[i + 2] & 31));
        // The top bit of the last word ends the text: "a" gives codes 6 5 5, which pack to 0x18A5
        // and are stored as 0x98A5. With end false the text runs on into whatever is added next.
        if (end && i + 3 == z.size()) w |= 0x8000;
        word(w);
    }
}

void story_builder::zstring(const std::string& text) { zchars(encode_zchars(text)); }

void story_builder::abbreviations(const std::vector<std::string>& strings) {
    // The strings first (word aligned), then the table of word addresses.
    std::vector<uint32_t> at;
    for (const std::string& s : strings) {
        align(2);
        at.push_back(here());
        zstring(s);
    }
    align(scale_alignment());
    header_words_[0x18] = static_cast<uint16_t>(here());
    labels_["abbreviations"] = here();
    // The table has 96 entries, with 0 in the unused ones; strings beyond the 96th are written but
    // not listed. Entries are byte addresses halved, hence the alignment to 2 above.
    for (int i = 0; i < 96; i++) word(i < static_cast<int>(at.size()) ? static_cast<uint16_t>(at[i] / 2) : 0);
}

void story_builder::objects(const std::vector<uint16_t>& defaults, const std::vector<object_definition>& list) {
    bool small_table = version_ <= 3;
    int shift = address_shift_of(version_);
    align(scale_alignment());
    uint32_t table = here();
    header_words_[0x0A] = static_cast<uint16_t>(table);
    labels_["objects"] = table;
    int default_count = small_table ? 31 : 63;
    for (int i = 0; i < default_count; i++) word(i < static_cast<int>(defaults.size()) ? defaults[i] : 0);
    uint32_t entries = here();
    uint32_t entry_size = small_table ? 9 : 14;
    // Space for the object entries is reserved as zeros first, as they must lie together. Each is
    // filled in after its property table has been placed and its address is known.
    fill(entry_size * static_cast<uint32_t>(list.size()));
    for (size_t n = 0; n < list.size(); n++) {
        const object_definition& o = list[n];
        align(scale_alignment());
        uint32_t properties = here();
        labels_["object" + std::to_string(n + 1) + "_properties"] = properties;
        std::vector<int> name = encode_zchars(o.name);
        // An object without a name gets length 0 and no text, whereas zchars would write a word of
        // padding.
        if (o.name.empty()) {
            byte(0);
        } else {
            size_t words = (name.size() + 2) / 3;
            byte(static_cast<uint8_t>(words));
            zchars(name);
        }
        // Raw properties replace the closing zero byte as well as the list, so they must bring
        // their own end.
        if (!o.raw_properties.empty()) {
            bytes(o.raw_properties);
        } else {
            for (const auto& [number, data] : o.properties) {
                size_t length = data.size();
                if (small_table) {
                    // The size less one sits in the top three bits, so data must be 1 to 8 bytes
                    // long. Number 5 with two bytes gives 0x25.
                    byte(static_cast<uint8_t>(((length - 1) << 5) | number));
                } else if (length <= 2 && number < 64) {
                    byte(static_cast<uint8_t>((length == 2 ? 0x40 : 0) | number));
                } else {
                    // Longer data takes a second byte for the size: number 5 with four bytes gives
                    // 0x85 0x84.
                    byte(static_cast<uint8_t>(0x80 | number));
                    byte(static_cast<uint8_t>(0x80 | (length & 63)));
                }
                labels_["object" + std::to_string(n + 1) + "_prop" + std::to_string(number)] = here();
                bytes(data);
            }
            byte(0);
        }
        uint32_t e = entries + entry_size * static_cast<uint32_t>(n);
        // Attribute 0 is the top bit of the first byte, so attribute 10 sets 0x20 in the second.
        // Numbers must stay below 32 in small tables and 48 in large ones, or they reach into the
        // parent field.
        for (int a : o.attributes) image_[e + a / 8] |= static_cast<uint8_t>(0x80 >> (a % 8));
        uint32_t stored = properties >> shift;
        if (small_table) {
            image_[e + 4] = static_cast<uint8_t>(o.parent);
            image_[e + 5] = static_cast<uint8_t>(o.sibling);
            image_[e + 6] = static_cast<uint8_t>(o.child);
            image_[e + 7] = static_cast<uint8_t>(stored >> 8);
            image_[e + 8] = static_cast<uint8_t>(stored);
        } else {
            uint16_t fields[4] = {o.parent, o.sibling, o.child, static_cast<uint16_t>(stored)};
            for (int f = 0; f < 4; f++) {
                image_[e + 6 + 2 * f] = static_cast<uint8_t>(fields[f] >> 8);
                image_[e + 7 + 2 * f] = static_cast<uint8_t>(fields[f]);
            }
        }
    }
}

// Entries are written in the order given, without sorting. An entry_length of 0 picks the key plus
// three data bytes; another length must hold at least the key, 4 bytes up to version 3 and 6
// later.
void story_builder::dictionary(const std::string& separators, const std::vector<std::string>& words,
                               int entry_length) {
    int zcount = version_ <= 3 ? 6 : 9;
    if (entry_length == 0) entry_length = version_ <= 3 ? 7 : 9;
    align(scale_alignment());
    header_words_[0x08] = static_cast<uint16_t>(here());
    labels_["dictionary"] = here();
    byte(static_cast<uint8_t>(separators.size()));
    for (unsigned char c : separators) byte(c);
    byte(static_cast<uint8_t>(entry_length));
    word(static_cast<uint16_t>(words.size()));
    for (const std::string& w : words) {
        uint32_t entry = here();
        dictionary_words_[w] = entry;
        std::vector<int> z = encode_zchars(w);
        // Keys have a fixed size, so longer words are cut and shorter ones padded with 5: in
        // version 3 "lantern" keeps its first six letters. dictionary_entry still looks for the
        // full word.
        z.resize(zcount, 5);
        zchars(z);
        fill(static_cast<uint32_t>(entry_length - zcount / 3 * 2));
    }
}

uint32_t story_builder::dictionary_entry(const std::string& word) const {
    auto it = dictionary_words_.find(word);
    if (it == dictionary_words_.end()) throw std::runtime_error("story_builder: no dictionary word " + word);
    return it->second;
}

std::vector<uint8_t> story_builder::finish() {
    int shift = address_shift_of(version_);
    int pshift = packed_shift_of(version_);
    uint32_t offset_scale = version_ == 10 ? 16 : 8;
    bool has_offsets = version_ == 7 || version_ == 9 || version_ == 10;
    uint32_t routine_offset = has_offsets ? routine_words_ * offset_scale : 0;
    uint32_t string_offset = has_offsets ? string_words_ * offset_scale : 0;
    auto put_word = [&](uint32_t at, uint32_t v) {
        image_[at] = static_cast<uint8_t>(v >> 8);
        image_[at + 1] = static_cast<uint8_t>(v);
    };
    for (const fixup& f : fixups_) {
        uint32_t target = address(f.name);
        switch (f.kind) {
        // The offset comes off before packing. In version 7 with routine_words_ at 10, that is 80
        // bytes, so a routine at 1080 is stored as 250. The target must not lie below the offset.
        case operand_kind::routine_ref: put_word(f.at, (target - routine_offset) >> pshift); break;
        case operand_kind::string_ref: put_word(f.at, (target - string_offset) >> pshift); break;
        case operand_kind::label_ref: put_word(f.at, target); break;
        // The offset counts from the end of these two bytes, less 2, which leaves target minus the
        // word's own address.
        case operand_kind::variable: put_word(f.at, target - f.at); break;  // jump
        case operand_kind::small: {                                           // branch
            int length = f.branch_long ? 2 : 1;
            // Branch offsets count from the byte after the branch, plus 2, as 0 and 1 mean
            // returns. A short branch at 600 to 610 stores 610 - 601 + 2 = 11.
            int offset = static_cast<int>(target) - static_cast<int>(f.at + length) + 2;
            if (f.branch_long) {
                if (offset < -8192 || offset > 8191) throw std::runtime_error("story_builder: branch too far");
                image_[f.at] = static_cast<uint8_t>((image_[f.at] & 0x80) | ((offset >> 8) & 0x3F));
                image_[f.at + 1] = static_cast<uint8_t>(offset);
            } else {
                if (offset < 2 || offset > 63)
                    throw std::runtime_error("story_builder: short branch out of range to " + f.name);
                image_[f.at] = static_cast<uint8_t>((image_[f.at] & 0x80) | 0x40 | offset);
            }
            break;
        }
        default: break;
        }
    }
    uint32_t length_scale = version_ <= 3 ? 2 : version_ <= 5 ? 4 : version_ <= 9 ? 8 : 16;
    // The header holds the file length in these units, so the image is padded until it divides
    // evenly.
    align(length_scale);
    if (image_.size() < 64) image_.resize(64);
    image_[0] = static_cast<uint8_t>(version_);
    std::map<uint32_t, uint32_t> fields = {
        {0x04, static_base_}, {0x06, initial_pc_}, {0x0E, static_base_ ? static_base_ : here()}};
    // Words set by the caller replace the defaults before the shift is applied, so address fields
    // are to be given as plain byte addresses.
    for (auto& [at, v] : header_words_) fields[at] = v;
    for (auto& [at, v] : fields) put_word(at, is_address_field(at) ? v >> shift : v);
    if (has_offsets) {
        if (!header_words_.count(0x28)) put_word(0x28, routine_words_);
        if (!header_words_.count(0x2A)) put_word(0x2A, string_words_);
    }
    if (!header_words_.count(0x1A)) put_word(0x1A, static_cast<uint32_t>(image_.size() / length_scale));
    // A checksum or length set by the caller is kept as it is, which lets a test build a story
    // with a wrong one. The sum leaves out the header and needs the fixups and padding done first.
    if (!header_words_.count(0x1C)) {
        uint32_t sum = 0;
        for (size_t i = 64; i < image_.size(); i++) sum += image_[i];
        put_word(0x1C, sum & 0xFFFF);
    }
    // Single bytes go in last and so win over the words and even the version byte, without
    // changing the checksum.
    for (auto& [at, v] : header_bytes_) image_[at] = v;
    return image_;
}

}  // namespace nurlo_test
