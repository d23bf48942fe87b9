// The named commands that -k adds to the console: breakpoints on routines
// and source lines, the backtrace, source listing and stepping.
//
// Stepping runs on the breakpoint machinery: step, next and finish set
// every opcode breakpoint (keeping the user's own aside) and leave the
// console as "c" does, so that the main loop stops before every
// instruction; the console's entry then asks step_goes_on whether this is
// where the step ends, and if not lets the instruction run.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "debug/debugging.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// The kind of step under way, kept in the debugger state's step_kind. no_step is both the idle
// value and the mark end_step uses to tell that there is nothing to restore, so begin_step is the
// place where another kind is stored.
enum step_kinds : uint8_t { no_step, step_into, step_over, step_out };

// Dereferences m.debugging without a test, so the functions here that go through it need the
// debugging file to be loaded first.
const debug_info& info_of(machine_state& m) { return *m.debugging; }

// Breakpoints by number and watches, in one numbering as gdb keeps them.
struct named_point {
    // Taken from next_number, which only grows, so the number of a deleted point is not given out
    // again: after deleting 2 of 1, 2 and 3, the next point is 4.
    int number = 0;
    bool watch = false;
    bool enabled = true;
    bool temporary = false;
    // Compared with the start of the instruction about to run, so it must be the exact first byte
    // of an instruction. It stays 0 for a watch.
    uint32_t address = 0;  // a breakpoint's
    // Counts arrivals that passed the condition, or changes of a watch, including those that
    // ignore then lets go by.
    uint32_t hits = 0;
    // Arrivals or changes still to let pass. It counts down to 0, and from there the point stops
    // the story again.
    uint32_t ignore = 0;
    debug_expression condition;  // root -1: none
    debug_expression watched;    // a watch's
    bool move = false;           // watch move OBJECT
    // The value a watch saw last. It is refreshed when the story resumes and at each change
    // noticed, ignored or not.
    uint16_t old_value = 0;
};
// An expression is parsed once, with the names of the routine selected at that time, and evaluated
// anew at each stop in the frame then selected. A format of 0 means that no format letter was
// given.
struct display_item {
    int number;
    debug_expression expression;
    char format;
};

}  // namespace

// What the named commands remember between two visits to the console. source_of creates it at
// first use and debugger_state holds the pointer; free_source_debugger deletes it.
struct source_debugger {
    std::vector<named_point> points;
    std::vector<display_item> displays;
    int next_number = 1;
    int next_display = 1;
    // It counts from the outermost call, the opposite of the numbers the user sees. With
    // frame_index 4, the frame shown as #1 has index 3 here.
    int selected = 0;          // the frame print, list and info look at (an index into frames)
    std::string repeat;        // the step, next or finish an empty line repeats
    // Collects one line for each point that fires at the same instruction. While it is not empty,
    // step_goes_on takes it as the sign that a point has ended the step, so it must be cleared
    // before the story runs on.
    std::string reason;        // why the story stopped, said after the stop's place
    uint32_t previous_pc = 0;  // the instruction before the one stopped at, for a watch
    // until and advance: where to stop, and the frame whose return stops too.
    bool until_active = false;
    // Compared with each instruction's start at whatever call depth, so a deeper call that reaches
    // this address ends the run too.
    uint32_t until_address = 0;
    int until_frame = 0;
    // Filled in step with reason, for a caller of take_stop that wants the numbers and not the
    // text.
    std::vector<int> stopped;  // the numbers of the points that stopped it
};

namespace {

// Creates the record on first use, so callers may take the reference without a null test. The line
// after the failure relies on fatal not returning.
source_debugger& source_of(machine_state& m) {
    debugger_state& d = debugger_of(m);
    if (!d.source) {
        d.source = new (std::nothrow) source_debugger;
        if (!d.source) fatal(m, fault_kind::out_of_memory, "Not enough memory for the debugger.");
        // A new record starts at the innermost frame; the member's default of 0 would select the
        // outermost one.
        d.source->selected = m.frame_index;
    }
    return *d.source;
}

// Gives an index into frames, not the number shown in a backtrace. A selection can outlive its
// frame when routines return, so one that lies outside the present stack falls back to the
// innermost frame. Nothing is allocated here when no record exists yet.
int selected_frame(machine_state& m) {
    debugger_state& d = debugger_of(m);
    if (!d.source || d.source->selected > m.frame_index || d.source->selected < 0) return m.frame_index;
    return d.source->selected;
}


// The source line of a sequence point, or null.
const debug_point* line_at(machine_state& m, uint32_t address, const debug_routine** routine = nullptr) {
    const debug_routine* r = routine_at(info_of(m), address);
    if (routine) *routine = r;
    return r ? point_at(info_of(m), *r, address) : nullptr;
}

// The index is used unchecked: a file of -1, which a compiler-made routine can have, must be
// sorted out before the call.
const char* file_name(machine_state& m, int file) { return info_of(m).sources[static_cast<size_t>(file)].name.c_str(); }

// "teatime.inf:320", or the address where no line is known.
std::string place_text(machine_state& m, uint32_t address) {
    // Eight digits is a minimum width that a 32-bit address also fits, so the text needs ten
    // characters with its dollar sign and terminator.
    char text[64];
    const debug_point* p = line_at(m, address);
    if (!p) {
        std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(address));
        return text;
    }
    return std::string(file_name(m, p->file)) + ":" + std::to_string(p->line);
}

// Removes blanks and line ends from both ends and keeps those within: "  a  b \n" becomes "a  b".
// Once a first character is found a last one must exist, so end needs no test of its own.
std::string trimmed(const char* text) {
    std::string s = text;
    size_t start = s.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    size_t end = s.find_last_not_of(" \t\r\n");
    return s.substr(start, end - start + 1);
}

// The limit of nine digits keeps the number within an int, at most 999999999, so that callers can
// hand the text to atoi. An empty text and one with a sign are both refused.
bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        // isdigit is undefined for negative values other than EOF, which a plain char above 127
        // can be, hence the cast.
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
        // Without this an empty name, as typed in ":12", would match a source recorded without a
        // name.
        if (recorded.empty()) continue;
        std::string base = recorded.substr(recorded.rfind('/') == std::string::npos ? 0 : recorded.rfind('/') + 1);
        // With no dot in the name rfind gives npos, and substr then takes the whole name, so the
        // stem equals the base.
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
    // It is 0 when the place is only good for listing, so a caller that wants to stop there must
    // ask resolve_place for code. The file can be -1 for a routine that has no source.
    uint32_t address;
    int file;
    int line;
};

// Leaves the place as it was when nothing is found, which lets resolve_place fall back to a place
// for listing.
bool find_line(machine_state& m, int file, int line, named_place* place) {
    uint32_t address;
    int found;
    if (!find_source_line(m, file, line, &address, &found)) return false;
    *place = named_place{address, file, found};
    return true;
}

}  // namespace

bool find_source_line(machine_state& m, int file, int line, uint32_t* address, int* found_line) {
    const debug_info& info = info_of(m);
    const debug_point* best = nullptr;
    for (const debug_routine& r : info.routines) {
        // Only a routine whose own range holds the line may offer a later line. Otherwise a line
        // after the end of one routine would slide into the next one.
        bool covers = r.file == file && r.line <= line && line <= r.end_line;
        for (uint32_t i = 0; i < r.point_count; i++) {
            const debug_point& p = info.points[r.first_point + i];
            // A routine that does not cover the line can still match it exactly, for instance
            // where the recorded range and the points disagree. A point in another file or before
            // the line is never taken.
            if (p.file != file || p.line < line || (!covers && p.line != line)) continue;
            // Comparing addresses on equal lines picks the start of a line that has several
            // sequence points, or that appears in more than one routine.
            if (!best || p.line < best->line || (p.line == best->line && p.address < best->address)) best = &p;
        }
    }
    if (!best) return false;
    *address = best->address;
    *found_line = best->line;
    return true;
}

// The address of the first instruction, which a breakpoint needs because the routine's own address
// is its header. With three locals at $1000 it is $1007 in version 3, one byte and three words
// further on, and $1001 in version 5.
uint32_t routine_stop(machine_state& m, const debug_routine& r) {
    // Versions 1-4 keep the locals' initial values after the header byte.
    uint32_t first = r.address + 1;
    if (m.version <= 4) first += 2u * read_memory_byte(m, r.address);
    return first;
}

// A routine by name. OBJ.PROP names an object's property routine, and
// also a class's, which the compiler records as Class::prop, and the
// routine an object's property holds, its own or the one its class gave it.
const debug_routine* routine_named(machine_state& m, const std::string& text) {
    const debug_info& info = info_of(m);
    if (const debug_symbol* s = find_symbol(info, text, symbol_kind::routine)) return &info.routines[static_cast<size_t>(s->value)];
    size_t dot = text.find('.');
    if (dot == std::string::npos) return nullptr;
    std::string of_class = text.substr(0, dot) + "::" + text.substr(dot + 1);
    if (const debug_symbol* s = find_symbol(info, of_class, symbol_kind::routine)) return &info.routines[static_cast<size_t>(s->value)];
    debug_expression e;
    std::string message;
    uint16_t value = 0;
    // The root must be a property read. A text such as "lamp.size + 1" also has a dot and parses,
    // but its value is a sum and names no routine. A value of 0 means there is no routine to find.
    if (!parse_expression(m, text, nullptr, &e, &message) || e.nodes[static_cast<size_t>(e.root)].op != expression_op::property ||
        !evaluate_expression(m, e, selected_frame(m), &value, &message) || value == 0) {
        return nullptr;
    }
    // A property can hold a string or a plain number as well, and unpacked it may land inside some
    // routine. Only an exact match with a routine's start is accepted.
    const debug_routine* r = routine_at(info, unpack_routine(m, value));
    return r && r->address == unpack_routine(m, value) ? r : nullptr;
}

namespace {

// A source line without code is a place to list but not to stop at.
bool resolve_place(machine_state& m, const std::string& text, named_place* place, bool code_wanted = true) {
    // The last colon is the one that counts, so a file name may itself contain one.
    size_t colon = text.rfind(':');
    std::string file_part = colon == std::string::npos ? "" : text.substr(0, colon);
    std::string line_part = colon == std::string::npos ? text : text.substr(colon + 1);
    // Class::prop is a routine's name, not a file's line.
    if (text.find("::") != std::string::npos) colon = std::string::npos;
    if (colon != std::string::npos || all_digits(text)) {
        int file = -1;
        if (colon != std::string::npos) {
            // An unknown file leaves -1, which skips the search below and ends in the same message
            // as a line without code.
            file = find_file(m, file_part);
        } else if (const debug_point* p = line_at(m, frame_position(m, selected_frame(m)))) {
            file = p->file;
        } else {
            std::fputs("No source file at this place: name one, as FILE:LINE.\n", m.out);
            return false;
        }
        // The line part needs this test even though the text got here, because "verbs.h:abc" has a
        // colon but no number.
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
    const debug_routine* named = routine_named(m, text);
    if (!named) {
        std::fprintf(m.out, "\"%s\" is not known.\n", text.c_str());
        return false;
    }
    const debug_routine& r = *named;
    uint32_t first = routine_stop(m, r);
    // The first instruction may have no sequence point, as in a routine without line information.
    // The routine's own heading then stands in, and its file may be -1.
    const debug_point* p = point_at(info_of(m), r, first);
    *place = named_place{first, p ? p->file : r.file, p ? p->line : r.line};
    return true;
}

// Eleven lines around the place, the stop's own line marked.
void debug_list(machine_state& m, const std::string& argument) {
    named_place place;
    if (argument.empty()) {
        uint32_t at = frame_position(m, selected_frame(m));
        const debug_point* p = line_at(m, at);
        if (!p) {
            std::fputs("No source line is known at this place.\n", m.out);
            return;
        }
        // Without an argument the listing centres on the selected frame, so "up" followed by
        // "list" shows the caller's source.
        place = named_place{at, p->file, p->line};
    } else if (!resolve_place(m, argument, &place, false)) {
        return;
    }
    // This must come before the index into sources below, which a negative file would take out of
    // range.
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
    // Looked up again even when a place was given, because the mark belongs to the selected
    // frame's line and not to the place listed. It may be null, and then no line is marked.
    const debug_point* here = line_at(m, frame_position(m, selected_frame(m)));
    int first = place.line > 5 ? place.line - 5 : 1;
    for (int line = first; line < first + 11 && line <= static_cast<int>(source.lines.size()); line++) {
        bool current = here && here->file == place.file && here->line == line;
        std::fprintf(m.out, "%c%5d  %s\n", current ? '>' : ' ', line, source.lines[static_cast<size_t>(line - 1)].c_str());
    }
    if (first > static_cast<int>(source.lines.size())) std::fprintf(m.out, "%s has only %zu lines.\n", source.name.c_str(), source.lines.size());
}

// Leaves the console to run until step_goes_on says stop.
bool begin_step(machine_state& m, uint8_t kind) {
    // The outermost frame has no caller to return to, so a step out of it would have no end.
    if (kind == step_out && m.frame_index <= 0) {
        std::fputs("No routine to finish.\n", m.out);
        return false;
    }
    debugger_state& d = debugger_of(m);
    d.step_kind = kind;
    // The depth the step is measured against. It is the innermost frame, whichever frame the user
    // has selected for looking at.
    d.step_frame = m.frame_index;
    // Kept for two later uses: step_goes_on compares its line with the current one, and
    // print_stop_position finds in it the routine that finish has left.
    d.step_start_pc = m.pc;
    // The copy must be made before the memset, and the same goes for the flag saved next, since
    // both originals are overwritten here and end_step has no other source to restore them from.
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
    std::string text;
    for (const frame_local& local : frame_locals(m, r, frame)) {
        if (local.argument != arguments) continue;
        if (!text.empty()) text += ", ";
        text += local.name + "=" + std::to_string(local.value);
    }
    return text;
}

}  // namespace

// Reads the number of locals from the routine's header byte in story memory and the values from
// the frame's part of the value stack, where they lie first. The routine must be the one the frame
// is running, or names and values will not belong together.
std::vector<frame_local> frame_locals(machine_state& m, const debug_routine& r, int frame) {
    const call_frame& f = m.frames[frame];
    int locals = read_memory_byte(m, r.address);
    // A Z-machine routine has at most 15 locals, so a larger byte is no real count and is cut down
    // to that.
    if (locals > 15) locals = 15;
    // A call may pass more arguments than the routine has locals, and the surplus has no slot.
    // Four arguments to a routine with two locals give 2 here; one argument to a routine with
    // three gives 1, and the other two count as plain locals.
    int passed = f.argument_count < locals ? f.argument_count : locals;
    std::vector<frame_local> list;
    for (int i = 0; i < locals; i++) {
        unsigned slot = f.stack_base + static_cast<unsigned>(i);
        // A slot beyond the stack shows as 0 instead of being read outside the array.
        uint16_t value = slot < stack_words ? m.value_stack[slot] : 0;
        // The debugging file may name fewer locals than the header declares, or leave a name
        // empty. Such a local is called by its position counted from 1, so the third becomes
        // "local3".
        bool named = static_cast<size_t>(i) < r.locals.size() && !r.locals[i].empty();
        list.push_back({named ? r.locals[i] : "local" + std::to_string(i + 1), value, i < passed});
    }
    return list;
}

// For an outer frame the resume address is just past the call, which may already belong to the
// next line. One byte back lies inside the call instruction, so a lookup finds the line that made
// the call. Such a result suits looking up a routine or line, but is not an instruction's start.
uint32_t frame_position(machine_state& m, int frame) {
    if (frame == m.frame_index) return m.pc;
    uint32_t resume = m.frames[frame].resume_pc;
    return resume > 0 ? resume - 1 : 0;
}

// Walks from the innermost frame outwards down to last. A count of 0, or one that covers the whole
// stack, prints every frame. With frame_index 4 and a count of 2, last is 3: indices 4 and 3 are
// printed as #0 and #1, followed by "(3 more frames)".
void print_backtrace(machine_state& m, FILE* stream, int count) {
    const debug_info& info = info_of(m);
    int last = count > 0 && count <= m.frame_index ? m.frame_index + 1 - count : 0;
    for (int frame = m.frame_index; frame >= last && frame < frame_limit; frame--) {
        uint32_t at = frame_position(m, frame);
        const debug_routine* r = routine_at(info, at);
        // Without a known routine there is no header to count locals from, so the frame is shown
        // as "?" with nothing between its brackets.
        std::string arguments = r ? locals_text(m, *r, frame, true) : "";
        std::string locals = r ? locals_text(m, *r, frame, false) : "";
        std::fprintf(stream, "#%d %s(%s)%s%s at %s\n", m.frame_index - frame, r ? r->name.c_str() : "?", arguments.c_str(),
                     locals.empty() ? "" : " locals: ", locals.c_str(), place_text(m, at).c_str());
    }
    if (last > 0) std::fprintf(stream, "(%d more frame%s)\n", last, last == 1 ? "" : "s");
}

// bt N: the innermost N frames.
void debug_backtrace(machine_state& m, const std::string& argument) {
    // A typed 0 is refused here because print_backtrace takes 0 to mean all frames.
    if (!argument.empty() && (!all_digits(argument) || std::atoi(argument.c_str()) < 1)) {
        std::fputs("bt takes a number of frames, 1 or more, or nothing for all of them.\n", m.out);
        return;
    }
    print_backtrace(m, m.out, argument.empty() ? 0 : std::atoi(argument.c_str()));
}

// Has to run before end_step, which resets step_kind: the line about the returned value depends on
// it.
void print_stop_position(machine_state& m) {
    const debug_routine* r = nullptr;
    line_at(m, m.pc, &r);
    if (r) std::fprintf(m.out, "In %s at %s.\n", r->name.c_str(), place_text(m, m.pc).c_str());
    else std::fputs("In no routine the debugging file knows.\n", m.out);
    const debugger_state& d = debugger_of(m);
    // A finish that a breakpoint cut short is still at its starting depth or deeper, and then no
    // value is reported. Only a smaller frame index shows that the routine has returned.
    if (d.step_kind == step_out && m.frame_index < d.step_frame) {
        const debug_routine* finished = routine_at(info_of(m), d.step_start_pc);
        std::fprintf(m.out, "%s returned %u.\n", finished ? finished->name.c_str() : "The routine",
                     static_cast<unsigned>(m.returned_value));
    }
}

// Asked before each instruction while a step is under way, and true means to run on. The order
// matters: the user's own points are tested before the step's depth and line, so that a breakpoint
// inside a call stops "next" as well.
bool step_goes_on(machine_state& m) {
    const debugger_state& d = debugger_of(m);
    // A named breakpoint or a watch has stopped it.
    if (d.source && !d.source->reason.empty()) return false;
    // The user's breakpoints, when they are on, stop a step on its way.
    if (d.step_saved_enabled) {
        // The saved array is the one to ask. The live one has every entry set during a step and
        // would end it at the first instruction.
        if (d.step_saved_opcodes[m.dispatch_code]) return false;
        // An entry of 0 is an empty slot, so it is passed over and not compared.
        for (uint32_t address : d.address_breakpoints) {
            if (address != 0 && address == m.pc) return false;
        }
    }
    // Calls made by the routine being finished are deeper and run through. The first instruction
    // back in the caller ends the step, even in the middle of a line.
    if (d.step_kind == step_out) return m.frame_index >= d.step_frame;
    // A deeper frame is a call made on the way. Once the frame is at the starting depth or further
    // out, the line tests below decide.
    if (d.step_kind == step_over && m.frame_index > d.step_frame) return true;
    const debug_routine* r = nullptr;
    const debug_point* p = line_at(m, m.pc, &r);
    // After a return the caller is usually in the middle of its line. The step runs on until an
    // address that begins a sequence point.
    if (!p || p->address != m.pc) return true;  // not the start of a line
    // At the start of a line in another frame the step is over, whether it went into a call or out
    // to a caller. This also ends a step into a recursive call, where routine and line may be the
    // same as before.
    if (m.frame_index != d.step_frame) return false;
    const debug_routine* start_routine = nullptr;
    const debug_point* start = line_at(m, d.step_start_pc, &start_routine);
    // One line can have several sequence points, as a loop's heading does, and the step goes on
    // while the line stays the same. If the step began where no line is known, start is null and
    // the first line reached ends it.
    return start && start_routine == r && start->file == p->file && start->line == p->line;
}

void end_step(machine_state& m) {
    debugger_state& d = debugger_of(m);
    // Makes the call harmless when no step is under way. Otherwise an old saved copy would
    // overwrite breakpoints set since then.
    if (d.step_kind == no_step) return;
    std::memcpy(d.opcode_breakpoints, d.step_saved_opcodes, sizeof d.opcode_breakpoints);
    m.breakpoints_enabled = d.step_saved_enabled;
    d.step_kind = no_step;
}

namespace {

std::string routine_name_at(machine_state& m, uint32_t address) {
    const debug_routine* r = routine_at(info_of(m), address);
    return r ? r->name : "?";
}

// "Add, source.inf:25", where a breakpoint or a change is.
std::string where_text(machine_state& m, uint32_t address) { return routine_name_at(m, address) + ", " + place_text(m, address); }

// Prints its own message before returning null, so callers need only return. The pointer leads
// into the points vector and is good only until a point is added or erased.
named_point* find_point(machine_state& m, const std::string& text) {
    if (!all_digits(text)) {
        std::fprintf(m.out, "\"%s\" is not a breakpoint's number; info breakpoints lists them.\n", text.c_str());
        return nullptr;
    }
    int number = std::atoi(text.c_str());
    for (named_point& p : source_of(m).points) {
        if (p.number == number) return &p;
    }
    std::fprintf(m.out, "No breakpoint or watch number %d.\n", number);
    return nullptr;
}

// The first word of the text, and the rest after its blanks.
std::string first_word(const std::string& text, std::string* rest) {
    size_t end = text.find_first_of(" \t");
    *rest = end == std::string::npos ? "" : trimmed(text.c_str() + end);
    return text.substr(0, end);
}

// A condition for the breakpoint at the address, in its routine's locals.
bool parse_condition(machine_state& m, const std::string& text, uint32_t address, debug_expression* e) {
    std::string message;
    if (parse_expression(m, text, routine_at(info_of(m), address), e, &message)) return true;
    std::fprintf(m.out, "%s\n", message.c_str());
    return false;
}

void debug_break(machine_state& m, const std::string& argument, bool temporary) {
    if (argument.empty()) {
        std::fputs("Break where? Give a routine, FILE:LINE or LINE.\n", m.out);
        return;
    }
    std::string place_part = argument, condition_part;
    // The blanks around the word keep a name that merely contains "if" in one piece. "Add if a >
    // 3" splits into the place "Add" and the condition "a > 3", where 4 is the length of the
    // separator.
    size_t split = argument.find(" if ");
    if (split != std::string::npos) {
        place_part = trimmed(argument.substr(0, split).c_str());
        condition_part = trimmed(argument.c_str() + split + 4);
    }
    named_place place;
    if (!resolve_place(m, place_part, &place)) return;
    named_point point;
    // The number is only read here and is claimed after the condition has parsed, so that a
    // mistyped command leaves no gap in the numbering.
    point.number = source_of(m).next_number;
    point.temporary = temporary;
    point.address = place.address;
    if (!condition_part.empty() && !parse_condition(m, condition_part, place.address, &point.condition)) return;
    source_debugger& s = source_of(m);
    s.next_number++;
    s.points.push_back(point);
    // A breakpoint an author names is meant to stop the story, with -b or
    // without (the one-letter "b" leaves that to -b and "B1").
    m.breakpoints_enabled = true;
    std::fprintf(m.out, "%s %d at $%08X: %s.\n", temporary ? "Temporary breakpoint" : "Breakpoint", point.number,
                 static_cast<unsigned>(place.address), where_text(m, place.address).c_str());
}

// Evaluates the expression at once, both to refuse one that cannot be read and to have a value for
// the first comparison. No routine is given as scope, because the watch is tested in whatever
// routine is running.
void debug_watch(machine_state& m, const std::string& argument) {
    std::string rest;
    bool move = first_word(argument, &rest) == "move";
    // Moving an object changes its parent, so "move lamp" is watched as the value of parent(lamp).
    std::string text = move ? "parent(" + rest + ")" : argument;
    if (argument.empty() || (move && rest.empty())) {
        std::fputs("Watch what? Give a global, a property, an array's entry, or move OBJECT.\n", m.out);
        return;
    }
    named_point point;
    point.number = source_of(m).next_number;
    point.watch = true;
    std::string message;
    if (!parse_expression(m, text, nullptr, &point.watched, &message) ||
        !evaluate_expression(m, point.watched, m.frame_index, &point.old_value, &message)) {
        std::fprintf(m.out, "%s\n", message.c_str());
        return;
    }
    point.move = move;
    // Only the text for display is changed back to the object's name. The parsed nodes still
    // compute the parent, and the messages put "move" in front themselves.
    if (move) point.watched.text = rest;
    source_debugger& s = source_of(m);
    s.next_number++;
    s.points.push_back(point);
    m.breakpoints_enabled = true;
    std::fprintf(m.out, "Watch %d: %s%s = %s\n", point.number, move ? "move " : "", point.watched.text.c_str(),
                 (std::to_string(point.old_value) + meaning_of(m, point.old_value, hint_of_expression(m, point.watched))).c_str());
}

// Without an argument everything goes at once, and no confirmation is asked. The numbering carries
// on from where it was.
void debug_delete(machine_state& m, const std::string& argument) {
    source_debugger& s = source_of(m);
    if (argument.empty()) {
        s.points.clear();
        std::fputs("Deleted every breakpoint and watch.\n", m.out);
        return;
    }
    if (named_point* p = find_point(m, argument)) {
        // The message comes before the erase because p points into the vector that erase shifts.
        std::fprintf(m.out, "Deleted %s %d.\n", p->watch ? "watch" : "breakpoint", p->number);
        // The distance from the vector's data is the index of the point, which turns the pointer
        // into the iterator erase needs.
        s.points.erase(s.points.begin() + (p - s.points.data()));
    }
}

void debug_enable(machine_state& m, const std::string& argument, bool enabled) {
    if (named_point* p = find_point(m, argument)) {
        p->enabled = enabled;
        // A point that is switched on has no effect while breakpoints as a whole are off.
        // Disabling one leaves the general switch alone, since other points may still need it.
        if (enabled) m.breakpoints_enabled = true;
        std::fprintf(m.out, "%s %d %s.\n", p->watch ? "Watch" : "Breakpoint", p->number, enabled ? "enabled" : "disabled");
    }
}

void debug_condition(machine_state& m, const std::string& argument) {
    std::string rest;
    std::string number = first_word(argument, &rest);
    named_point* p = find_point(m, number);
    if (!p) return;
    if (p->watch) {
        std::fputs("A watch takes no condition.\n", m.out);
        return;
    }
    // Parsed into a separate expression so that a mistake leaves the old condition standing. When
    // no text is given it keeps its root of -1, and storing it below removes the condition.
    debug_expression e;
    if (!rest.empty() && !parse_condition(m, rest, p->address, &e)) return;
    p->condition = e;
    if (rest.empty()) std::fprintf(m.out, "Breakpoint %d now stops every time.\n", p->number);
    else std::fprintf(m.out, "Breakpoint %d stops when %s.\n", p->number, rest.c_str());
}

void debug_ignore(machine_state& m, const std::string& argument) {
    std::string rest;
    std::string number = first_word(argument, &rest);
    named_point* p = find_point(m, number);
    if (!p) return;
    if (!all_digits(rest)) {
        std::fputs("Ignore how many times? ignore N COUNT.\n", m.out);
        return;
    }
    // Replaces the count that was left and does not add to it, so a count of 0 makes the point
    // stop again at once. all_digits has already limited the number to nine digits, which fits.
    p->ignore = static_cast<uint32_t>(std::atol(rest.c_str()));
    std::fprintf(m.out, "%s %d passes %u times before it stops.\n", p->watch ? "Watch" : "Breakpoint", p->number, p->ignore);
}

void info_breakpoints(machine_state& m, bool watches_only) {
    const source_debugger& s = source_of(m);
    bool any = false;
    for (const named_point& p : s.points) {
        if (watches_only && !p.watch) continue;
        // The heading waits for the first row that passes the filter, so an empty list prints only
        // the sentence at the end.
        if (!any) std::fputs("Num Type       Enb Hits Where\n", m.out);
        any = true;
        std::string what = p.watch ? (p.move ? "move " : "") + p.watched.text : where_text(m, p.address);
        std::fprintf(m.out, "%-3d %-10s %-3s %4u %s\n", p.number, p.watch ? "watch" : p.temporary ? "tbreak" : "breakpoint",
                     p.enabled ? "y" : "n", p.hits, what.c_str());
        if (p.condition.root >= 0) std::fprintf(m.out, "        stops only if %s\n", p.condition.text.c_str());
        if (p.ignore) std::fprintf(m.out, "        passes %u more times\n", p.ignore);
    }
    if (!any) std::fputs(watches_only ? "No watches.\n" : "No breakpoints or watches.\n", m.out);
}

// "a=10, b=2" of a frame as info lines, each with its meaning.
void info_locals(machine_state& m, bool arguments) {
    int frame = selected_frame(m);
    const debug_routine* r = routine_at(info_of(m), frame_position(m, frame));
    if (!r) {
        std::fputs("No routine the debugging file knows is at this frame.\n", m.out);
        return;
    }
    bool any = false;
    for (const frame_local& local : frame_locals(m, *r, frame)) {
        if (local.argument != arguments) continue;
        std::fprintf(m.out, "%s = %u%s\n", local.name.c_str(), local.value, meaning_of(m, local.value, hint_of_name(local.name)).c_str());
        any = true;
    }
    if (!any) std::fputs(arguments ? "No arguments.\n" : "No locals.\n", m.out);
}

// Every global by name, in the order of their variables (the compiler's
// sys__glob names share theirs with the story's first globals).
void info_globals(machine_state& m) {
    for (const debug_symbol* s : globals_in_order(m)) {
        uint16_t value = read_global(m, s->value);
        std::fprintf(m.out, "%s = %u%s\n", s->name.c_str(), value, meaning_of(m, value, hint_of_name(s->name)).c_str());
    }
}

// The frame's line in the backtrace's form, and its source line.
void show_frame(machine_state& m, int frame) {
    uint32_t at = frame_position(m, frame);
    const debug_routine* r = routine_at(info_of(m), at);
    std::string arguments = r ? locals_text(m, *r, frame, true) : "";
    std::fprintf(m.out, "#%d %s(%s) at %s\n", m.frame_index - frame, r ? r->name.c_str() : "?", arguments.c_str(), place_text(m, at).c_str());
    print_source_line(m, at);
}

void info_frame(machine_state& m) {
    int frame = selected_frame(m);
    uint32_t at = frame_position(m, frame);
    const call_frame& f = m.frames[frame];
    std::fprintf(m.out, "Frame %d: %s at %s, pc $%08X\n", m.frame_index - frame, routine_name_at(m, at).c_str(),
                 place_text(m, at).c_str(), static_cast<unsigned>(at));
    // A call's details are spread over two frames: the address to return to is kept with the
    // caller, while the flag for storing the result is in the called frame itself. Frame 0 has no
    // caller to show.
    if (frame > 0) {
        std::fprintf(m.out, "  called by %s, returns to $%08X, its result %s\n", routine_name_at(m, frame_position(m, frame - 1)).c_str(),
                     static_cast<unsigned>(m.frames[frame - 1].resume_pc), f.store_flag ? "stored" : "discarded");
    }
    std::fprintf(m.out, "  %d arguments, stack from word %u\n", f.argument_count, static_cast<unsigned>(f.stack_base));
}

void debug_info_command(machine_state& m, const std::string& argument) {
    if (argument == "breakpoints" || argument == "break" || argument == "b") info_breakpoints(m, false);
    else if (argument == "watch" || argument == "watches" || argument == "watchpoints") info_breakpoints(m, true);
    else if (argument == "locals") info_locals(m, false);
    else if (argument == "args") info_locals(m, true);
    else if (argument == "globals") info_globals(m);
    else if (argument == "frame") info_frame(m);
    else if (argument == "display") {
        for (const display_item& d : source_of(m).displays) std::fprintf(m.out, "%d: %s\n", d.number, d.expression.text.c_str());
        if (source_of(m).displays.empty()) std::fputs("No displays.\n", m.out);
    } else {
        std::fputs("info takes breakpoints, watch, locals, args, globals, frame or display.\n", m.out);
    }
}

// frame N, up N, down N: N frames out from frame 0 or from the selected one.
void select_frame(machine_state& m, const std::string& command, const std::string& argument) {
    if (!argument.empty() && !all_digits(argument)) {
        std::fprintf(m.out, "%s takes a number of frames.\n", command.c_str());
        return;
    }
    // The -1 stands for a bare "frame", which shows the selected frame again without moving. Up
    // and down move by one when no number is given.
    int count = argument.empty() ? (command == "frame" ? -1 : 1) : std::atoi(argument.c_str());
    source_debugger& s = source_of(m);
    int frame = selected_frame(m);
    if (command == "frame") {
        if (count > m.frame_index) {
            std::fprintf(m.out, "No frame %d: the backtrace has %d.\n", count, m.frame_index + 1);
            return;
        }
        if (count >= 0) frame = m.frame_index - count;
    } else if (command == "up") {
        if (frame == 0) {
            std::fputs("No frame further out.\n", m.out);
            return;
        }
        frame = frame - count < 0 ? 0 : frame - count;
    } else {
        if (frame == m.frame_index) {
            std::fputs("No frame further in.\n", m.out);
            return;
        }
        frame = frame + count > m.frame_index ? m.frame_index : frame + count;
    }
    s.selected = frame;
    show_frame(m, frame);
}

// x/N[xdb] ADDRESS: N words in hex (x) or signed decimal (d), or N bytes (b).
void debug_examine(machine_state& m, const std::string& word, const std::string& argument) {
    std::string layout = word.substr(2);
    size_t digits = 0;
    while (digits < layout.size() && std::isdigit(static_cast<unsigned char>(layout[digits]))) digits++;
    int count = digits ? std::atoi(layout.substr(0, digits).c_str()) : 1;
    std::string format = layout.substr(digits);
    if (digits > 4 || count < 1 || count > 1024 || format.size() > 1 || (format.size() == 1 && !std::strchr("xdb", format[0]))) {
        std::fputs("x/N then x, d or b: x/4x ADDRESS shows 4 words in hex, x/8b 8 bytes, x/2d 2 words in decimal (N up to 1024).\n", m.out);
        return;
    }
    char kind = format.empty() ? 'x' : format[0];
    debug_expression e;
    std::string message;
    uint16_t address;
    if (argument.empty()) {
        std::fputs("Examine where? Give an address or an expression.\n", m.out);
        return;
    }
    // Names and values are both taken from the selected frame, so after "up" an address held in
    // the caller's local can be examined by name.
    const debug_routine* scope = routine_at(info_of(m), frame_position(m, selected_frame(m)));
    if (!parse_expression(m, argument, scope, &e, &message) || !evaluate_expression(m, e, selected_frame(m), &address, &message)) {
        std::fprintf(m.out, "%s\n", message.c_str());
        return;
    }
    // Widened to 32 bits so that a dump running past $FFFF goes on to $10000 and does not wrap
    // round to 0.
    uint32_t at = address;
    int size = kind == 'b' ? 1 : 2;
    for (int i = 0; i < count; i++, at += static_cast<uint32_t>(size)) {
        // A new row begins after every eight items with its own address, so rows are $10 apart for
        // words and 8 apart for bytes. The first row has no line break before it.
        if (i % 8 == 0) std::fprintf(m.out, i ? "\n$%04X:" : "$%04X:", static_cast<unsigned>(at));
        if (kind == 'b') std::fprintf(m.out, " $%02X", read_memory_byte(m, at));
        else if (kind == 'd') std::fprintf(m.out, " %d", static_cast<int16_t>(read_memory_word(m, at)));
        else std::fprintf(m.out, " $%04X", read_memory_word(m, at));
    }
    std::fputc('\n', m.out);
}

// set NAME = EXPRESSION: the "=" that is not part of ==, ~=, <= or >=.
void debug_set(machine_state& m, const std::string& argument) {
    size_t equals = std::string::npos;
    for (size_t i = 0; i < argument.size(); i++) {
        if (argument[i] != '=') continue;
        // An "=" followed by another, or preceded by one of = ~ < >, belongs to a comparison. In
        // "x = a == b" the first one stands alone and splits the text, leaving "a == b" as the
        // value.
        bool paired = (i + 1 < argument.size() && argument[i + 1] == '=') || (i > 0 && std::strchr("=~<>", argument[i - 1]));
        if (paired) {
            // Steps over the second half of "==" so that it is not looked at as an "=" of its own.
            if (i + 1 < argument.size() && argument[i + 1] == '=') i++;
            continue;
        }
        equals = i;
        break;
    }
    if (equals == std::string::npos) {
        std::fputs("set NAME = EXPRESSION writes a local, a global, a property or an array's entry.\n", m.out);
        return;
    }
    int frame = selected_frame(m);
    const debug_routine* scope = routine_at(info_of(m), frame_position(m, frame));
    debug_expression target, value_expression;
    std::string message;
    value_place place;
    uint16_t value;
    if (!parse_expression(m, trimmed(argument.substr(0, equals).c_str()), scope, &target, &message) ||
        !parse_expression(m, trimmed(argument.c_str() + equals + 1), scope, &value_expression, &message) ||
        !expression_place(m, target, frame, &place, &message) || !evaluate_expression(m, value_expression, frame, &value, &message)) {
        std::fprintf(m.out, "%s\n", message.c_str());
        return;
    }
    if (!write_place(m, place, value, &message)) {
        std::fprintf(m.out, "%s\n", message.c_str());
        return;
    }
    // The target is read back so that the line printed shows what was stored and not what was
    // asked for: writing 300 to a byte keeps the low eight bits and shows 44.
    uint16_t written = 0;
    evaluate_expression(m, target, frame, &written, &message);
    std::fprintf(m.out, "%s\n", expression_value_text(m, target, written, 0).c_str());
}

// A display that cannot be read in the present frame prints its message in place of a value and
// stays in the list, since it may be readable at the next stop.
void show_displays(machine_state& m) {
    for (const display_item& d : source_of(m).displays) {
        uint16_t value;
        std::string message;
        if (evaluate_expression(m, d.expression, selected_frame(m), &value, &message)) {
            std::fprintf(m.out, "%d: %s\n", d.number, expression_value_text(m, d.expression, value, d.format).c_str());
        } else {
            std::fprintf(m.out, "%d: %s: %s\n", d.number, d.expression.text.c_str(), message.c_str());
        }
    }
}

// print/x and display/x: the format letter after the slash, 0 for none.
bool format_of(machine_state& m, const std::string& word, char* format) {
    size_t slash = word.find('/');
    *format = 0;
    if (slash == std::string::npos) return true;
    std::string f = word.substr(slash + 1);
    // The length is tested first because strchr also finds the terminator: an empty format, as in
    // "print/", would otherwise count as a valid letter.
    if (f.size() == 1 && std::strchr("xdso", f[0])) {
        *format = f[0];
        return true;
    }
    std::fprintf(m.out, "%s: the format is x (hexadecimal), d (signed), s (a packed string) or o (an object).\n", word.c_str());
    return false;
}

void debug_display(machine_state& m, const std::string& argument, char format) {
    source_debugger& s = source_of(m);
    if (argument.empty()) {
        show_displays(m);
        return;
    }
    // Takes the next number but does not advance the counter until the expression has parsed, so a
    // mistake uses up no number.
    display_item item{s.next_display, {}, format};
    std::string message;
    int frame = selected_frame(m);
    if (!parse_expression(m, argument, routine_at(info_of(m), frame_position(m, frame)), &item.expression, &message)) {
        std::fprintf(m.out, "%s\n", message.c_str());
        return;
    }
    s.next_display++;
    s.displays.push_back(item);
    uint16_t value;
    // The display is already in the list at this point, so an expression that parses but has no
    // value now is kept and shows its message.
    if (evaluate_expression(m, item.expression, frame, &value, &message)) {
        std::fprintf(m.out, "%d: %s\n", item.number, expression_value_text(m, item.expression, value, format).c_str());
    } else {
        std::fprintf(m.out, "%d: %s: %s\n", item.number, argument.c_str(), message.c_str());
    }
}

void debug_undisplay(machine_state& m, const std::string& argument) {
    source_debugger& s = source_of(m);
    for (size_t i = 0; i < s.displays.size(); i++) {
        // Compares the display's number and not its position, because the two differ once an
        // earlier display has been deleted. An argument that is not a number matches nothing and
        // gets the message below.
        if (all_digits(argument) && s.displays[i].number == std::atoi(argument.c_str())) {
            s.displays.erase(s.displays.begin() + static_cast<long>(i));
            std::fprintf(m.out, "Display %s deleted.\n", argument.c_str());
            return;
        }
    }
    std::fprintf(m.out, "No display number %s.\n", argument.c_str());
}

// until LINE, advance LINE: run until the line or until this routine
// returns; until alone is next.
bool debug_until(machine_state& m, const std::string& command, const std::string& argument) {
    if (argument.empty()) {
        if (command == "advance") {
            std::fputs("Advance to where? Give a routine, FILE:LINE or LINE.\n", m.out);
            return false;
        }
        return begin_step(m, step_over);
    }
    named_place place;
    if (!resolve_place(m, argument, &place)) return false;
    source_debugger& s = source_of(m);
    s.until_active = true;
    s.until_address = place.address;
    // The frame running now, not the one selected. source_stops ends the run as soon as the index
    // falls below it, so a place that is never reached does not run past this routine's return.
    s.until_frame = m.frame_index;
    m.breakpoints_enabled = true;
    debugger_of(m).continue_address = m.pc;
    return true;
}

const char named_help[] =
    " advance PLACE = Run until PLACE, or until this routine returns\n"
    " break PLACE [if EXPR], tbreak PLACE = Set a breakpoint (a temporary one) at a routine, FILE:LINE or LINE\n"
    " bt [N], backtrace [N] = Show the calls (the innermost N), innermost first, with their arguments and locals\n"
    " condition N [EXPR] = Stop at breakpoint N only when EXPR is true (none: always)\n"
    " delete [N], disable N, enable N = Delete (all), switch off, switch on breakpoint or watch N\n"
    " display[/F] EXPR, undisplay N = Show EXPR at every stop; stop showing it\n"
    " finish = Run until this routine returns, and show what it returns\n"
    " frame [N], up [N], down [N] = Select a frame of the backtrace for print, list and info\n"
    " help = List these commands\n"
    " ignore N COUNT = Let breakpoint N pass COUNT times\n"
    " info breakpoints|watch|locals|args|globals|frame|display = Show them\n"
    " list, list PLACE = Show the source around the selected frame's line or a place\n"
    " next = Run to the next source line of this routine, over calls\n"
    " print[/F] EXPR = Show a name, a number or an Inform expression (F: x hex, d signed, s string, o object)\n"
    " set NAME = EXPR = Write a local, a global, a property or an array's entry\n"
    " step = Run to the next source line, into calls\n"
    " until [PLACE] = As next; with PLACE, as advance\n"
    " watch EXPR, watch move OBJECT = Stop when the value changes (a global, a property, an array's entry, an object's place)\n"
    " x/N[xdb] EXPR = Show N words (x hex, d decimal) or bytes (b) from an address\n"
    " An empty line repeats the last step, next or finish.\n"
    " Single letters are the machine-level commands: \"?\" lists them.\n"
    "\n";

}  // namespace

// Prints nothing when the line is unknown or its file has no lines loaded, since the place has its
// own message elsewhere. The indentation is trimmed off, unlike in a listing.
void print_source_line(machine_state& m, uint32_t address) {
    const debug_point* p = line_at(m, address);
    if (!p) return;
    const debug_source& source = info_of(m).sources[static_cast<size_t>(p->file)];
    if (p->line < 1 || static_cast<size_t>(p->line) > source.lines.size()) return;
    std::fprintf(m.out, "%d  %s\n", p->line, trimmed(source.lines[static_cast<size_t>(p->line - 1)].c_str()).c_str());
}

// Where a watched value changed: the instruction's routine and line, and
// when it has none (the compiler's veneer, which moves objects and writes
// properties) the nearest caller with a line.
static std::string changed_at(machine_state& m, uint32_t address) {
    std::string text = where_text(m, address);
    if (line_at(m, address)) return text;
    for (int frame = m.frame_index - 1; frame >= 0; frame--) {
        uint32_t at = frame_position(m, frame);
        if (line_at(m, at)) return text + ", called from " + where_text(m, at);
    }
    return text;
}

// A watch whose value changed since its last test, by the instruction at
// changed: the change becomes the stop's reason, unless it is ignored.
// A global, the common watch, is read directly.
static bool watch_stops(machine_state& m, source_debugger& s, named_point& p, uint32_t changed) {
    const expression_node& root = p.watched.nodes[static_cast<size_t>(p.watched.root)];
    uint16_t value;
    if (root.op == expression_op::global) {
        if (read_global(m, root.value) == p.old_value) return false;
        value = read_global(m, root.value);
    } else {
        std::string message;
        // An expression that cannot be read at the moment counts as unchanged and keeps its old
        // value, so the change is noticed once it can be read again.
        if (!evaluate_expression(m, p.watched, m.frame_index, &value, &message) || value == p.old_value) return false;
    }
    uint16_t old = p.old_value;
    // Stored before the test for ignore, so that an ignored change is not found again at the next
    // instruction. With ignore at 2 and a value going 5, 6, 7, 8, the third change stops, reported
    // as 7 to 8, with three hits.
    p.old_value = value;
    p.hits++;
    if (p.ignore > 0) {
        p.ignore--;
        return false;
    }
    value_hint hint = hint_of_expression(m, p.watched);
    // Appended and not assigned, as several points may fire at the same instruction and each one
    // keeps its line.
    s.reason += "Watch " + std::to_string(p.number) + ": " + (p.move ? "move " : "") + p.watched.text + " changed from " +
                std::to_string(old) + meaning_of(m, old, hint) + " to " + std::to_string(value) + meaning_of(m, value, hint) +
                ", at " + changed_at(m, changed) + ".\n";
    s.stopped.push_back(p.number);
    return true;
}

// Called with the start of the instruction about to run; the record must already exist, since the
// pointer is used without a test. All points are gone through even after one has fired, so that
// counts and old values stay right for every one of them.
bool source_stops(machine_state& m, uint32_t start) {
    source_debugger& s = *debugger_of(m).source;
    bool stop = false;
    for (size_t i = 0; i < s.points.size(); i++) {
        named_point& p = s.points[i];
        if (!p.enabled) continue;
        // The watch is tested on the left of the "or" so that it runs whatever stop already is.
        // The other way round, a second watch that changed at the same instruction would be
        // skipped and its change blamed on a later one.
        if (p.watch) {
            // Before every instruction: the change was the previous one's.
            stop = watch_stops(m, s, p, s.previous_pc) || stop;
            continue;
        }
        if (p.address != start) continue;
        if (p.condition.root >= 0) {
            uint16_t value;
            std::string message;
            // A condition that cannot be evaluated stops the story with an explanation, so that a
            // breakpoint does not fail silently. This arrival is not counted as a hit and uses up
            // no ignore.
            if (!evaluate_expression(m, p.condition, m.frame_index, &value, &message)) {
                s.reason += "Breakpoint " + std::to_string(p.number) + "'s condition cannot be read: " + message + "\n";
                s.stopped.push_back(p.number);
                stop = true;
                continue;
            }
            // A false condition leaves before the counters, so hits and ignore see only arrivals
            // where the condition held.
            if (value == 0) continue;
        }
        p.hits++;
        // With a condition and an ignore of 2, the first two arrivals where the condition is true
        // pass and the third stops.
        if (p.ignore > 0) {
            p.ignore--;
            continue;
        }
        s.reason += (p.temporary ? "Temporary breakpoint " : "Breakpoint ") + std::to_string(p.number) + ".\n";
        s.stopped.push_back(p.number);
        stop = true;
        // Erasing moves the next point into this index, and stepping i back makes the loop visit
        // it. At index 0 the unsigned i wraps round and the loop's increment brings it back to 0.
        // The reference p is no longer valid after this, so it comes last.
        if (p.temporary) s.points.erase(s.points.begin() + static_cast<long>(i--));
    }
    // Either the place has been reached or the routine has returned. No reason is added, because
    // no numbered point was involved.
    if (s.until_active && (start == s.until_address || m.frame_index < s.until_frame)) {
        s.until_active = false;
        stop = true;
    }
    // Set only after the watches have been tested, which need the instruction before this one.
    s.previous_pc = start;
    return stop;
}

// Tests the watches alone and names start itself as the instruction that made the change, where
// source_stops names the one before. It reads the debugger pointer directly, so a run without a
// debugger creates no record.
bool watch_changed(machine_state& m, uint32_t start) {
    debugger_state* d = m.debugger;
    if (!m.breakpoints_enabled || !d || !d->source) return false;
    bool stop = false;
    for (named_point& p : d->source->points) {
        if (p.watch && p.enabled) stop = watch_stops(m, *d->source, p, start) || stop;
    }
    return stop;
}

// Called when the story is to run on, to say how closely it must be observed. A breakpoint or an
// until needs every instruction, while watches alone need only the marked variables. Marks are
// only ever added to watched, so the caller must pass it in cleared.
break_need resume_named_points(machine_state& m, uint8_t (&watched)[256]) {
    source_debugger& s = source_of(m);
    break_need need = s.until_active ? break_need::every_instruction : break_need::nothing;
    for (named_point& p : s.points) {
        if (!p.enabled) continue;
        if (!p.watch) {
            need = break_need::every_instruction;
            continue;
        }
        uint16_t value;
        std::string message;
        // Taking the value afresh keeps a change made from the console, as by "set", from being
        // reported as the story's own. If it cannot be read, the old value stays.
        if (evaluate_expression(m, p.watched, m.frame_index, &value, &message)) p.old_value = value;
        // Raises the need only from nothing, so a breakpoint found earlier in the list keeps its
        // stronger demand.
        if (need == break_need::nothing) need = break_need::watches;
        // Any other expression reads memory, where every global lies.
        const expression_node& root = p.watched.nodes[static_cast<size_t>(p.watched.root)];
        // Variables 16 to 255 are the globals. A watch on the global with number 20 marks just
        // that entry, and any other expression marks all 240.
        for (int v = 16; v < 256; v++) {
            if (root.op != expression_op::global || root.value == v) watched[v] = 1;
        }
    }
    return need;
}

// The structure is defined in this source file, so the delete has to be here as well. A null
// pointer is accepted, but the caller's own pointer is left as it was.
void free_source_debugger(source_debugger* s) { delete s; }

// The selection is reset first because the displays at the end are evaluated in the selected
// frame. The reason is cleared once it is printed; if it stayed, the next step would end at its
// first instruction. An until that has not been reached is dropped at whatever stop comes first.
void console_entered(machine_state& m) {
    source_debugger& s = source_of(m);
    s.selected = m.frame_index;
    s.until_active = false;
    if (!s.reason.empty()) std::fputs(s.reason.c_str(), m.out);
    s.reason.clear();
    s.stopped.clear();
    print_source_line(m, m.pc);
    show_displays(m);
}

// Returns false when the line is no named command, so that the caller can try it as something
// else. A command that was recognised but failed has printed its message and still returns true.
// leave becomes true only when the story is to run.
bool run_named_command(machine_state& m, const char* line, bool* leave) {
    *leave = false;
    size_t length = std::strcspn(line, " \t\r\n");
    std::string word(line, length);
    std::string argument = trimmed(line + length);
    source_debugger& s = source_of(m);
    // An empty line repeats the last step, next or finish.
    if (word.empty() && argument.empty() && !s.repeat.empty()) word = s.repeat;
    size_t slash = word.find('/');
    // Without a slash substr takes the whole word, so command and word are then the same.
    std::string command = word.substr(0, slash);
    char format = 0;
    // Only the form with a slash is taken here. A plain "x" matches none of the names below and is
    // left to the caller.
    if (command == "x" && slash == 1) {
        debug_examine(m, word, argument);
        return true;
    }
    // A slash belongs to print, p and display alone; another word with one is not a named command,
    // even if the part before it would be.
    if (slash != std::string::npos && command != "print" && command != "p" && command != "display") return false;
    // format_of has already explained what was wrong, so the line counts as dealt with.
    if (slash != std::string::npos && !format_of(m, word, &format)) return true;
    if (command == "break") debug_break(m, argument, false);
    else if (command == "tbreak") debug_break(m, argument, true);
    else if (command == "bt" || command == "backtrace") debug_backtrace(m, argument);
    else if (command == "print" || (command == "p" && slash != std::string::npos)) debug_print(m, argument.c_str(), selected_frame(m), format);
    else if (command == "display") debug_display(m, argument, format);
    else if (command == "undisplay") debug_undisplay(m, argument);
    else if (command == "set") debug_set(m, argument);
    else if (command == "list") debug_list(m, argument);
    else if (command == "help") std::fputs(named_help, m.out);
    else if (command == "frame" || command == "up" || command == "down") select_frame(m, command, argument);
    else if (command == "info") debug_info_command(m, argument);
    else if (command == "watch") debug_watch(m, argument);
    else if (command == "delete") debug_delete(m, argument);
    else if (command == "disable") debug_enable(m, argument, false);
    else if (command == "enable") debug_enable(m, argument, true);
    else if (command == "condition") debug_condition(m, argument);
    else if (command == "ignore") debug_ignore(m, argument);
    else if (command == "until" || command == "advance") *leave = debug_until(m, command, argument);
    else if (command == "step" || command == "next" || (command == "n" && argument.empty()) || command == "finish") {
        // "n" is no one-letter command: as in gdb, it is next.
        if (command == "n") command = "next";
        *leave = begin_step(m, command == "step" ? step_into : command == "next" ? step_over : step_out);
        // Stored under its full name, so an empty line after "n" repeats "next". Commands in
        // between do not clear it: after "step" and then "list", an empty line steps again.
        s.repeat = command;
    } else if (word.empty() && argument.empty()) {
        return true;  // a blank line brings the prompt back
    } else {
        return false;
    }
    return true;
}

// --- The records for an editor's adapter ---------------------------------

int add_source_breakpoint(machine_state& m, uint32_t address, const std::string& condition, std::string* message) {
    named_point point;
    if (!condition.empty() && !parse_expression(m, condition, routine_at(info_of(m), address), &point.condition, message)) return -1;
    source_debugger& s = source_of(m);
    point.number = s.next_number++;
    point.address = address;
    s.points.push_back(point);
    m.breakpoints_enabled = true;
    return point.number;
}

// Returns -1 both for an expression that does not parse and for one that has no value now, since a
// watch needs a first value to compare with.
int add_source_watch(machine_state& m, const std::string& expression, std::string* message) {
    named_point point;
    point.watch = true;
    if (!parse_expression(m, expression, nullptr, &point.watched, message) ||
        !evaluate_expression(m, point.watched, m.frame_index, &point.old_value, message)) {
        return -1;
    }
    source_debugger& s = source_of(m);
    point.number = s.next_number++;
    s.points.push_back(point);
    m.breakpoints_enabled = true;
    return point.number;
}

// An unknown number removes nothing and is no error, but the general switch is looked at all the
// same.
void delete_source_point(machine_state& m, int number) {
    source_debugger& s = source_of(m);
    std::erase_if(s.points, [number](const named_point& p) { return p.number == number; });
    const debugger_state& d = debugger_of(m);
    // The opcode and address breakpoints set by other commands share the general switch with the
    // numbered points, so they are consulted before it is turned off.
    bool others = std::any_of(std::begin(d.opcode_breakpoints), std::end(d.opcode_breakpoints), [](bool b) { return b; }) ||
                  std::any_of(std::begin(d.address_breakpoints), std::end(d.address_breakpoints), [](uint32_t a) { return a != 0; });
    // Turned off only when nothing at all still needs it. Disabled points count as needing it,
    // because the test is whether the list is empty.
    if (s.points.empty() && !others && d.step_kind == no_step && !s.until_active) m.breakpoints_enabled = false;
}

// The counterpart of console_entered for a caller that reports the stop itself: it resets the same
// state but returns the reason and numbers instead of printing them. A second call for the same
// stop gives an empty record.
stop_record take_stop(machine_state& m) {
    source_debugger& s = source_of(m);
    s.selected = m.frame_index;
    s.until_active = false;
    stop_record record{std::move(s.reason), std::move(s.stopped)};
    // A string or vector that has been moved from is valid but need not be empty, so both are
    // cleared explicitly. step_goes_on depends on an empty reason.
    s.reason.clear();
    s.stopped.clear();
    return record;
}

bool begin_source_step(machine_state& m, step_request kind) {
    // Tested here as well so that begin_step does not print its message to the console's stream;
    // the caller gets just false.
    if (kind == step_request::out && m.frame_index <= 0) return false;
    return begin_step(m, kind == step_request::into ? step_into : kind == step_request::over ? step_over : step_out);
}

// The meaning of place.where depends on the kind: an index into the value stack, a variable
// number, or a memory address. On false the message is set and nothing has been changed.
bool write_place(machine_state& m, const value_place& place, uint16_t value, std::string* message) {
    // Only dynamic memory is the story's to change.
    uint32_t static_start = read_memory_word(m, 0x0E);
    uint32_t size = place.kind == place_kind::word ? 2 : 1;
    // The whole item must lie below the limit. With static memory at $4000 a word at $3FFE is
    // allowed and one at $3FFF is not, as its second byte would fall outside. Locals and globals
    // skip this test because their where is no address.
    if ((place.kind == place_kind::byte || place.kind == place_kind::word) && place.where + size > static_start) {
        char text[80];
        std::snprintf(text, sizeof text, "$%04X is not in the story's dynamic memory: nothing written.", static_cast<unsigned>(place.where));
        *message = text;
        return false;
    }
    switch (place.kind) {
    case place_kind::local: m.value_stack[place.where] = value; break;
    case place_kind::global: write_global(m, static_cast<int>(place.where), value); break;
    case place_kind::byte: write_memory_byte(m, place.where, static_cast<uint8_t>(value)); break;
    case place_kind::word: write_memory_word(m, place.where, value); break;
    case place_kind::none: *message = "Nothing to write."; return false;
    }
    return true;
}

// The pointers lead into the debugging information's own symbols, so they are good only as long as
// that table stays unchanged.
std::vector<const debug_symbol*> globals_in_order(machine_state& m) {
    std::vector<const debug_symbol*> globals;
    for (const debug_symbol& s : info_of(m).symbols) {
        if (s.kind == symbol_kind::global) globals.push_back(&s);
    }
    // A stable sort keeps symbols that share a variable in the order of the table, so the list
    // comes out the same each time.
    std::stable_sort(globals.begin(), globals.end(), [](const debug_symbol* a, const debug_symbol* b) { return a->value < b->value; });
    return globals;
}

}  // namespace nurlo::core
