// PLACEHOLDER: not built yet.
#include "objects/objects.h"
#include "vm/vm.h"

uint32_t find_property(uint16_t, uint8_t) { return 0; }
void op_get_prop() { op_invalid(); }
void op_get_prop_addr() { op_invalid(); }
void op_get_next_prop() { op_invalid(); }
void op_get_prop_len() { op_invalid(); }
void op_put_prop() { op_invalid(); }
void op_get_prop_byte() { op_invalid(); }
void op_get_prop_word() { op_invalid(); }
