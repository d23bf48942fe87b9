// Objects: the object tree, attributes and properties.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/machine_state.h"

namespace nurlo::core {

// --- tree.cpp: entries, the tree and its instructions ---------------------
// Address of object n's entry (any n, 0 included; no range test).
inline uint32_t object_entry_address(machine_state& m, uint16_t object) {
    return m.object_entries + m.object_entry_size * object;
}
// The same where the layout is known (wide: versions 4 and later), so that
// the entry size is a constant: for walks that test the version once,
// given m.object_entries.
// Every entry lies inside story memory, whatever the numbers: the table's
// address is a header word scaled by at most 4 and an object number at
// most 0xFFFF. So these walks read an entry's fields without a test.
static_assert((0xFFFFu << 2) + 126 + 14u * 0xFFFF + 14 <= memory_size);
template <bool wide>
[[gnu::always_inline]] inline uint32_t object_entry_address_in(uint32_t object_entries, uint16_t object) {
    return object_entries + (wide ? 14u : 9u) * object;
}
// The object's property table address, scaled in versions 9 and 10.
uint32_t property_table_address(machine_state& m, uint16_t object);
// The same in one layout, read without a test: the word lies inside the
// entry.
template <bool wide>
[[gnu::always_inline]] inline uint32_t property_table_address_in(machine_state& m, uint16_t object) {
    uint32_t entry = object_entry_address_in<wide>(m.object_entries, object);
    return static_cast<uint32_t>(big_endian_word(m.story_memory + entry + (wide ? 12u : 7u))) << m.address_shift;
}
// The tree fields of an entry: one byte in versions 1-3 (a write keeps the
// low 8 bits), one word later. Inline, as the main loop reads them too.
// Read without a test (see object_entry_address_in), which a walk along a
// sibling chain would make at every step; a walk of one layout gives the
// table's address in a register (entries).
enum tree_field { parent_field = 0, sibling_field = 1, child_field = 2 };
template <bool wide>
[[gnu::always_inline]] inline uint32_t field_address(uint32_t entries, uint16_t object, tree_field field) {
    return object_entry_address_in<wide>(entries, object) + (wide ? 6u + 2u * field : 4u + field);
}
template <bool wide>
[[gnu::always_inline]] inline uint16_t field_of(machine_state& m, uint32_t entries, uint16_t object, tree_field field) {
    uint32_t at = field_address<wide>(entries, object, field);
    return wide ? big_endian_word(m.story_memory + at) : m.story_memory[at];
}
inline uint16_t read_tree_field(machine_state& m, uint16_t object, tree_field field) {
    if (m.version <= 3) return field_of<false>(m, m.object_entries, object, field);
    return field_of<true>(m, m.object_entries, object, field);
}
inline uint16_t object_parent(machine_state& m, uint16_t object) { return read_tree_field(m, object, parent_field); }
inline uint16_t object_sibling(machine_state& m, uint16_t object) { return read_tree_field(m, object, sibling_field); }
inline uint16_t object_child(machine_state& m, uint16_t object) { return read_tree_field(m, object, child_field); }
// Attribute a is bit 7 - a mod 8 of byte a / 8; numbers past the field
// reach the bytes after it, as the table layout has them (at most 8 KB
// past the entry, still inside story memory).
static_assert((0xFFFFu << 2) + 126 + 14u * 0xFFFF + 0xFFFF / 8 < memory_size);
inline uint32_t attribute_byte(machine_state& m, uint16_t object, uint16_t attribute) {
    return object_entry_address(m, object) + attribute / 8u;
}
inline uint8_t attribute_mask(uint16_t attribute) { return static_cast<uint8_t>(0x80 >> (attribute % 8)); }
inline bool object_has_attribute(machine_state& m, uint16_t object, uint16_t attribute) {
    return (m.story_memory[attribute_byte(m, object, attribute)] & attribute_mask(attribute)) != 0;
}
// set_attr (on) and clear_attr.
inline void set_attribute(machine_state& m, uint16_t object, uint16_t attribute, bool on) {
    uint32_t at = attribute_byte(m, object, attribute);
    uint8_t bits = read_memory_byte(m, at);
    uint8_t mask = attribute_mask(attribute);
    write_memory_byte(m, at, static_cast<uint8_t>(on ? bits | mask : bits & ~mask));
}
// Detaches the object from its parent, then makes it the first child of
// new_parent (0: no parent and no sibling). Traces with -d.
void move_object(machine_state& m, uint16_t object, uint16_t new_parent);
void op_get_sibling(machine_state& m);
void op_get_child(machine_state& m);
void op_get_parent(machine_state& m);
void op_jin(machine_state& m);
void op_test_attr(machine_state& m);
void op_set_attr(machine_state& m);
void op_clear_attr(machine_state& m);
void op_insert_obj(machine_state& m);
void op_remove_obj(machine_state& m);
void op_print_obj(machine_state& m);

// --- properties.cpp: property lookup and its instructions -----------------
// Where the object's property is: its data address and length (1-64), or
// address 0 and length 0 when the object lacks it. Traces with -d. (Two
// words wide, the pair comes back in two registers, not packed into one.)
struct found_property {
    uint32_t address;
    std::size_t length;
};
found_property find_property(machine_state& m, uint16_t object, uint8_t property);
// What get_prop reads: the property's byte or word, or the default.
uint16_t property_value(machine_state& m, uint16_t object, uint16_t property);
// What get_next_prop gives: the number of the property after this one (0:
// the first), 0 at the end or when the object lacks this one.
uint16_t next_property(machine_state& m, uint16_t object, uint16_t property);
// What get_prop_len gives for a property's data address.
uint16_t property_length_at(machine_state& m, uint16_t address);
// What put_prop does: writes the property's byte or word, if it has one.
void put_property(machine_state& m, uint16_t object, uint16_t property, uint16_t value);
void op_get_prop(machine_state& m);
void op_get_prop_addr(machine_state& m);
void op_get_next_prop(machine_state& m);
void op_get_prop_len(machine_state& m);
void op_put_prop(machine_state& m);
void op_get_prop_byte(machine_state& m);
void op_get_prop_word(machine_state& m);

}  // namespace nurlo::core
