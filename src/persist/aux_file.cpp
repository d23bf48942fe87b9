// PLACEHOLDER: not built yet.
#include "persist/persist.h"
#include "vm/vm.h"

bool open_aux_file(const char*) { return false; }
void aux_save() {}
void aux_restore() {}
