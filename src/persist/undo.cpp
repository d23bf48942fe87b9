// PLACEHOLDER: not built yet.
#include "persist/persist.h"
#include "vm/vm.h"

void capture_undo_image() {}
void apply_undo_image() {}
void op_save_undo() { op_invalid(); }
void op_restore_undo() { op_invalid(); }
void op_restart() { op_invalid(); }
