#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vm/vm.h"

void (*end_process_hook)(int status) = nullptr;

void flush_output() { std::fflush(stdout); }

void end_process(machine_state& m, int status) {
    flush_output();
    if (count_instructions) {
        std::fprintf(stderr, "instructions executed: %llu\n",
                     static_cast<unsigned long long>(m.executed_instructions));
    }
    if (end_process_hook) end_process_hook(status);
    std::exit(status);
}

void fatal(machine_state& m, const char* format, ...) {
    flush_output();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    end_process(m, 1);
}

void fatal_story_fault(machine_state& m, const char* what) {
    fatal(m, "\n*** %s (near %06X)\n", what, static_cast<unsigned>(m.pc));
}
