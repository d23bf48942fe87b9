// Objects: the object tree, attributes and properties.
#pragma once

#include <cstdint>

#include "vm/machine_state.h"

// --- tree.cpp: entries, the tree and its instructions ---------------------
// Address of object n's entry (any n, 0 included; no range test).
inline uint32_t object_entry_address(uint16_t object) {
    if (machine.version <= 3) return machine.objects_address + 53 + 9u * object;
    return machine.objects_address + 112 + 14u * object;
}
// The object's property table address, scaled in versions 9 and 10.
uint32_t property_table_address(uint16_t object);
// The tree fields of an entry: one byte in versions 1-3 (a write keeps the
// low 8 bits), one word later. Inline, as the main loop reads them too.
enum tree_field { parent_field = 0, sibling_field = 1, child_field = 2 };
inline uint16_t read_tree_field(uint16_t object, tree_field field) {
    uint32_t entry = object_entry_address(object);
    if (machine.version <= 3) return read_memory_byte(entry + 4 + field);
    return read_memory_word(entry + 6 + 2 * field);
}
inline uint16_t object_parent(uint16_t object) { return read_tree_field(object, parent_field); }
inline uint16_t object_sibling(uint16_t object) { return read_tree_field(object, sibling_field); }
inline uint16_t object_child(uint16_t object) { return read_tree_field(object, child_field); }
// Attribute a is bit 7 - a mod 8 of byte a / 8; numbers past the field
// reach the bytes after it, as the table layout has them.
inline uint32_t attribute_byte(uint16_t object, uint16_t attribute) {
    return object_entry_address(object) + attribute / 8u;
}
inline uint8_t attribute_mask(uint16_t attribute) { return static_cast<uint8_t>(0x80 >> (attribute % 8)); }
inline bool object_has_attribute(uint16_t object, uint16_t attribute) {
    return (read_memory_byte(attribute_byte(object, attribute)) & attribute_mask(attribute)) != 0;
}
// set_attr (on) and clear_attr.
inline void set_attribute(uint16_t object, uint16_t attribute, bool on) {
    uint32_t at = attribute_byte(object, attribute);
    uint8_t bits = read_memory_byte(at);
    uint8_t mask = attribute_mask(attribute);
    write_memory_byte(at, static_cast<uint8_t>(on ? bits | mask : bits & ~mask));
}
// Detaches the object from its parent, then makes it the first child of
// new_parent (0: no parent and no sibling). Traces with -d.
void move_object(uint16_t object, uint16_t new_parent);
void op_get_sibling();
void op_get_child();
void op_get_parent();
void op_jin();
void op_test_attr();
void op_set_attr();
void op_clear_attr();
void op_insert_obj();
void op_remove_obj();
void op_print_obj();

// --- properties.cpp: property lookup and its instructions -----------------
// Data address of the object's property, 0 when absent; sets
// property_length when found. Traces with -d.
uint32_t find_property(uint16_t object, uint8_t property);
// What get_prop reads: the property's byte or word, or the default.
uint16_t property_value(uint16_t object, uint16_t property);
// What get_next_prop gives: the number of the property after this one (0:
// the first), 0 at the end or when the object lacks this one.
uint16_t next_property(uint16_t object, uint16_t property);
// What get_prop_len gives for a property's data address.
uint16_t property_length_at(uint16_t address);
// What put_prop does: writes the property's byte or word, if it has one.
void put_property(uint16_t object, uint16_t property, uint16_t value);
void op_get_prop();
void op_get_prop_addr();
void op_get_next_prop();
void op_get_prop_len();
void op_put_prop();
void op_get_prop_byte();
void op_get_prop_word();
