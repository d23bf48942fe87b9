// PLACEHOLDER: not built yet.
#include "persist/persist.h"
#include "vm/vm.h"

void save_game(int) {}
void restore_game() {}
void op_save_branch() { op_invalid(); }
void op_save_store() { op_invalid(); }
void op_restore_branch() { op_invalid(); }
void op_restore_store() { op_invalid(); }
void op_save_ext() { op_invalid(); }
void op_restore_ext() { op_invalid(); }
