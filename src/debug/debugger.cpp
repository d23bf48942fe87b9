// The debugger console: entry, the prompt and the command dispatch.
#include <cstdio>

#include "console/console.h"
#include "debug/debugging.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

const char help_text[] =
    " a* = Memory dump in ASCII characters\n"
    " b* = Set breakpoint\n"
    " c  = Continue\n"
    " d* = Delete breakpoint\n"
    " e* = Encode text in dictionary format\n"
    " f* = Fetch Z-variable\n"
    " h* = Clear breakpoint of opcode\n"
    " i* = Set breakpoint of opcode\n"
    " j* = Set instruction pointer\n"
    " l  = List breakpoints\n"
    " m  = System data\n"
    " o* = Turn on/off output streams\n"
    " p* = Push to stack\n"
    " q  = Quit\n"
    " r  = Display state of random number generator and ARCFOUR memory\n"
    " r* = Reseed or ask for random number\n"
    " s* = Store to Z-variable from stack\n"
    " u* = Undo and claim: -1=not available, 0=failed, 1=saved, 2=restored\n"
    " w* = Write to memory\n"
    " x* = Exit routine (with result)\n"
    " y* = Memory dump in hex\n"
    " z  = Restart\n"
    "\n";

// Runs the command on the line; false when the console is to be left.
bool run_command(machine_state& m, const char* line) {
    unsigned char letter = static_cast<unsigned char>(line[0]);
    const char* argument = line + 1;
    // Blank and control lines and bytes from 128 on just bring the prompt back.
    if (letter <= 32 || letter >= 128) return true;
    switch (letter) {
    case '?': std::fputs(help_text, m.out); break;
    case 'a': debug_dump_text(m, argument); break;
    case 'b': debug_set_breakpoint(m, argument); break;
    case 'c':
        // Lets the instruction at pc run once before breakpoints apply again.
        m.continue_address = m.pc;
        std::fputs("Continue.\n", m.out);
        return false;
    case 'd': debug_delete_breakpoint(m, argument); break;
    case 'e': debug_encode(m, argument); break;
    case 'f': debug_fetch(m, argument); break;
    case 'h': debug_opcode_breakpoint(m, argument, false); break;
    case 'i': debug_opcode_breakpoint(m, argument, true); break;
    case 'j': debug_jump(m, argument); break;
    case 'l': debug_list_breakpoints(m); break;
    case 'm': debug_system_data(m); break;
    case 'o': debug_output_stream(m, argument); break;
    case 'p': debug_push(m, argument); break;
    case 'q':
        std::fputs("Goodbye.\n", m.out);
        end_process(m, 0);
    case 'r': debug_random(m, argument); break;
    case 's': debug_store(m, argument); break;
    case 't': debug_frame_trace(m); break;
    case 'u': debug_undo(m, argument); break;
    case 'w': debug_write_memory(m, argument); break;
    case 'x': debug_exit_routine(m, argument); break;
    case 'y': debug_dump_hex(m, argument); break;
    case 'z': debug_restart(m); break;
    default: std::fputs("Wrong.\n", m.out); break;
    }
    return true;
}

}  // namespace

bool read_debugger_line(machine_state& m, const char* prompt) {
    char* line = m.debugger_line;
    int count = 0;
    begin_console_line(m, prompt, true);
    while (count < static_cast<int>(sizeof m.debugger_line) - 1) {
        int c = console_byte(m);
        if (c == EOF) {
            if (count == 0 || std::ferror(m.in)) return false;
            break;
        }
        line[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[count] = '\0';
    return true;
}

void debugger_console(machine_state& m) {
    // A step under way stops the story at every instruction; most of them
    // run on at once.
    if (m.step_kind && step_goes_on(m)) {
        m.continue_address = m.pc;
        return;
    }
    m.continue_address = 0;
    flush_line(m);
    std::fprintf(m.out, "\n*** Break at $%08X.\n", static_cast<unsigned>(m.pc));
    if (m.debugging) print_stop_position(m);
    end_step(m);
    m.shown_length = 0;
    for (;;) {
        if (!read_debugger_line(m, "*")) fatal_end_of_input(m);
        bool leave = false;
        if (m.debugging && run_named_command(m, m.debugger_line, &leave)) {
            if (leave) return;
            continue;
        }
        if (!run_command(m, m.debugger_line)) return;
    }
}

}  // namespace nurlo::core
