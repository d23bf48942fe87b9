// The machine, the handler table and the ways into the main loop (run.cpp).
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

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

// What the machine holds outside its record.
static void release_held(machine_state* m) {
    release_subsystems(*m);
    for (FILE* file : {m->transcript_file, m->input_log_file, m->command_log_file, m->aux_file}) {
        if (file) std::fclose(file);
    }
    free_story(m->owned_story);
    if (m->letters) freelocale(m->letters);
}

void destroy_machine(machine_state* m) {
    if (!m) return;
    release_held(m);
    munmap(m, mapping_bytes);
}

bool recycle_machine(machine_state* m) {
    release_held(m);
    if (renew_machine_state(*m)) return true;
    munmap(m, mapping_bytes);
    return false;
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
    record_fault(m, fault_kind::invalid_instruction, "Invalid instruction: %02X (near %06X)", m.dispatch_code,
                 static_cast<unsigned>(m.pc));
}

void op_quit(machine_state& m) {
    flush_line(m);
    finish_run(m, 0);
}

// The boundary of every run: a stop a handler recorded comes back through
// the loop, and an end deep inside a procedure unwinds to here with its
// record made (the fuzzing harness also throws one of its own). Without
// memory for what it must do (the caller's text), the run ends with that
// fault. A run begins with no stop pending and no fault.
template <typename Run>
static run_stop run_guarded(machine_state& m, Run run) {
    m.stop = run_stop::none;
    m.fault.kind = fault_kind::none;
    try {
        run();
    } catch (const run_ended& end) {
        if (m.stop == run_stop::none) {
            m.stop = run_stop::finished;
            m.exit_status = end.status;
        }
    } catch (const std::bad_alloc&) {
        note_out_of_memory(m);
    }
    return m.stop;
}

void note_out_of_memory(machine_state& m) {
    static const char text[] = "\n*** Not enough memory for the call\n";
    fault_record& f = m.fault;
    f.kind = fault_kind::out_of_memory;
    f.pc = m.pc;
    std::memcpy(f.text, text, sizeof text);
    f.length = sizeof text - 1;
    f.message_at = 1;
    f.words_at = 5;
    m.stop = run_stop::finished;
    m.exit_status = 1;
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
run_stop execute_instruction(machine_state& m) {
    return run_guarded(m, [&] {
        m.steps_left = 1;
        run_program_loop(m, true);
    });
}

run_stop run_steps(machine_state& m, uint64_t steps) {
    return run_guarded(m, [&] {
        if (steps == 0) return;
        m.steps_left = steps;
        run_program_loop(m, false);
    });
}

run_stop run_budgeted(machine_state& m, uint64_t budget, bool resume_input) {
    return run_guarded(m, [&] {
        m.steps_left = budget;
        if (resume_input) m.handlers[m.dispatch_code](m);
        if (m.stop == run_stop::none) run_loop<loop_form::budgeted>(m, false);
    });
}

int interpreter_loop(machine_state& m) {
    // run_loop comes back at a stop, or at a step bound, which goes on.
    run_guarded(m, [&] {
        while (m.stop == run_stop::none) {
            m.steps_left = UINT64_MAX;
            run_program_loop(m, false);
        }
    });
    return m.exit_status;
}

}  // namespace nurlo::core
