// PLACEHOLDER: not built yet.
#include "debug/debugging.h"
#include "vm/vm.h"

void debugger_console() {}
