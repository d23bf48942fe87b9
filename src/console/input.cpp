// PLACEHOLDER: not built yet.
#include "console/console.h"
#include "vm/vm.h"

int read_line(const uint8_t**) { op_invalid(); return 0; }
void op_read() { op_invalid(); }
void op_read_char() { op_invalid(); }
void op_input_stream() { op_invalid(); }
