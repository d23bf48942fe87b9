// The machine, the handler table and the ways into the main loop (run.cpp).
#include <sys/mman.h>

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

namespace nurlo::core {

// The record and the cache in one mapping of zero pages straight from the
// system: calloc may hand back reused memory that it must clear, which
// would touch every page of a machine that uses few of them.
constexpr size_t machine_bytes = (sizeof(machine_state) + 63) & ~size_t{63};
constexpr size_t mapping_bytes = machine_bytes + sizeof(decoded_code);

machine_state* make_machine() {
    void* mapping = mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    auto* m = static_cast<machine_state*>(mapping);
    m->decoded = reinterpret_cast<decoded_code*>(static_cast<char*>(mapping) + machine_bytes);
    set_initial_fields(*m);
    return m;
}

void destroy_machine(machine_state* m) {
    if (!m) return;
    release_subsystems(*m);
    for (FILE* file : {m->transcript_file, m->input_log_file, m->command_log_file, m->aux_file}) {
        if (file) std::fclose(file);
    }
    free_story(m->owned_story);
    if (m->letters) freelocale(m->letters);
    munmap(m, mapping_bytes);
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
    fatal_fault(m, "\n*** Invalid instruction: %02X (near %06X)\n", m.dispatch_code, static_cast<unsigned>(m.pc));
}

void op_quit(machine_state& m) {
    flush_line(m);
    end_process(m, 0);
}

// The program's loop, or its profiled form under -P. Inline, so that each
// caller's single flag stays a constant to the loop.
[[gnu::always_inline]] static inline void run_program_loop(machine_state& m, bool single) {
    if (m.profile) {
        run_loop<loop_form::profiled>(m, single);
    } else {
        run_loop<loop_form::plain>(m, single);
    }
}

// A single step spends one step where the loop is bounded.
void execute_instruction(machine_state& m) {
    m.steps_left = 1;
    run_program_loop(m, true);
}

void run_steps(machine_state& m, uint64_t steps) {
    if (steps == 0) return;
    m.steps_left = steps;
    run_program_loop(m, false);
}

void run_budgeted(machine_state& m, uint64_t budget) {
    m.steps_left = budget;
    run_loop<loop_form::budgeted>(m, false);
}

void interpreter_loop(machine_state& m) {
    // run_loop comes back only at a step bound; a run ends by unwinding.
    for (;;) {
        m.steps_left = UINT64_MAX;
        run_program_loop(m, false);
    }
}

}  // namespace nurlo::core
