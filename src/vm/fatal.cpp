// The ends of a run. A run ends by unwinding to its boundary (run_nurlo),
// which returns the status to whoever started it; nothing here ends the
// process.
#include <cstdarg>
#include <cstdio>

#include "vm/vm.h"

namespace nurlo::core {

void flush_output(machine_state& m) { std::fflush(m.out); }

void end_process(machine_state& m, int status) {
    flush_output(m);
    if (m.hooks.run_ending) m.hooks.run_ending(m);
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

static void write_message(machine_state& m, const char* format, va_list arguments) {
    flush_output(m);
    std::vfprintf(m.err, format, arguments);
}

void fatal(machine_state& m, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write_message(m, format, arguments);
    va_end(arguments);
    end_process(m, 1);
}

void fatal_fault(machine_state& m, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write_message(m, format, arguments);
    va_end(arguments);
    if (m.hooks.faulted) m.hooks.faulted(m);
    end_process(m, 1);
}

void fatal_story_fault(machine_state& m, const char* what) {
    fatal_fault(m, "\n*** %s (near %06X)\n", what, static_cast<unsigned>(m.pc));
}

}  // namespace nurlo::core
