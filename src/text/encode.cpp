// PLACEHOLDER: not built yet.
#include "text/text.h"
#include "vm/vm.h"

uint64_t encode_word(const uint8_t*, int) { return 0; }
void op_encode_text() { op_invalid(); }
