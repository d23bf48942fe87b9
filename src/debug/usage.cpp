// PLACEHOLDER: not built yet.
#include "debug/debugging.h"
#include "vm/vm.h"

void list_usage() {}
void write_usage_file(const char*) {}
