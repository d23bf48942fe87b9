// print NAME: what a name of the debugging file, or a number, stands for
// in the running story, shown the way an author would look it up.
//
// Nothing here writes to the machine: object and property lookups read
// through the checked accessors, strings are decoded into the debugger's
// own sink, and the -d trace is held back while the debugger looks.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug/debugging.h"
#include "objects/objects.h"
#include "text/text.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

const debug_info& info_of(machine_state& m) { return *m.debugging; }

// The -d trace of property lookups is the story's, not the debugger's.
struct quiet_trace {
    machine_state& m;
    bool was;
    explicit quiet_trace(machine_state& machine) : m(machine), was(machine.settings.trace) { m.settings.trace = false; }
    ~quiet_trace() { m.settings.trace = was; }
};

// The Z-string at the address as text, through a sink of the debugger's
// own (cut at 255 characters): a new line shows as ^, as Inform writes it,
// other codes beyond ASCII as ?.
std::string zstring_text(machine_state& m, uint32_t address) {
    struct captured {
        char text[255];
        size_t length;
    } c{};
    print_zstring_to(m, address, {[](void* context, uint8_t code) {
                         auto& to = *static_cast<captured*>(context);
                         if (to.length == sizeof to.text) return;
                         to.text[to.length++] = static_cast<char>(code >= 32 && code < 127 ? code : code == 13 ? '^' : '?');
                     },
                     &c});
    return std::string(c.text, c.length);
}

// The largest object number the file names: objects are 1 to it.
int32_t object_count(machine_state& m) { return static_cast<int32_t>(info_of(m).object_names.size()) - 1; }

bool is_object(machine_state& m, uint32_t value) { return value >= 1 && static_cast<int32_t>(value) <= object_count(m); }

std::string object_text(machine_state& m, uint16_t object) {
    if (object == 0) return "0 (nothing)";
    std::string text = std::to_string(object);
    if (const char* name = number_name(info_of(m), symbol_kind::object, object)) text += std::string(" ") + name;
    if (is_object(m, object)) text += " \"" + zstring_text(m, property_table_address(m, object) + 1) + "\"";
    return text;
}

const debug_routine* routine_of_packed(machine_state& m, uint16_t value) {
    if (value == 0) return nullptr;
    const debug_routine* r = routine_at(info_of(m), unpack_routine(m, value));
    return r && r->address == unpack_routine(m, value) ? r : nullptr;
}

bool is_string(machine_state& m, uint16_t value) {
    uint32_t address = unpack_string(m, value);
    return value != 0 && address >= info_of(m).strings_start && address < info_of(m).strings_end;
}

// The dictionary entry at the address, if one starts there.
bool is_dictionary_word(machine_state& m, uint32_t address) {
    uint32_t d = m.dictionary_address;
    uint32_t start = d + 1 + read_memory_byte(m, d) + 3;
    uint32_t length = read_memory_byte(m, start - 3);
    int16_t count = static_cast<int16_t>(read_memory_word(m, start - 2));
    if (length == 0 || count <= 0 || address < start) return false;
    return (address - start) % length == 0 && (address - start) / length < static_cast<uint32_t>(count);
}

// A word of a property or array, with the one meaning that names it best.
std::string word_text(machine_state& m, uint16_t value) {
    std::string text = std::to_string(value);
    if (const debug_routine* r = routine_of_packed(m, value)) return text + " (routine " + r->name + ")";
    if (is_string(m, value)) return text + " (string \"" + zstring_text(m, unpack_string(m, value)) + "\")";
    if (value >= 256 && is_dictionary_word(m, value)) return text + " ('" + zstring_text(m, value) + "')";
    return text;
}

// A property's data: its byte, or its words (an odd last byte is left out).
std::string property_text(machine_state& m, found_property p) {
    if (p.length == 1) return " " + std::to_string(read_memory_byte(m, p.address));
    std::string text;
    for (size_t at = 0; at + 1 < p.length; at += 2) text += " " + word_text(m, read_memory_word(m, p.address + static_cast<uint32_t>(at)));
    return text;
}

void print_object(machine_state& m, const char* kind, uint16_t object) {
    quiet_trace quiet(m);
    const debug_info& info = info_of(m);
    std::fprintf(m.out, "%s %s\n", kind, object_text(m, object).c_str());
    std::fprintf(m.out, "  parent: %s\n", object_text(m, object_parent(m, object)).c_str());
    std::fprintf(m.out, "  sibling: %s\n", object_text(m, object_sibling(m, object)).c_str());
    std::fprintf(m.out, "  child: %s\n", object_text(m, object_child(m, object)).c_str());
    std::string attributes;
    int attribute_count = m.version <= 3 ? 32 : 48;
    for (int a = 0; a < attribute_count; a++) {
        if (!object_has_attribute(m, object, static_cast<uint16_t>(a))) continue;
        const char* name = number_name(info, symbol_kind::attribute, a);
        attributes += " " + (name ? std::string(name) : std::to_string(a));
    }
    std::fprintf(m.out, "  attributes:%s\n", attributes.empty() ? " none" : attributes.c_str());
    std::fputs("  properties:\n", m.out);
    // At most 63 properties in the chain; a damaged table ends earlier.
    uint16_t property = next_property(m, object, 0);
    for (int i = 0; property != 0 && i < 64; i++, property = next_property(m, object, property)) {
        found_property p = find_property(m, object, static_cast<uint8_t>(property));
        const char* name = number_name(info, symbol_kind::property, property);
        std::fprintf(m.out, "    %s:%s\n", name ? name : std::to_string(property).c_str(), property_text(m, p).c_str());
    }
}

// "object.property": the property's value on the object.
void print_object_property(machine_state& m, const std::string& object_name, const std::string& property_name) {
    const debug_info& info = info_of(m);
    const debug_symbol* object = find_symbol(info, object_name, symbol_kind::object);
    if (!object) object = find_symbol(info, object_name, symbol_kind::class_);
    const debug_symbol* property = find_symbol(info, property_name, symbol_kind::property);
    if (!object || !property || property->value < 1 || property->value > 63) {
        std::fprintf(m.out, "\"%s.%s\" is not known.\n", object_name.c_str(), property_name.c_str());
        return;
    }
    quiet_trace quiet(m);
    uint16_t number = static_cast<uint16_t>(object->value);
    found_property p = find_property(m, number, static_cast<uint8_t>(property->value));
    if (p.length == 0) {
        std::fprintf(m.out, "%s has no property %s; its default is %s.\n", object->name.c_str(), property->name.c_str(),
                     word_text(m, property_value(m, number, static_cast<uint16_t>(property->value))).c_str());
        return;
    }
    std::fprintf(m.out, "%s.%s =%s\n", object->name.c_str(), property->name.c_str(), property_text(m, p).c_str());
}

void print_array(machine_state& m, const debug_symbol& array) {
    uint32_t address = static_cast<uint32_t>(array.value);
    std::fprintf(m.out, "Array %s at $%08X, %u bytes:", array.name.c_str(), static_cast<unsigned>(address), static_cast<unsigned>(array.size));
    uint32_t entries = array.size / array.element;
    for (uint32_t i = 0; i < entries && i < 16; i++) {
        uint32_t at = address + i * array.element;
        std::fprintf(m.out, " %u", array.element == 2 ? read_memory_word(m, at) : read_memory_byte(m, at));
    }
    std::fputs(entries > 16 ? " ...\n" : "\n", m.out);
}

void print_routine(machine_state& m, const debug_routine& r) {
    std::fprintf(m.out, "Routine %s at $%08X", r.name.c_str(), static_cast<unsigned>(r.address));
    if (r.file >= 0) std::fprintf(m.out, ", %s:%d-%d", info_of(m).sources[static_cast<size_t>(r.file)].name.c_str(), r.line, r.end_line);
    std::fprintf(m.out, ", %d locals\n", read_memory_byte(m, r.address));
}

// What a number may be: an object, a routine, a dictionary word, a string.
void print_number_meanings(machine_state& m, uint16_t value) {
    quiet_trace quiet(m);
    if (is_object(m, value)) std::fprintf(m.out, "  object %s\n", object_text(m, value).c_str());
    if (const debug_routine* r = routine_of_packed(m, value)) std::fprintf(m.out, "  routine %s\n", r->name.c_str());
    if (is_dictionary_word(m, value)) std::fprintf(m.out, "  dictionary word '%s'\n", zstring_text(m, value).c_str());
    if (is_string(m, value)) std::fprintf(m.out, "  string \"%s\"\n", zstring_text(m, unpack_string(m, value)).c_str());
}

// A local of the routine at pc, by name.
bool print_local(machine_state& m, const std::string& name) {
    const debug_routine* r = routine_at(info_of(m), m.pc);
    if (!r) return false;
    for (size_t i = 0; i < r->locals.size() && i < 15; i++) {
        if (strcasecmp(r->locals[i].c_str(), name.c_str()) != 0) continue;
        uint16_t value = read_variable(m, static_cast<int>(i + 1));
        std::fprintf(m.out, "%s = %u (local %zu of %s)\n", r->locals[i].c_str(), value, i + 1, r->name.c_str());
        print_number_meanings(m, value);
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
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    long number = std::strtol(p, &end, base);
    if (*end != 0 || number > 65535) return false;
    *value = static_cast<uint16_t>(number);
    return true;
}

}  // namespace

void debug_print(machine_state& m, const char* argument) {
    const debug_info& info = info_of(m);
    std::string name = argument;
    uint16_t number;
    if (name.empty()) {
        std::fputs("Print what? Give a name or a number.\n", m.out);
        return;
    }
    if (read_number(name, &number)) {
        std::fprintf(m.out, "%u = $%04X\n", number, number);
        print_number_meanings(m, number);
        return;
    }
    size_t dot = name.find('.');
    if (dot != std::string::npos) return print_object_property(m, name.substr(0, dot), name.substr(dot + 1));
    if (print_local(m, name)) return;
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::global)) {
        uint16_t value = read_variable(m, s->value);
        std::fprintf(m.out, "%s = %u (variable %d)\n", s->name.c_str(), value, s->value);
        print_number_meanings(m, value);
        return;
    }
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::object)) return print_object(m, "Object", static_cast<uint16_t>(s->value));
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::class_)) return print_object(m, "Class", static_cast<uint16_t>(s->value));
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::routine)) return print_routine(m, info.routines[static_cast<size_t>(s->value)]);
    if (const debug_symbol* s = find_symbol(info, name, symbol_kind::array)) return print_array(m, *s);
    struct kind_name {
        symbol_kind kind;
        const char* text;
    };
    for (kind_name k : {kind_name{symbol_kind::constant, "Constant"}, kind_name{symbol_kind::property, "Property"},
                        kind_name{symbol_kind::attribute, "Attribute"}, kind_name{symbol_kind::action, "Action"}}) {
        if (const debug_symbol* s = find_symbol(info, name, k.kind)) {
            std::fprintf(m.out, "%s %s = %d\n", k.text, s->name.c_str(), s->value);
            if (k.kind == symbol_kind::constant && s->value >= 0 && s->value <= 65535) print_number_meanings(m, static_cast<uint16_t>(s->value));
            return;
        }
    }
    std::fprintf(m.out, "\"%s\" is not known.\n", name.c_str());
}

}  // namespace nurlo::core
