// print NAME and print EXPRESSION: what a name of the debugging file, a
// number or an expression stands for in the running story, shown the way
// an author would look it up.
//
// Nothing here writes to the machine: object and property lookups read
// through the checked accessors, strings are decoded into the debugger's
// own sink, and the -d trace is held back while the debugger looks.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debugging.h"
#include "objects/objects.h"
#include "text/text.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// The debugging data is dereferenced without a test, so m.debugging must be set before the lookups
// here run.
const debug_info& info_of(machine_state& m) { return *m.debugging; }

// The -d trace of property lookups is the story's, not the debugger's.
struct quiet_trace {
    machine_state& m;
    // Scopes nest: print_object holds one while object_properties opens another. The inner one
    // saves false and puts false back, and the outermost restores the story's own setting, on
    // early returns too.
    bool was;
    explicit quiet_trace(machine_state& machine) : m(machine), was(machine.settings.trace) { m.settings.trace = false; }
    ~quiet_trace() { m.settings.trace = was; }
};

// Object numbers start at 1, so 0 (nothing) is refused here and callers handle it themselves.
// Testing this first keeps object_text from reading a property table for a number that is no
// object.
bool is_object(machine_state& m, uint32_t value) { return value >= 1 && static_cast<int32_t>(value) <= object_count(m); }

// The address returned by routine_at must also equal the routine's start, because the lookup is
// also used with positions inside a routine. A value that unpacks into the middle of a routine
// therefore gets no name. Zero is refused before unpacking.
const debug_routine* routine_of_packed(machine_state& m, uint16_t value) {
    if (value == 0) return nullptr;
    const debug_routine* r = routine_at(info_of(m), unpack_routine(m, value));
    return r && r->address == unpack_routine(m, value) ? r : nullptr;
}

// The unpacked address has to lie in the half-open range from strings_start to strings_end. This
// is a range test, not proof that a string begins exactly there.
bool is_string(machine_state& m, uint16_t value) {
    uint32_t address = unpack_string(m, value);
    return value != 0 && address >= info_of(m).strings_start && address < info_of(m).strings_end;
}

// The dictionary entry at the address, if one starts there.
bool is_dictionary_word(machine_state& m, uint32_t address) {
    // The dictionary opens with a count of word separators, the separators themselves, one byte of
    // entry length and a word holding the number of entries. With d = 1000 and 3 separators, start
    // is 1007, the length is read at 1004 and the count at 1005.
    uint32_t d = m.dictionary_address;
    uint32_t start = d + 1 + read_memory_byte(m, d) + 3;
    uint32_t length = read_memory_byte(m, start - 3);
    int16_t count = static_cast<int16_t>(read_memory_word(m, start - 2));
    // The zero length must be refused before the division below, and an address before start would
    // wrap round in the unsigned subtraction. A count that is negative as a signed word is refused
    // too.
    if (length == 0 || count <= 0 || address < start) return false;
    // The address must fall on an entry boundary and within the table. With start 1007, length 9
    // and 10 entries, 1025 is entry 2, 1026 is inside an entry, and 1097 is just past the last
    // one.
    return (address - start) % length == 0 && (address - start) / length < static_cast<uint32_t>(count);
}

// A word of a property or array, with the one meaning that names it best.
std::string word_text(machine_state& m, uint16_t value, value_hint hint = value_hint::plain) {
    return std::to_string(value) + meaning_of(m, value, hint);
}

// A property's data: its byte, or its words (an odd last byte is left out).
std::string property_text(machine_state& m, found_property p, value_hint hint) {
    // A single byte keeps the object hint but drops the action hint, so a one-byte property is not
    // labelled with an action's name.
    if (p.length == 1) return " " + word_text(m, read_memory_byte(m, p.address), hint == value_hint::object ? hint : value_hint::plain);
    std::string text;
    // Testing at + 1 rather than subtracting from the length keeps an empty property from wrapping
    // round. A length of 5 reads words at 0 and 2 and stops at 4; a length of 0 gives an empty
    // text.
    for (size_t at = 0; at + 1 < p.length; at += 2) {
        text += " " + word_text(m, read_memory_word(m, p.address + static_cast<uint32_t>(at)), hint);
    }
    return text;
}

// An unnamed property falls back to its number in decimal. hint_of_name later receives this label,
// and a bare number gives it the plain hint.
std::string property_label(machine_state& m, uint16_t property) {
    const char* name = number_name(info_of(m), symbol_kind::property, property);
    return name ? name : std::to_string(property);
}

// Objects and classes share this printer; kind is just the word in front. A parent, sibling or
// child of 0 needs no special case, as object_text turns it into "0 (nothing)".
void print_object(machine_state& m, const char* kind, uint16_t object) {
    quiet_trace quiet(m);
    std::fprintf(m.out, "%s %s\n", kind, object_text(m, object).c_str());
    std::fprintf(m.out, "  parent: %s\n", object_text(m, object_parent(m, object)).c_str());
    std::fprintf(m.out, "  sibling: %s\n", object_text(m, object_sibling(m, object)).c_str());
    std::fprintf(m.out, "  child: %s\n", object_text(m, object_child(m, object)).c_str());
    std::string attributes;
    for (uint16_t a : object_attributes(m, object)) attributes += " " + attribute_label(m, a);
    std::fprintf(m.out, "  attributes:%s\n", attributes.empty() ? " none" : attributes.c_str());
    std::fputs("  properties:\n", m.out);
    for (const object_property& p : object_properties(m, object)) {
        // No space follows the colon in the format because property_text puts one in front of each
        // value.
        std::fprintf(m.out, "    %s:%s\n", p.label.c_str(), property_data_text(m, p).c_str());
    }
}

// "object.property": the property's value on the object.
void print_object_property(machine_state& m, const debug_symbol& object, const debug_symbol& property) {
    quiet_trace quiet(m);
    uint16_t number = static_cast<uint16_t>(object.value);
    uint16_t id = static_cast<uint16_t>(property.value);
    found_property p = any_property(m, number, id);
    value_hint hint = hint_of_name(property.name);
    // An address of 0 means the object does not provide the property. Numbers from 64 up are
    // individual properties, which have no entry in the defaults table, so no default is offered
    // for them.
    if (p.address == 0 && id >= 64) {
        std::fprintf(m.out, "%s has no property %s.\n", object.name.c_str(), property.name.c_str());
    } else if (p.address == 0) {
        // The property is known to be absent here, so property_value yields the default rather
        // than data of the object.
        std::fprintf(m.out, "%s has no property %s; its default is %s.\n", object.name.c_str(), property.name.c_str(),
                     word_text(m, property_value(m, number, id), hint).c_str());
    } else {
        std::fprintf(m.out, "%s.%s =%s\n", object.name.c_str(), property.name.c_str(), property_text(m, p, hint).c_str());
    }
}

void print_array(machine_state& m, const debug_symbol& array) {
    uint32_t address = static_cast<uint32_t>(array.value);
    std::fprintf(m.out, "Array %s at $%08X, %u bytes:", array.name.c_str(), static_cast<unsigned>(address), static_cast<unsigned>(array.size));
    // The size is in bytes and the element is the width of one entry. An array of 40 bytes with
    // 2-byte entries has 20 entries: 16 are printed, then " ..." marks the rest.
    uint32_t entries = array.size / array.element;
    for (uint32_t i = 0; i < entries && i < 16; i++) {
        uint32_t at = address + i * array.element;
        std::fprintf(m.out, " %u", array.element == 2 ? read_memory_word(m, at) : read_memory_byte(m, at));
    }
    std::fputs(entries > 16 ? " ...\n" : "\n", m.out);
}

void print_routine(machine_state& m, const debug_routine& r) {
    std::fprintf(m.out, "Routine %s at $%08X", r.name.c_str(), static_cast<unsigned>(r.address));
    // A negative file index means no source position is known. It must be tested before it is used
    // as an index into sources.
    if (r.file >= 0) std::fprintf(m.out, ", %s:%d-%d", info_of(m).sources[static_cast<size_t>(r.file)].name.c_str(), r.line, r.end_line);
    // In the Z-machine a routine's first byte holds its number of locals, so the count comes from
    // the story and not from the debugging file.
    std::fprintf(m.out, ", %d locals\n", read_memory_byte(m, r.address));
}

// What a variable's value may be: an object, a routine, a dictionary
// word, a string; an action when the variable's name says so.
void print_number_meanings(machine_state& m, uint16_t value, const std::string& variable = "") {
    quiet_trace quiet(m);
    // Without the hint a small number would be listed as an action too often to be useful. The
    // tests after this one are independent: one value may print several lines, where meaning_of
    // settles for one.
    if (hint_of_name(variable) == value_hint::action) {
        if (const char* name = number_name(info_of(m), symbol_kind::action, value)) std::fprintf(m.out, "  action %s\n", name);
    }
    if (is_object(m, value)) std::fprintf(m.out, "  object %s\n", object_text(m, value).c_str());
    if (const debug_routine* r = routine_of_packed(m, value)) std::fprintf(m.out, "  routine %s\n", r->name.c_str());
    if (is_dictionary_word(m, value)) std::fprintf(m.out, "  dictionary word '%s'\n", zstring_text(m, value).c_str());
    if (is_string(m, value)) std::fprintf(m.out, "  string \"%s\"\n", zstring_text(m, unpack_string(m, value)).c_str());
}

// print NUMBER: every name the value has, then what it may point at.
void print_every_name(machine_state& m, uint16_t value) {
    const debug_info& info = info_of(m);
    struct kind_name {
        symbol_kind kind;
        const char* text;
    };
    for (kind_name k : {kind_name{symbol_kind::action, "action"}, kind_name{symbol_kind::attribute, "attribute"},
                        kind_name{symbol_kind::property, "property"}, kind_name{symbol_kind::global, "global"}}) {
        // Attributes run from 0 to 31 up to version 3 and from 0 to 47 after that, so a larger
        // value is not looked up as an attribute.
        if (k.kind == symbol_kind::attribute && value >= (m.version <= 3 ? 32 : 48)) continue;
        if (const char* name = number_name(info, k.kind, value)) std::fprintf(m.out, "  %s %s\n", k.text, name);
    }
    // The whole symbol list is walked instead of asking for one name by number, so several
    // constants with the same value are each printed.
    for (const debug_symbol& s : info.symbols) {
        if ((s.kind == symbol_kind::constant || s.kind == symbol_kind::class_ || s.kind == symbol_kind::array) && s.value == value) {
            std::fprintf(m.out, "  %s %s\n", s.kind == symbol_kind::constant ? "constant" : s.kind == symbol_kind::class_ ? "class" : "array",
                         s.name.c_str());
        }
    }
    print_number_meanings(m, value);
}

// A local of the frame's routine, by name.
bool print_local(machine_state& m, const std::string& name, int frame) {
    // The routine comes from the frame's position in the code, so the same name may mean different
    // locals in different frames.
    const debug_routine* r = routine_at(info_of(m), frame_position(m, frame));
    if (!r) return false;
    // A Z-machine routine has at most 15 locals; further names in the debugging file would have no
    // slot in the frame.
    for (size_t i = 0; i < r->locals.size() && i < 15; i++) {
        if (strcasecmp(r->locals[i].c_str(), name.c_str()) != 0) continue;
        // Locals sit in order from the frame's stack base. With a base of 40 the third name has i
        // = 2 and slot 42, and is shown as local 3, since the machine counts locals from 1.
        unsigned slot = m.frames[frame].stack_base + static_cast<unsigned>(i);
        // A slot beyond the value stack shows as 0 instead of being read.
        uint16_t value = slot < stack_words ? m.value_stack[slot] : 0;
        std::fprintf(m.out, "%s = %u (local %zu of %s)\n", r->locals[i].c_str(), value, i + 1, r->name.c_str());
        print_number_meanings(m, value, r->locals[i]);
        return true;
    }
    return false;
}

// Decimal, or hexadecimal after "$" or "0x"; false when it is not a number.
bool read_number(const std::string& text, uint16_t* value) {
    const char* p = text.c_str();
    int base = 10;
    if (*p == '$') p++, base = 16;
    else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2, base = 16;
    char* end = nullptr;
    // This refuses an empty number, as in a bare "$", and also signs and spaces, which strtol
    // would accept. Hence "-5" is no number here and goes on to the expression parser.
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    long number = std::strtol(p, &end, base);
    // Any leftover character makes the text a non-number. "face" passes the hexadecimal digit test
    // above, but strtol in base 10 stops at once, so it is still looked up as a name; "$face"
    // gives 64206. Values above 65535 do not fit a machine word.
    if (*end != 0 || number > 65535) return false;
    *value = static_cast<uint16_t>(number);
    return true;
}

// Names hold letters, digits and underscores and do not start with a digit. debug_print uses this
// to choose its path: "lamp.a.b" fails because the part after the first dot still holds a dot, and
// "lamp." fails on its empty second part.
bool identifier(const std::string& text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

// An object wins over a class of the same name, matching the order in print_name.
const debug_symbol* object_or_class(machine_state& m, const std::string& name) {
    const debug_symbol* s = find_symbol(info_of(m), name, symbol_kind::object);
    return s ? s : find_symbol(info_of(m), name, symbol_kind::class_);
}

// A name alone, as print has always shown it; false when it is no name.
bool print_name(machine_state& m, const std::string& name, int frame) {
    const debug_info& info = info_of(m);
    // The order of these lookups decides what a shared name means. Locals come first, so a local
    // hides a global of the same name.
    if (print_local(m, name, frame)) return true;
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::global)) {
        uint16_t value = read_global(m, s->value);
        std::fprintf(m.out, "%s = %u (variable %d)\n", s->name.c_str(), value, s->value);
        print_number_meanings(m, value, s->name);
        return true;
    }
    // The comma operator runs the void printer and then returns true; the next lines use the same
    // form.
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::object)) return print_object(m, "Object", static_cast<uint16_t>(s->value)), true;
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::class_)) return print_object(m, "Class", static_cast<uint16_t>(s->value)), true;
    // For a routine the symbol's value is an index into info.routines, not an address.
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::routine)) return print_routine(m, info.routines[static_cast<size_t>(s->value)]), true;
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::array)) return print_array(m, *s), true;
    struct kind_name {
        symbol_kind kind;
        const char* text;
    };
    for (kind_name k : {kind_name{symbol_kind::constant, "Constant"}, kind_name{symbol_kind::property, "Property"},
                        kind_name{symbol_kind::attribute, "Attribute"}, kind_name{symbol_kind::action, "Action"}}) {
        if (const debug_symbol* s = find_symbol(info, name, k.kind)) {
            std::fprintf(m.out, "%s %s = %d\n", k.text, s->name.c_str(), s->value);
            // A constant may be negative or larger than a word. The range test keeps the cast from
            // shortening it to a different number and listing meanings for that.
            if (k.kind == symbol_kind::constant && s->value >= 0 && s->value <= 65535) print_number_meanings(m, static_cast<uint16_t>(s->value));
            return true;
        }
    }
    return false;
}

}  // namespace

// Gives the number, then the name from the debugging file, then the short name from the story, for
// example: 12 lamp "brass lamp". meaning_of cuts this text at its first space, so the number must
// stay in front with a space after it.
std::string object_text(machine_state& m, uint16_t object) {
    if (object == 0) return "0 (nothing)";
    std::string text = std::to_string(object);
    if (const char* name = number_name(info_of(m), symbol_kind::object, object)) text += std::string(" ") + name;
    // The property table starts with a byte giving the length of the short name, and the encoded
    // text follows it, hence the + 1.
    if (is_object(m, object)) text += " \"" + zstring_text(m, property_table_address(m, object) + 1) + "\"";
    return text;
}

std::string attribute_label(machine_state& m, uint16_t attribute) {
    const char* name = number_name(info_of(m), symbol_kind::attribute, attribute);
    return name ? name : std::to_string(attribute);
}

// Tests each attribute number in turn, so the result is in ascending order. The limit depends on
// the version, because versions up to 3 store 32 attributes and later ones 48.
std::vector<uint16_t> object_attributes(machine_state& m, uint16_t object) {
    std::vector<uint16_t> set;
    int attribute_count = m.version <= 3 ? 32 : 48;
    for (int a = 0; a < attribute_count; a++) {
        if (object_has_attribute(m, object, static_cast<uint16_t>(a))) set.push_back(static_cast<uint16_t>(a));
    }
    return set;
}

std::vector<object_property> object_properties(machine_state& m, uint16_t object) {
    quiet_trace quiet(m);
    const debug_info& info = info_of(m);
    std::vector<object_property> properties;
    // At most 63 properties in the chain; a damaged table ends earlier.
    uint16_t property = next_property(m, object, 0);
    // Asking for the property after 0 gives the first one, and a result of 0 ends the chain. The
    // bound on i stops the walk if the chain in memory loops.
    for (int i = 0; property != 0 && i < 64; i++, property = next_property(m, object, property)) {
        found_property p = find_property(m, object, static_cast<uint8_t>(property));
        properties.push_back({property, property_label(m, property), p.address, static_cast<uint32_t>(p.length)});
    }
    // Then the individual properties, in the table property 3 points at.
    found_property table = find_property(m, object, 3);
    // Property 3 is taken as the table pointer only when the debugging file gives it no name; a
    // named property 3 is the story's own. It must also hold at least a word. Otherwise at stays 0
    // and the loop below does not run.
    uint32_t at = table.length >= 2 && number_name(info, symbol_kind::property, 3) == nullptr ? read_memory_word(m, table.address) : 0;
    for (int i = 0; at != 0 && at < memory_size && i < 256; i++) {
        // The top bit is a flag stored with the identifier, so it is masked off before the name
        // lookup. An identifier of 0 ends the table.
        uint16_t id = read_memory_word(m, at) & 0x7FFF;
        if (id == 0) break;
        uint8_t length = read_memory_byte(m, at + 2);
        properties.push_back({id, property_label(m, id), at + 3, length});
        // An entry is a word of identifier, a byte of length and then the data. An entry at $1000
        // with length 4 has its data at $1003, and the next entry starts at $1007.
        at += 3u + length;
    }
    return properties;
}

// The hint comes from the label, so a property such as n_to shows its words as objects while an
// unnamed one shows them plain.
std::string property_data_text(machine_state& m, const object_property& p) {
    quiet_trace quiet(m);
    return property_text(m, found_property{p.address, p.length}, hint_of_name(p.label));
}

// Looks at the root node alone, the operation that produced the final value. The parent of
// something is an object whatever stands below it, while a sum gets the plain hint even if it adds
// two objects.
value_hint hint_of_expression(machine_state& m, const debug_expression& e) {
    const expression_node& n = e.nodes[static_cast<size_t>(e.root)];
    switch (n.op) {
    case expression_op::parent:
    case expression_op::child:
    case expression_op::sibling: return value_hint::object;
    case expression_op::global: {
        // The library names some globals twice (sys__glob1 is location):
        // the name typed tells more than the number's first name.
        size_t first = e.text.find_first_not_of(' ');
        size_t last = e.text.find_last_not_of(' ');
        // An expression of nothing but spaces would make first npos, so it is tested before the
        // substring is taken. With " noun " first is 1 and last is 4, which cuts out "noun".
        value_hint typed = first == std::string::npos ? value_hint::plain : hint_of_name(e.text.substr(first, last + 1 - first));
        if (typed != value_hint::plain) return typed;
        // The typed text gave no hint, so the name recorded for the variable's number is tried.
        const char* name = number_name(info_of(m), symbol_kind::global, n.value);
        return hint_of_name(name ? name : "");
    }
    case expression_op::property: {
        const expression_node& p = e.nodes[static_cast<size_t>(n.right)];
        // The property's name is known when its number stands directly in the expression. When the
        // number is itself computed there is no name to look up, and the hint is plain.
        const char* name = p.op == expression_op::number ? number_name(info_of(m), symbol_kind::property, p.value) : nullptr;
        return hint_of_name(name ? name : "");
    }
    default: return value_hint::plain;
    }
}

// The one place the debugger captures the story's text: the Z-string at
// the address, through a sink of the debugger's own (cut at 255
// characters); a new line shows as ^, as Inform writes it, other codes
// beyond ASCII as ?.
std::string zstring_text(machine_state& m, uint32_t address) {
    struct captured {
        char text[255];
        size_t length;
    } c{};
    print_zstring_to(m, address, {[](void* context, uint8_t code) {
                         auto& to = *static_cast<captured*>(context);
                         // The sink returns nothing and so cannot stop the decoder; once the
                         // buffer is full it drops each further character.
                         if (to.length == sizeof to.text) return;
                         to.text[to.length++] = static_cast<char>(code >= 32 && code < 127 ? code : code == 13 ? '^' : '?');
                     },
                     &c});
    // The buffer has no terminating zero when all 255 characters are used, so the length has to be
    // passed along.
    return std::string(c.text, c.length);
}

value_hint hint_of_name(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Any name that contains "action" matches, in either case, so action_to_be counts as well as
    // action. This test comes before the object names.
    if (lower.find("action") != std::string::npos) return value_hint::action;
    static const char* const object_names[] = {"found_in", "door_to", "add_to_scope", "self", "noun", "second", "location",
                                               "actor", "player", "real_location", "parent", "child", "sibling"};
    for (const char* n : object_names) {
        if (lower == n) return value_hint::object;
    }
    // The map: n_to, s_to, ... in_to, out_to.
    if (lower.size() > 3 && lower.size() <= 6 && lower.compare(lower.size() - 3, 3, "_to") == 0) return value_hint::object;
    return value_hint::plain;
}

// Returns the first meaning that fits, with a leading space so it can be put straight after the
// number, or an empty text. The hint is tried first, then routine, dictionary word and string. An
// action hint without a matching action name falls through to those.
std::string meaning_of(machine_state& m, uint16_t value, value_hint hint) {
    quiet_trace quiet(m);
    if (hint == value_hint::action) {
        if (const char* name = number_name(info_of(m), symbol_kind::action, value)) return std::string(" (") + name + ")";
    }
    if (hint == value_hint::object && is_object(m, value)) {
        std::string text = object_text(m, value);
        // Drops the number that object_text puts in front, since the caller has already shown it:
        // 12 lamp "brass lamp" becomes (lamp "brass lamp").
        return " (" + text.substr(text.find(' ') + 1) + ")";
    }
    if (hint == value_hint::object && value == 0) return " (nothing)";
    if (const debug_routine* r = routine_of_packed(m, value)) return " (routine " + r->name + ")";
    // Values under 256 are not tried as dictionary words, so small numbers stay plain numbers.
    if (value >= 256 && is_dictionary_word(m, value)) return " ('" + zstring_text(m, value) + "')";
    if (is_string(m, value)) return " (string \"" + zstring_text(m, unpack_string(m, value)) + "\")";
    return "";
}

// The format letter picks how the same 16 bits are read: 65535 is $FFFF with x and -1 with d,
// while the default shows it unsigned with its meaning.
std::string expression_value_text(machine_state& m, const debug_expression& e, uint16_t value, char format) {
    char number[16];
    std::string text = e.text + " = ";
    switch (format) {
    case 'x': std::snprintf(number, sizeof number, "$%04X", value); return text + number;
    case 'd': return text + std::to_string(static_cast<int16_t>(value));
    case 's': {
        quiet_trace quiet(m);
        return text + "\"" + zstring_text(m, unpack_string(m, value)) + "\"";
    }
    case 'o': {
        quiet_trace quiet(m);
        // Zero is let through because object_text shows it as nothing; any other number outside
        // the object range is named as such.
        if (value != 0 && !is_object(m, value)) return text + std::to_string(value) + " (not an object)";
        return text + object_text(m, value);
    }
    default: return text + std::to_string(value) + meaning_of(m, value, hint_of_expression(m, e));
    }
}

// Tries the narrowest reading first: a number, then object.property, then a single name, and last
// an expression. A format letter skips the first three, because their printers have fixed layouts
// and take no format.
void debug_print(machine_state& m, const char* argument, int frame, char format) {
    std::string name = argument;
    uint16_t number;
    if (name.empty()) {
        std::fputs("Print what? Give a name, a number or an expression.\n", m.out);
        return;
    }
    if (format == 0 && read_number(name, &number)) {
        std::fprintf(m.out, "%u = $%04X\n", number, number);
        print_every_name(m, number);
        return;
    }
    size_t dot = name.find('.');
    if (format == 0 && dot != std::string::npos && identifier(name.substr(0, dot)) && identifier(name.substr(dot + 1))) {
        const debug_symbol* object = object_or_class(m, name.substr(0, dot));
        const debug_symbol* property = find_symbol(info_of(m), name.substr(dot + 1), symbol_kind::property);
        // If either half is unknown, control goes on to the expression parser, which can read the
        // text its own way or supply the error message.
        if (object && property) return print_object_property(m, *object, *property);
    }
    if (format == 0 && identifier(name) && print_name(m, name, frame)) return;
    // The frame's position gives the parser the routine whose local names apply, and evaluation
    // uses the same frame for their values.
    uint32_t at = frame_position(m, frame);
    debug_expression e;
    std::string message;
    uint16_t value;
    // Evaluation runs only after a successful parse, and value is read only when both succeed.
    // Either step's failure is reported through the same message.
    if (!parse_expression(m, name, routine_at(info_of(m), at), &e, &message) || !evaluate_expression(m, e, frame, &value, &message)) {
        std::fprintf(m.out, "%s\n", message.c_str());
        return;
    }
    std::fprintf(m.out, "%s\n", expression_value_text(m, e, value, format).c_str());
}

}  // namespace nurlo::core
