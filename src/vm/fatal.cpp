// The ends of a run. A handler that stops the run records the stop in the
// machine and returns; the loop sees it where control comes back from the
// handler and returns it to whoever started the run. Only an end deep
// inside a procedure that cannot return its way out (a fault, a quit from
// the debugger) unwinds to the run's boundary, with the record already
// made. Nothing here ends the process.
#include <cstdarg>
#include <cstdio>

#include "vm/vm.h"

namespace nurlo::core {

void flush_output(machine_state& m) { std::fflush(m.out); }

void finish_run(machine_state& m, int status) {
    flush_output(m);
    if (m.hooks.run_ending) m.hooks.run_ending(m);
    if (count_instructions) {
        std::fprintf(m.err, "instructions executed: %llu\n",
                     static_cast<unsigned long long>(m.executed_instructions));
    }
    m.stop = run_stop::finished;
    m.exit_status = status;
}

void end_process(machine_state& m, int status) {
    finish_run(m, status);
    throw run_ended{status};
}

void leave_run(machine_state& m) { throw run_ended{m.exit_status}; }

void wait_for_input(machine_state& m, run_stop stop) {
    flush_output(m);
    m.stop = stop;
}

// Formats "<lead>*** <words>\n" into the fault record, marking where its
// parts start, and writes it to the error stream after the output.
static void record_message(machine_state& m, fault_kind kind, const char* lead, const char* format,
                           va_list arguments) {
    fault_record& f = m.fault;
    f.kind = kind;
    f.pc = m.pc;
    constexpr int room = sizeof f.text;
    int at = std::snprintf(f.text, room, "%s", lead);
    f.message_at = static_cast<uint16_t>(at);
    at += std::snprintf(f.text + at, room - at, "*** ");
    f.words_at = static_cast<uint16_t>(at);
    va_list copy;
    va_copy(copy, arguments);
    int words = std::vsnprintf(f.text + at, room - at, format, copy);
    va_end(copy);
    if (words > 0) at = at + words < room - 2 ? at + words : room - 2;
    f.text[at++] = '\n';
    f.text[at] = 0;
    f.length = static_cast<uint16_t>(at);

    flush_output(m);
    // Written from the format, so that a message longer than the record
    // still reaches the error stream whole.
    std::fputs(lead, m.err);
    std::fputs("*** ", m.err);
    std::vfprintf(m.err, format, arguments);
    std::fputc('\n', m.err);
}

static void record_formatted(machine_state& m, fault_kind kind, const char* lead, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    record_message(m, kind, lead, format, arguments);
    va_end(arguments);
}

void record_fault(machine_state& m, fault_kind kind, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    record_message(m, kind, "\n", format, arguments);
    va_end(arguments);
    if (m.hooks.faulted) m.hooks.faulted(m);
    finish_run(m, 1);
}

void fatal(machine_state& m, fault_kind kind, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    record_message(m, kind, "\n", format, arguments);
    va_end(arguments);
    end_process(m, 1);
}

void fatal_end_of_input(machine_state& m) {
    record_formatted(m, fault_kind::end_of_input, "", "Unable to continue.");
    end_process(m, 1);
}

void fatal_story_fault(machine_state& m, fault_kind kind, const char* what) {
    record_fault(m, kind, "%s (near %06X)", what, static_cast<unsigned>(m.pc));
    throw run_ended{1};
}

}  // namespace nurlo::core
