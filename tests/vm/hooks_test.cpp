// The hooks that subsystems above vm/ register on the machine: vm/ calls
// them at the run's edges in the order the console's output pins (the
// fault's message, the backtrace, the profile), and the release hooks
// when the machine is reset or destroyed, after which none is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "interpreter/interpreter.h"
#include "support/test_machine.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace {

void note_fault(machine_state& m) { std::fputs("[fault]", m.err); }
void note_end(machine_state& m) { std::fputs("[end]", m.err); }

// The release hooks count their calls here: after a destroy there is no
// machine to note them in.
int console_releases;
int debugging_releases;
void release_console(machine_state&) { console_releases++; }
void release_debugging(machine_state&) { debugging_releases++; }

// The text the machine wrote to its error stream while the ending ran,
// and the status the run ended with (-99: it did not end).
struct ending {
    std::string err;
    int status = -99;
};

template <typename body>
ending end_on(machine_state& m, body run) {
    char* bytes = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&bytes, &size);
    FILE* out = std::fopen("/dev/null", "wb");
    m.err = err;
    m.out = out;
    ending e;
    try {
        run();
    } catch (const run_ended& end) {
        e.status = end.status;
    }
    std::fclose(err);
    std::fclose(out);
    m.err = stderr;
    m.out = stdout;
    e.err.assign(bytes, size);
    std::free(bytes);
    return e;
}

TEST(machine_hooks, run_edges_call_what_is_registered_in_order) {
    struct edge_case {
        const char* what;
        bool fault_hook;
        bool end_hook;
        void (*run)(machine_state&);
        const char* err;
        int status;
    };
    const edge_case cases[] = {
        {"fault with both", true, true, [](machine_state& m) { fatal_story_fault(m, fault_kind::stack_overflow, "Oops"); },
         "\n*** Oops (near 000000)\n[fault][end]", 1},
        {"fault without the backtrace", false, true, [](machine_state& m) { fatal_story_fault(m, fault_kind::stack_overflow, "Oops"); },
         "\n*** Oops (near 000000)\n[end]", 1},
        {"fault without hooks", false, false, [](machine_state& m) { fatal_story_fault(m, fault_kind::stack_overflow, "Oops"); },
         "\n*** Oops (near 000000)\n", 1},
        {"fatal message: no backtrace", true, true,
         [](machine_state& m) { fatal(m, fault_kind::story_unreadable, "no story"); }, "\n*** no story\n[end]", 1},
        {"quit", true, true, [](machine_state& m) { end_process(m, 0); }, "[end]", 0},
        {"wait for input: the run goes on later", true, true,
         [](machine_state& m) { wait_for_input(m, run_stop::waiting_for_line); }, "", -99},
    };
    for (const edge_case& c : cases) {
        reset_machine_state(machine);
        if (c.fault_hook) machine.hooks.faulted = note_fault;
        if (c.end_hook) machine.hooks.run_ending = note_end;
        ending e = end_on(machine, [&] { c.run(machine); });
        EXPECT_EQ(e.err, c.err) << c.what;
        EXPECT_EQ(e.status, c.status) << c.what;
    }
    reset_machine_state(machine);
}

TEST(machine_hooks, reset_and_destroy_release_each_subsystem_once) {
    console_releases = debugging_releases = 0;
    reset_machine_state(machine);
    machine.hooks.release_console = release_console;
    machine.hooks.release_debugging = release_debugging;
    reset_machine_state(machine);
    EXPECT_EQ(console_releases, 1);
    EXPECT_EQ(debugging_releases, 1);
    // The reset cleared the hooks with the rest of the record.
    reset_machine_state(machine);
    EXPECT_EQ(console_releases, 1);
    EXPECT_EQ(debugging_releases, 1);

    // A machine of its own, destroyed; the one beside it keeps its hooks.
    machine_state* other = make_machine();
    ASSERT_NE(other, nullptr);
    other->hooks.release_debugging = release_debugging;
    machine.hooks.release_console = release_console;
    destroy_machine(other);
    EXPECT_EQ(console_releases, 1);
    EXPECT_EQ(debugging_releases, 2);
    reset_machine_state(machine);
    EXPECT_EQ(console_releases, 2);
}

}  // namespace
