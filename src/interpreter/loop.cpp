// The machine, the handler table and the ways into the main loop (run.cpp).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "console/console.h"
#include "debug/debugging.h"
#include "interpreter/decoding.h"
#include "interpreter/instruction_list.h"
#include "interpreter/interpreter.h"
#include "objects/objects.h"
#include "persist/persist.h"
#include "random/random.h"
#include "text/text.h"
#include "vm/vm.h"

machine_state* make_machine() {
    auto* m = static_cast<machine_state*>(std::calloc(1, sizeof(machine_state)));
    auto* cache = static_cast<decoded_code*>(std::calloc(1, sizeof(decoded_code)));
    if (!m || !cache) {
        std::free(m);
        std::free(cache);
        return nullptr;
    }
    m->decoded = cache;
    set_initial_fields(*m);
    return m;
}

void destroy_machine(machine_state* m) {
    if (!m) return;
    close_console(*m);
    for (FILE* file : {m->story_file, m->transcript_file, m->input_log_file, m->command_log_file, m->aux_file}) {
        if (file) std::fclose(file);
    }
    std::free(m->decoded);
    std::free(m);
}

void build_handler_table(machine_state& m) {
    for (auto& handler : m.handlers) handler = op_invalid;
    unsigned bit = version_bit(m.version);
#define INSTALL(code, name, handler, versions) \
    if ((versions) & bit) m.handlers[code] = handler;
    NURLO_INSTRUCTIONS(INSTALL)
#undef INSTALL
}

void op_invalid(machine_state& m) {
    fatal(m, "\n*** Invalid instruction: %02X (near %06X)\n", m.dispatch_code, static_cast<unsigned>(m.pc));
}

void op_quit(machine_state& m) {
    flush_line(m);
    end_process(m, 0);
}

// A single step spends one step where the loop is bounded.
void execute_instruction(machine_state& m) {
    m.steps_left = 1;
    run_loop(m, true);
}

void run_steps(machine_state& m, uint64_t steps) {
    if (steps == 0) return;
    m.steps_left = steps;
    run_loop(m, false);
}

void interpreter_loop(machine_state& m) {
    m.steps_left = UINT64_MAX;
    run_loop(m, false);
    std::abort();  // run_loop returns only through the end of the process
}
