// The debugger console: entry, the prompt and the command dispatch.
#include <cstdio>

#include "console/console.h"
#include "debug/debugging.h"
#include "vm/vm.h"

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
bool run_command(const char* line) {
    unsigned char letter = static_cast<unsigned char>(line[0]);
    const char* argument = line + 1;
    // Blank and control lines and bytes from 128 on just bring the prompt back.
    if (letter <= 32 || letter >= 128) return true;
    switch (letter) {
    case '?': std::fputs(help_text, stdout); break;
    case 'a': debug_dump_text(argument); break;
    case 'b': debug_set_breakpoint(argument); break;
    case 'c':
        // Lets the instruction at pc run once before breakpoints apply again.
        machine.continue_address = machine.pc;
        std::fputs("Continue.\n", stdout);
        return false;
    case 'd': debug_delete_breakpoint(argument); break;
    case 'e': debug_encode(argument); break;
    case 'f': debug_fetch(argument); break;
    case 'h': debug_opcode_breakpoint(argument, false); break;
    case 'i': debug_opcode_breakpoint(argument, true); break;
    case 'j': debug_jump(argument); break;
    case 'l': debug_list_breakpoints(); break;
    case 'm': debug_system_data(); break;
    case 'o': debug_output_stream(argument); break;
    case 'p': debug_push(argument); break;
    case 'q':
        std::fputs("Goodbye.\n", stdout);
        end_process(0);
    case 'r': debug_random(argument); break;
    case 's': debug_store(argument); break;
    case 't': debug_frame_trace(); break;
    case 'u': debug_undo(argument); break;
    case 'w': debug_write_memory(argument); break;
    case 'x': debug_exit_routine(argument); break;
    case 'y': debug_dump_hex(argument); break;
    case 'z': debug_restart(); break;
    default: std::fputs("Wrong.\n", stdout); break;
    }
    return true;
}

}  // namespace

bool read_debugger_line(const char* prompt) {
    char* line = machine.debugger_line;
    int count = 0;
    begin_console_line(prompt, true);
    while (count < static_cast<int>(sizeof machine.debugger_line) - 1) {
        int c = console_byte();
        if (c == EOF) {
            if (count == 0 || std::ferror(stdin)) return false;
            break;
        }
        line[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[count] = '\0';
    return true;
}

void debugger_console() {
    machine.continue_address = 0;
    flush_line();
    std::printf("\n*** Break at $%08X.\n", static_cast<unsigned>(machine.pc));
    machine.shown_length = 0;
    for (;;) {
        if (!read_debugger_line("*")) fatal("*** Unable to continue.\n");
        if (!run_command(machine.debugger_line)) return;
    }
}
