// PLACEHOLDER: not built yet.
#include "objects/objects.h"
#include "vm/vm.h"

uint32_t object_entry_address(uint16_t) { return 0; }
uint32_t property_table_address(uint16_t) { return 0; }
void move_object(uint16_t, uint16_t) {}
void op_get_sibling() { op_invalid(); }
void op_get_child() { op_invalid(); }
void op_get_parent() { op_invalid(); }
void op_jin() { op_invalid(); }
void op_test_attr() { op_invalid(); }
void op_set_attr() { op_invalid(); }
void op_clear_attr() { op_invalid(); }
void op_insert_obj() { op_invalid(); }
void op_remove_obj() { op_invalid(); }
void op_print_obj() { op_invalid(); }
