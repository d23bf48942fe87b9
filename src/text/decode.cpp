// PLACEHOLDER: not built yet.
#include "text/text.h"
#include "vm/vm.h"

const char alphabet_table_version1[79] = "";
const char alphabet_table_default[79] = "";
uint32_t print_zstring(uint32_t address) { return address; }
void op_print() { op_invalid(); }
void op_print_ret() { op_invalid(); }
void op_print_addr() { op_invalid(); }
void op_print_paddr() { op_invalid(); }
