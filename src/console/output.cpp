// PLACEHOLDER: not built yet.
#include "console/console.h"
#include "vm/vm.h"
#include <cstdio>

void output_char(uint8_t) {}
void flush_line() { std::fflush(stdout); }
void screen_newline() {}
void select_output_stream(int16_t, uint16_t) {}
