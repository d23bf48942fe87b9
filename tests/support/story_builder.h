// A small assembler that makes story images of every version for tests:
// header fields, code with labels and both branch forms, Z-encoded
// strings, object tables and dictionaries.
//
//   story_builder b(5);
//   b.start();                                   // initial pc
//   b.op(0xE0, {routine("f"), small(7)}).store(0x10);   // call_vs f 7 -> g0
//   b.op(0xC1, {var(0x10), small(8)}).branch("ok");     // je g0 8 ?ok
//   b.op(0x00);                                   // invalid: stops the run
//   b.label("ok"); b.op(0xBA);                    // quit
//   b.routine("f", 1); b.op(0xD4, {var(1), small(1)}).store(0); b.op(0xB8);
//   std::vector<uint8_t> image = b.finish();
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nurlo_test {

enum class operand_kind { large, small, variable, routine_ref, string_ref, label_ref };

struct operand {
    operand_kind kind;
    uint16_t value;
    std::string name;  // for the references
};

inline operand large(uint16_t v) { return {operand_kind::large, v, ""}; }
inline operand small(uint8_t v) { return {operand_kind::small, v, ""}; }
inline operand var(uint8_t v) { return {operand_kind::variable, v, ""}; }
inline operand sp() { return var(0); }
// Packed address of a routine or string defined with routine() / string().
inline operand routine(const std::string& name) { return {operand_kind::routine_ref, 0, name}; }
inline operand packed_string(const std::string& name) { return {operand_kind::string_ref, 0, name}; }
// Byte address (low 16 bits) of a label, as a large constant.
inline operand address_of(const std::string& name) { return {operand_kind::label_ref, 0, name}; }

struct object_definition {
    uint16_t parent = 0, sibling = 0, child = 0;
    std::vector<int> attributes;
    std::string name;
    // (number, data) in list order; the size header is made for the version.
    std::vector<std::pair<int, std::vector<uint8_t>>> properties;
    // When not empty, used as the whole property list after the name
    // (size headers included, terminating 0 not added).
    std::vector<uint8_t> raw_properties;
};

class story_builder {
public:
    explicit story_builder(int version);

    int version() const { return version_; }
    uint32_t here() const { return static_cast<uint32_t>(image_.size()); }
    std::vector<uint8_t>& image() { return image_; }

    void align(uint32_t n);
    void byte(uint8_t b) { image_.push_back(b); }
    void word(uint16_t w);
    void bytes(const std::vector<uint8_t>& data);
    void fill(uint32_t count, uint8_t value = 0);
    void label(const std::string& name);
    uint32_t address(const std::string& name) const;

    // Header fields. Addresses given to these setters are byte addresses;
    // finish() scales them for versions 9 and 10.
    void set_header_byte(uint32_t offset, uint8_t value);
    void set_header_word(uint32_t offset, uint16_t value);
    // Marks the first instruction (initial pc) at here().
    void start();
    // Static memory begins at here() (otherwise at the first start()).
    void end_dynamic();
    // Routine and string offsets of versions 7, 9 and 10, in header units.
    void set_offsets(uint16_t routine_words, uint16_t string_words);

    // Code. op() picks the form from the code: 0x00-0x7F extended (0xBE n),
    // 0x80-0x8F short with one operand, 0xB0-0xBF short without,
    // 0xC0-0xDF long when both operands fit, else variable, 0xE0-0xFF
    // variable (two type bytes for 0xEC and 0xFA).
    story_builder& op(int code, const std::vector<operand>& operands = {});
    story_builder& op_variable_form(int code, const std::vector<operand>& operands);
    story_builder& op_extended(int number, const std::vector<operand>& operands);
    // Raw type byte(s) and operand bytes for decoder tests.
    story_builder& op_raw(const std::vector<uint8_t>& bytes);
    story_builder& store(uint8_t variable);
    story_builder& branch(const std::string& target, bool on_true = true, bool long_form = false);
    // Branch offset 0 (return false) or 1 (return true).
    story_builder& branch_return(bool value, bool on_true = true, bool long_form = false);
    // jump to a label.
    story_builder& jump(const std::string& target);
    // print "text" (inline string).
    story_builder& print(const std::string& text);

    // A routine entry: aligned for its packed address, locals count and
    // (versions 1-4) initial values.
    void routine(const std::string& name, int locals, const std::vector<uint16_t>& initial = {});
    // An aligned string with a packed address.
    void string(const std::string& name, const std::string& text);

    // Z-strings at here().
    void zstring(const std::string& text);
    // Packs raw Z-characters, padding with 5 and setting the end bit.
    void zchars(std::vector<int> z, bool end = true);
    std::vector<int> encode_zchars(const std::string& text) const;

    // Tables at here(), which also set the header address.
    void abbreviations(const std::vector<std::string>& strings);
    void objects(const std::vector<uint16_t>& defaults, const std::vector<object_definition>& list);
    void dictionary(const std::string& separators, const std::vector<std::string>& words, int entry_length = 0);
    // Address of a dictionary word after dictionary().
    uint32_t dictionary_entry(const std::string& word) const;

    // Resolves references, writes the header (length and checksum too).
    std::vector<uint8_t> finish();

private:
    struct fixup {
        uint32_t at;
        operand_kind kind;
        std::string name;
        bool branch_long;
    };
    void emit_operand(const operand& o);
    uint8_t type_of(const operand& o) const;
    uint32_t packed_alignment() const;
    uint32_t scale_alignment() const;

    int version_;
    std::vector<uint8_t> image_;
    std::map<std::string, uint32_t> labels_;
    std::map<std::string, uint32_t> routines_;
    std::map<std::string, uint32_t> strings_;
    std::map<std::string, uint32_t> dictionary_words_;
    std::vector<fixup> fixups_;
    std::map<uint32_t, uint16_t> header_words_;
    std::map<uint32_t, uint8_t> header_bytes_;
    uint32_t initial_pc_ = 0;
    uint32_t static_base_ = 0;
    uint16_t routine_words_ = 0, string_words_ = 0;
};

// The built-in default alphabet (versions 2 and later) and that of
// version 1, 78 characters each.
extern const char builder_alphabet_default[];
extern const char builder_alphabet_version1[];

}  // namespace nurlo_test
