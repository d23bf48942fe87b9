// The ends of a run. A run ends by unwinding to its boundary (run_nurlo),
// which returns the status to whoever started it; nothing here ends the
// process.
#include <cstdarg>
#include <cstdio>

#include "vm/vm.h"

void flush_output(machine_state& m) { std::fflush(m.out); }

void end_process(machine_state& m, int status) {
    flush_output(m);
    if (count_instructions) {
        std::fprintf(m.err, "instructions executed: %llu\n",
                     static_cast<unsigned long long>(m.executed_instructions));
    }
    throw run_ended{status};
}

void wait_for_input(machine_state& m, int status) {
    flush_output(m);
    throw run_ended{status};
}

void fatal(machine_state& m, const char* format, ...) {
    flush_output(m);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(m.err, format, arguments);
    va_end(arguments);
    end_process(m, 1);
}

void fatal_story_fault(machine_state& m, const char* what) {
    fatal(m, "\n*** %s (near %06X)\n", what, static_cast<unsigned>(m.pc));
}
