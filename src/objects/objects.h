// Objects: the object tree, attributes and properties.
#pragma once

#include <cstdint>

// --- tree.cpp: entries, the tree and its instructions ---------------------
// Address of object n's entry (any n, 0 included; no range test).
uint32_t object_entry_address(uint16_t object);
// The object's property table address, scaled in versions 9 and 10.
uint32_t property_table_address(uint16_t object);
// The tree fields of an entry: one byte in versions 1-3 (a write keeps the
// low 8 bits), one word later.
uint16_t object_parent(uint16_t object);
uint16_t object_sibling(uint16_t object);
uint16_t object_child(uint16_t object);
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
void op_get_prop();
void op_get_prop_addr();
void op_get_next_prop();
void op_get_prop_len();
void op_put_prop();
void op_get_prop_byte();
void op_get_prop_word();
