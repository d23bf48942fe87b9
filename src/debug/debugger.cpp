// The debugger console: entry, the prompt and the command dispatch, and
// the debugger's own state.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "debug/debugging.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// Covers the one-letter commands only. With debugging information loaded, debugger_console offers
// each line to run_named_command first, so a first word such as "step" or "help" does not reach
// this dispatch.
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

// What each one-letter command takes after its letter, as run_command's
// handlers read it (kept in step with its switch), and what -k answers
// when the operand is not that. Every operand may be left out.
enum class operand : uint8_t { nothing, hex_number, number, text, glued_number };
struct letter_operand {
    char letter;
    operand takes;
    const char* refusal;
};
constexpr letter_operand letter_operands[] = {
    {'?', operand::nothing, "? takes nothing after it; help lists the named commands."},
    {'a', operand::hex_number, "a takes an address; print NAME shows a value."},
    {'b', operand::hex_number, "b takes an address; break NAME sets a breakpoint on a routine."},
    {'c', operand::nothing, "c takes nothing after it."},
    {'d', operand::number, "d takes a breakpoint's number; l lists them."},
    {'e', operand::text, ""},
    {'f', operand::number, "f takes a variable's number; print NAME shows a value."},
    {'h', operand::hex_number, "h takes an opcode's number."},
    {'i', operand::hex_number, "i takes an opcode's number."},
    {'j', operand::hex_number, "j takes an address."},
    {'l', operand::nothing, "l takes nothing after it; list NAME shows the source of a routine."},
    {'m', operand::nothing, "m takes nothing after it."},
    {'o', operand::number, "o takes a stream's number."},
    {'p', operand::number, "p pushes a number; print NAME shows a value."},
    {'q', operand::nothing, "q takes nothing after it."},
    // "r" and a blank show the generator, whatever follows.
    {'r', operand::glued_number, "r takes nothing, or a number right after it (r6 draws, r-6 reseeds)."},
    {'s', operand::number, "s takes a variable's number."},
    {'t', operand::nothing, "t takes nothing after it; bt shows the calls by name."},
    {'u', operand::number, "u takes a number, the result it claims."},
    {'w', operand::hex_number, "w takes an address."},
    {'x', operand::number, "x takes a number, the result it returns; finish runs until this routine returns."},
    {'y', operand::hex_number, "y takes an address; print NAME shows a value."},
    {'z', operand::nothing, "z takes nothing after it."},
};

// The operand, which may be left out, reads whole as the command's.
bool reads_as(const char* text, operand takes) {
    if (*text == 0 || takes == operand::text) return true;
    if (takes == operand::nothing || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    std::strtol(text, &end, takes == operand::hex_number ? 16 : 0);
    return end != text && *end == 0;
}

// With -k a first word that names no command runs as a one-letter command
// only when it is the letter alone, followed by an operand of the kind it
// takes, or the letter with that operand glued to it ("bab", "yff"), so
// that a word of another debugger ("up", "run", "frame 1") changes
// nothing. True with the line to run in `checked`: the letter and its
// operand (at most 126 characters, so both fit), or the line itself; false
// when the line was answered.
bool check_letter_line(machine_state& m, const char* line, char (&checked)[sizeof debugger_state::line]) {
    std::memcpy(checked, line, sizeof checked);
    unsigned char letter = static_cast<unsigned char>(line[0]);
    if (letter <= 32 || letter >= 128) return true;
    const char* blanks = " \t\r\n";
    size_t length = std::strcspn(line, blanks);
    const char* rest = line + length + std::strspn(line + length, blanks);
    size_t rest_length = std::strlen(rest);
    while (rest_length > 0 && std::strchr(blanks, rest[rest_length - 1])) rest_length--;
    const letter_operand* rule = nullptr;
    for (const letter_operand& r : letter_operands) {
        if (r.letter == static_cast<char>(letter)) rule = &r;
    }
    if ((!rule && length == 1) || (rule && rule->takes == operand::text)) return true;  // "Wrong.", or "e"'s text
    bool glued = length > 1;
    char given[sizeof checked];
    size_t given_length = glued ? length - 1 : rest_length;
    std::memcpy(given, glued ? line + 1 : rest, given_length);
    given[given_length] = 0;
    if (!rule || (glued && (rest_length > 0 || !reads_as(given, rule->takes)))) {
        std::fprintf(m.out, "Unknown command \"%.*s\". Type help for the list.\n", static_cast<int>(length), line);
        return false;
    }
    if (!glued && !reads_as(given, rule->takes == operand::glued_number ? operand::nothing : rule->takes)) {
        std::fprintf(m.out, "%s\n", rule->refusal);
        return false;
    }
    checked[0] = static_cast<char>(letter);
    std::memcpy(checked + 1, given, given_length + 1);
    return true;
}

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
        debugger_of(m).continue_address = m.pc;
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
        // After a fault the run ends as the fault ends it.
        end_process(m, debugger_of(m).at_fault ? 1 : 0);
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

debugger_state& debugger_of(machine_state& m) {
    if (!m.debugger) {
        m.debugger = static_cast<debugger_state*>(std::calloc(1, sizeof(debugger_state)));
        if (!m.debugger) fatal(m, fault_kind::out_of_memory, "Not enough memory for the debugger.");
        m.hooks.release_debugging = release_debugging;
    }
    return *m.debugger;
}

void release_debugging(machine_state& m) {
    if (m.debugger) free_source_debugger(m.debugger->source);
    std::free(m.debugger);
    free_debug_info(m.debugging);
    free_profile(m.profile);
    m.debugger = nullptr;
    m.debugging = nullptr;
    m.profile = nullptr;
}

bool read_debugger_line(machine_state& m, const char* prompt) {
    char* line = debugger_of(m).line;
    int count = 0;
    begin_console_line(m, prompt, true);
    while (count < static_cast<int>(sizeof debugger_state::line) - 1) {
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

namespace {

// How the loop serves breakpoints from here on (breaks_fast, watching and
// watched_globals in vm/machine_state.h): the test before every
// instruction while an opcode or address breakpoint, a step or a named
// breakpoint is set; else the fast form, with the instructions that may
// write what is watched through the table's way while a watch is set. A
// change of the latter drops the decoded code, which was decoded for the
// other.
void choose_break_test(machine_state& m) {
    debugger_state& d = *m.debugger;
    bool every = d.step_kind != 0;
    for (bool set : d.opcode_breakpoints) every = every || set;
    for (uint32_t address : d.address_breakpoints) every = every || address != 0;
    uint8_t globals[256] = {};
    break_need named = d.source ? resume_named_points(m, globals) : break_need::nothing;
    bool watching = !every && named == break_need::watches;
    m.breaks_fast = !every && named != break_need::every_instruction;
    if (!watching) std::memset(globals, 0, sizeof globals);
    if (watching != m.watching || std::memcmp(globals, m.watched_globals, sizeof globals) != 0) m.code_changed = true;
    m.watching = watching;
    std::memcpy(m.watched_globals, globals, sizeof globals);
}

// Tells where the story stopped, then reads and runs commands until one
// leaves the console.
void run_commands(machine_state& m) {
    debugger_state& d = debugger_of(m);
    flush_line(m);
    std::fprintf(m.out, "\n*** Break at $%08X.\n", static_cast<unsigned>(m.pc));
    if (m.debugging) print_stop_position(m);
    if (d.at_fault) std::fputs("The story cannot go on: c or q ends the run.\n", m.out);
    end_step(m);
    if (m.debugging) console_entered(m);
    console_line_ended(m);
    for (;;) {
        d.in_console = true;
        bool read = read_debugger_line(m, "*");
        d.in_console = false;
        if (!read && d.at_fault) return;
        if (!read) fatal_end_of_input(m);
        bool leave = false;
        if (m.debugging && run_named_command(m, d.line, &leave)) {
            if (leave) return;
            continue;
        }
        const char* line = d.line;
        char checked[sizeof d.line];
        if (m.debugging) {
            if (!check_letter_line(m, line, checked)) continue;
            line = checked;
        }
        if (!run_command(m, line)) return;
    }
}

}  // namespace

void debugger_console(machine_state& m) {
    debugger_state& d = debugger_of(m);
    // A step under way stops the story at every instruction; most of them
    // run on at once.
    if (d.step_kind && step_goes_on(m)) {
        d.continue_address = m.pc;
        return;
    }
    d.continue_address = 0;
    // The adapter of an editor serves the stop where it has one (--dap).
    if (d.front_end) {
        d.front_end(m);
    } else {
        run_commands(m);
    }
    choose_break_test(m);
}

void debugger_on_request(machine_state& m) {
    end_step(m);
    debugger_console(m);
}

bool debugger_interrupted(machine_state& m) {
    debugger_state& d = debugger_of(m);
    // A second Ctrl-C, at the debugger's own prompt, ends the run.
    if (d.in_console || d.at_fault) return false;
    m.stop_signal = 0;
    std::fputs("\n*** Interrupted.", m.out);
    debugger_on_request(m);
    return true;
}

void debugger_at_fault(machine_state& m) {
    print_backtrace(m, m.err);
    debugger_state& d = debugger_of(m);
    if (d.at_fault) return;  // a fault while the console looks at one
    end_step(m);
    d.at_fault = true;
    debugger_console(m);
}

void note_division_place(machine_state& m) {
    const debug_routine* r = routine_at(*m.debugging, m.pc);
    const debug_point* p = r ? point_at(*m.debugging, *r, m.pc) : nullptr;
    if (!r) std::fprintf(m.err, "In no routine the debugging file knows, near $%06X.\n", static_cast<unsigned>(m.pc));
    else if (!p) std::fprintf(m.err, "In %s, near $%06X.\n", r->name.c_str(), static_cast<unsigned>(m.pc));
    else std::fprintf(m.err, "In %s at %s:%d.\n", r->name.c_str(), m.debugging->sources[static_cast<size_t>(p->file)].name.c_str(), p->line);
}

}  // namespace nurlo::core
