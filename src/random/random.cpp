// PLACEHOLDER: not built yet.
#include "random/random.h"
#include "vm/vm.h"

void random_seed(uint16_t) {}
int random_draw(int) { return 1; }
void op_random() { op_invalid(); }
