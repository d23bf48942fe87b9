// PLACEHOLDER: not built yet.
#include "text/text.h"
#include "vm/vm.h"

void tokenise(uint32_t, uint32_t, uint32_t, int, int) {}
void op_tokenise() { op_invalid(); }
