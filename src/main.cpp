// The nurlo program: the story's machine on the process's own streams,
// with the signal handlers that only the program, not the core, installs.
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#ifdef NURLO_DAP
#include "dap/dap.h"
#endif
#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace {

// The program's one machine, as its signal handlers find it (none once
// the machine is gone).
machine_state* volatile program_machine = nullptr;

// Only notes: the run ends at its next instruction boundary or read.
void note_stop(int signal_number) {
    if (machine_state* m = program_machine) m->stop_signal = signal_number;
}
void note_resize(int) {
    if (machine_state* m = program_machine) m->resizes = m->resizes + 1;
}

void handle(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

// The C++ runtime's message for an exception nothing catches is the only
// user of its demangler in nurlo, which never lets one escape: linked
// with --wrap (CMakeLists.txt), the message names the type as the
// compiler spells it, and the binary is 40 KB smaller.
extern "C" char* __wrap___cxa_demangle(const char*, char*, size_t*, int* status) {
    if (status) *status = -2;  // "not a valid name"
    return nullptr;
}

int main(int argc, char** argv) {
    // The editor's debugging adapter, whose launch request names the story.
    if (argc >= 2 && std::strcmp(argv[1], "--dap") == 0) {
#ifdef NURLO_DAP
        return run_dap(argc, argv);
#else
        std::fputs("nurlo: this nurlo was built without the debug adapter (--dap): it needs nlohmann's JSON header "
                   "(nlohmann-json3-dev) to build.\n", stderr);
        return 1;
#endif
    }
    machine_state* machine = make_machine();
    if (!machine) {
        std::fputs("\n*** Not enough memory for the machine.\n", stderr);
        return 1;
    }
    program_machine = machine;
    // A signal that was ignored when the program started (nohup, a
    // background job) stays ignored. Without SA_RESTART a wait for input
    // returns at the signal.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was {};
        if (sigaction(signal_number, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
            handle(signal_number, note_stop, 0);
        }
    }
    handle(SIGWINCH, note_resize, SA_RESTART);
    int status = run_nurlo(*machine, argc, argv);
    int signal_number = machine->stop_signal;
    program_machine = nullptr;
    destroy_machine(machine);
    // A run that a signal ended ends the process by the same signal, with
    // its own action, so that whoever started it sees an interrupted
    // program.
    if (signal_number) {
        std::fflush(nullptr);
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
    return status;
}
