#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vm/vm.h"

void fatal(const char* format, ...) {
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::exit(1);
}

void fatal_story_fault(const char* what) {
    fatal("\n*** %s (near %06X)\n", what, static_cast<unsigned>(machine.pc));
}
