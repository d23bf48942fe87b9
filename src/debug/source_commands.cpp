// The named commands that -k adds to the console: breakpoints on routines
// and source lines, the backtrace, source listing and stepping.
//
// Stepping runs on the breakpoint machinery: step, next and finish set
// every opcode breakpoint (keeping the user's own aside) and leave the
// console as "c" does, so that the main loop stops before every
// instruction; the console's entry then asks step_goes_on whether this is
// where the step ends, and if not lets the instruction run.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "debug/debugging.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

enum step_kinds : uint8_t { no_step, step_into, step_over, step_out };

const char help_text[] =
    " break ROUTINE, break FILE:LINE, break LINE = Set breakpoint at a routine or a source line\n"
    " bt, backtrace = Show the calls, innermost first, with their arguments and locals\n"
    " finish = Run until this routine returns, and show what it returns\n"
    " help = List these commands (\"?\" lists the one-letter commands)\n"
    " list, list ROUTINE, list FILE:LINE, list LINE = Show the source around a place\n"
    " next = Run to the next source line of this routine, over calls\n"
    " print NAME, print OBJECT.PROPERTY, print NUMBER = Show what a name or number is\n"
    " step = Run to the next source line, into calls\n"
    "\n";

const debug_info& info_of(machine_state& m) { return *m.debugging; }

// Where a frame is: the innermost at pc, a caller inside its call.
uint32_t frame_position(machine_state& m, int frame) {
    if (frame == m.frame_index) return m.pc;
    uint32_t resume = m.frames[frame].resume_pc;
    return resume > 0 ? resume - 1 : 0;
}

// The source line of a sequence point, or null.
const debug_point* line_at(machine_state& m, uint32_t address, const debug_routine** routine = nullptr) {
    const debug_routine* r = routine_at(info_of(m), address);
    if (routine) *routine = r;
    return r ? point_at(info_of(m), *r, address) : nullptr;
}

const char* file_name(machine_state& m, int file) { return info_of(m).sources[static_cast<size_t>(file)].name.c_str(); }

// "teatime.inf:320", or the address where no line is known.
std::string place_text(machine_state& m, uint32_t address) {
    char text[64];
    const debug_point* p = line_at(m, address);
    if (!p) {
        std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(address));
        return text;
    }
    return std::string(file_name(m, p->file)) + ":" + std::to_string(p->line);
}

std::string trimmed(const char* text) {
    std::string s = text;
    size_t start = s.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    size_t end = s.find_last_not_of(" \t\r\n");
    return s.substr(start, end - start + 1);
}

bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The source file a name means: as recorded, or its last part, with or
// without its extension, in any case.
int find_file(machine_state& m, const std::string& name) {
    const debug_info& info = info_of(m);
    auto same = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; };
    for (size_t i = 0; i < info.sources.size(); i++) {
        const std::string& recorded = info.sources[i].name;
        if (recorded.empty()) continue;
        std::string base = recorded.substr(recorded.rfind('/') == std::string::npos ? 0 : recorded.rfind('/') + 1);
        std::string stem = base.substr(0, base.rfind('.'));
        if (same(name, recorded) || same(name, base) || same(name, stem)) return static_cast<int>(i);
    }
    return -1;
}

// A place the user names: ROUTINE, FILE:LINE or LINE (in the file of the
// stop). The address is the routine's first instruction or the line's
// first sequence point; a line without code moves on to the next line of
// its routine that has some. False, with the message printed, when the
// place is not known.
struct named_place {
    uint32_t address;
    int file;
    int line;
};

bool find_line(machine_state& m, int file, int line, named_place* place) {
    const debug_info& info = info_of(m);
    const debug_point* best = nullptr;
    for (const debug_routine& r : info.routines) {
        bool covers = r.file == file && r.line <= line && line <= r.end_line;
        for (uint32_t i = 0; i < r.point_count; i++) {
            const debug_point& p = info.points[r.first_point + i];
            if (p.file != file || p.line < line || (!covers && p.line != line)) continue;
            if (!best || p.line < best->line || (p.line == best->line && p.address < best->address)) best = &p;
        }
    }
    if (!best) return false;
    *place = named_place{best->address, best->file, best->line};
    return true;
}

// A source line without code is a place to list but not to stop at.
bool resolve_place(machine_state& m, const std::string& text, named_place* place, bool code_wanted = true) {
    size_t colon = text.rfind(':');
    std::string file_part = colon == std::string::npos ? "" : text.substr(0, colon);
    std::string line_part = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos || all_digits(text)) {
        int file = -1;
        if (colon != std::string::npos) {
            file = find_file(m, file_part);
        } else if (const debug_point* p = line_at(m, m.pc)) {
            file = p->file;
        } else {
            std::fputs("No source file at this place: name one, as FILE:LINE.\n", m.out);
            return false;
        }
        if (file >= 0 && all_digits(line_part)) {
            int line = std::atoi(line_part.c_str());
            if (find_line(m, file, line, place)) return true;
            if (!code_wanted) {
                *place = named_place{0, file, line};
                return true;
            }
        }
        std::fprintf(m.out, "No code is known at %s.\n", text.c_str());
        return false;
    }
    const debug_symbol* s = find_symbol(info_of(m), text, symbol_kind::routine);
    if (!s) {
        std::fprintf(m.out, "\"%s\" is not known.\n", text.c_str());
        return false;
    }
    const debug_routine& r = info_of(m).routines[static_cast<size_t>(s->value)];
    // Versions 1-4 keep the locals' initial values after the header byte.
    uint32_t first = r.address + 1;
    if (m.version <= 4) first += 2u * read_memory_byte(m, r.address);
    const debug_point* p = point_at(info_of(m), r, first);
    *place = named_place{first, p ? p->file : r.file, p ? p->line : r.line};
    return true;
}

void debug_break(machine_state& m, const std::string& argument) {
    named_place place;
    if (argument.empty()) {
        std::fputs("Break where? Give a routine, FILE:LINE or LINE.\n", m.out);
        return;
    }
    if (!resolve_place(m, argument, &place)) return;
    int slot = set_address_breakpoint(m, place.address);
    if (slot < 0) return;
    // A breakpoint an author names is meant to stop the story, with -b or
    // without (the one-letter "b" leaves that to -b and "B1").
    m.breakpoints_enabled = true;
    const debug_routine* r = routine_at(info_of(m), place.address);
    std::fprintf(m.out, "Breakpoint [%d] set at $%08X: %s, %s.\n", slot, static_cast<unsigned>(place.address),
                 r ? r->name.c_str() : "?", place_text(m, place.address).c_str());
}

// Eleven lines around the place, the stop's own line marked.
void debug_list(machine_state& m, const std::string& argument) {
    named_place place;
    if (argument.empty()) {
        const debug_point* p = line_at(m, m.pc);
        if (!p) {
            std::fputs("No source line is known at this place.\n", m.out);
            return;
        }
        place = named_place{m.pc, p->file, p->line};
    } else if (!resolve_place(m, argument, &place, false)) {
        return;
    }
    if (place.file < 0) {
        // The compiler's own routines (Main__, the veneer) have no source.
        std::fprintf(m.out, "No source line is known for %s.\n", argument.c_str());
        return;
    }
    const debug_source& source = info_of(m).sources[static_cast<size_t>(place.file)];
    if (source.skipped) {
        std::fprintf(m.out,
                     "Source file %s was not read (nurlo reads only .inf and .h files and library names, up to 64 MB in all).\n",
                     source.name.c_str());
        return;
    }
    if (source.path.empty()) {
        std::fprintf(m.out, "Source file %s not found (name its folder with -I).\n", source.name.c_str());
        return;
    }
    const debug_point* here = line_at(m, m.pc);
    int first = place.line > 5 ? place.line - 5 : 1;
    for (int line = first; line < first + 11 && line <= static_cast<int>(source.lines.size()); line++) {
        bool current = here && here->file == place.file && here->line == line;
        std::fprintf(m.out, "%c%5d  %s\n", current ? '>' : ' ', line, source.lines[static_cast<size_t>(line - 1)].c_str());
    }
    if (first > static_cast<int>(source.lines.size())) std::fprintf(m.out, "%s has only %zu lines.\n", source.name.c_str(), source.lines.size());
}

// Leaves the console to run until step_goes_on says stop.
bool begin_step(machine_state& m, uint8_t kind) {
    if (kind == step_out && m.frame_index <= 0) {
        std::fputs("No routine to finish.\n", m.out);
        return false;
    }
    debugger_state& d = debugger_of(m);
    d.step_kind = kind;
    d.step_frame = m.frame_index;
    d.step_start_pc = m.pc;
    std::memcpy(d.step_saved_opcodes, d.opcode_breakpoints, sizeof d.opcode_breakpoints);
    d.step_saved_enabled = m.breakpoints_enabled;
    std::memset(d.opcode_breakpoints, 1, sizeof d.opcode_breakpoints);
    m.breakpoints_enabled = true;
    // As "c": the instruction at pc runs before the next stop.
    d.continue_address = m.pc;
    return true;
}

// A frame's locals as "a=10, b=2": the arguments (the first count of
// them) or the rest.
std::string locals_text(machine_state& m, const debug_routine& r, int frame, bool arguments) {
    const call_frame& f = m.frames[frame];
    int locals = read_memory_byte(m, r.address);
    if (locals > 15) locals = 15;
    int passed = f.argument_count < locals ? f.argument_count : locals;
    std::string text;
    for (int i = arguments ? 0 : passed; i < (arguments ? passed : locals); i++) {
        unsigned slot = f.stack_base + static_cast<unsigned>(i);
        uint16_t value = slot < stack_words ? m.value_stack[slot] : 0;
        bool named = static_cast<size_t>(i) < r.locals.size() && !r.locals[i].empty();
        if (!text.empty()) text += ", ";
        text += (named ? r.locals[i] : "local" + std::to_string(i + 1)) + "=" + std::to_string(value);
    }
    return text;
}

}  // namespace

void print_backtrace(machine_state& m, FILE* stream) {
    const debug_info& info = info_of(m);
    for (int frame = m.frame_index; frame >= 0 && frame < frame_limit; frame--) {
        uint32_t at = frame_position(m, frame);
        const debug_routine* r = routine_at(info, at);
        std::string arguments = r ? locals_text(m, *r, frame, true) : "";
        std::string locals = r ? locals_text(m, *r, frame, false) : "";
        std::fprintf(stream, "#%d %s(%s)%s%s at %s\n", m.frame_index - frame, r ? r->name.c_str() : "?", arguments.c_str(),
                     locals.empty() ? "" : " locals: ", locals.c_str(), place_text(m, at).c_str());
    }
}

void print_stop_position(machine_state& m) {
    const debug_routine* r = nullptr;
    line_at(m, m.pc, &r);
    if (r) std::fprintf(m.out, "In %s at %s.\n", r->name.c_str(), place_text(m, m.pc).c_str());
    else std::fputs("In no routine the debugging file knows.\n", m.out);
    const debugger_state& d = debugger_of(m);
    if (d.step_kind == step_out && m.frame_index < d.step_frame) {
        const debug_routine* finished = routine_at(info_of(m), d.step_start_pc);
        std::fprintf(m.out, "%s returned %u.\n", finished ? finished->name.c_str() : "The routine",
                     static_cast<unsigned>(m.returned_value));
    }
}

bool step_goes_on(machine_state& m) {
    const debugger_state& d = debugger_of(m);
    // The user's breakpoints, when they are on, stop a step on its way.
    if (d.step_saved_enabled) {
        if (d.step_saved_opcodes[m.dispatch_code]) return false;
        for (uint32_t address : d.address_breakpoints) {
            if (address != 0 && address == m.pc) return false;
        }
    }
    if (d.step_kind == step_out) return m.frame_index >= d.step_frame;
    if (d.step_kind == step_over && m.frame_index > d.step_frame) return true;
    const debug_routine* r = nullptr;
    const debug_point* p = line_at(m, m.pc, &r);
    if (!p || p->address != m.pc) return true;  // not the start of a line
    if (m.frame_index != d.step_frame) return false;
    const debug_routine* start_routine = nullptr;
    const debug_point* start = line_at(m, d.step_start_pc, &start_routine);
    return start && start_routine == r && start->file == p->file && start->line == p->line;
}

void end_step(machine_state& m) {
    debugger_state& d = debugger_of(m);
    if (d.step_kind == no_step) return;
    std::memcpy(d.opcode_breakpoints, d.step_saved_opcodes, sizeof d.opcode_breakpoints);
    m.breakpoints_enabled = d.step_saved_enabled;
    d.step_kind = no_step;
}

bool run_named_command(machine_state& m, const char* line, bool* leave) {
    *leave = false;
    size_t length = std::strcspn(line, " \t\r\n");
    std::string word(line, length);
    std::string argument = trimmed(line + length);
    if (word == "break") debug_break(m, argument);
    else if (word == "bt" || word == "backtrace") print_backtrace(m, m.out);
    else if (word == "print") debug_print(m, argument.c_str());
    else if (word == "list") debug_list(m, argument);
    else if (word == "help") std::fputs(help_text, m.out);
    else if (word == "step") *leave = begin_step(m, step_into);
    else if (word == "next") *leave = begin_step(m, step_over);
    else if (word == "finish") *leave = begin_step(m, step_out);
    else return false;
    return true;
}

}  // namespace nurlo::core
