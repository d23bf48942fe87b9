// Debugging aids: the debugger console, breakpoints, source-level
// debugging (-k) and the routine profile (-P). The run reaches them only
// through the hooks they register on the machine (vm/machine_state.h).
//
// The console writes to standard output directly: nothing it prints goes
// through output_char, so none of it reaches the transcript, a memory
// stream or the screen line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace nurlo::core {

struct machine_state;
struct source_debugger;

// --- debugger.cpp: the console --------------------------------------------
// The debugger's breakpoints and steps, kept for the machine outside its
// record from the debugger's first use on. The main loop's breakpoint test
// reads the breakpoints only while breakpoints_enabled is set.
struct debugger_state {
    bool opcode_breakpoints[256];
    uint32_t address_breakpoints[16];
    uint32_t continue_address;  // runs once before breakpoints apply again
    char line[128];  // one debugger command line, also in write mode
    // A step, next or finish under way stops the story before every
    // instruction through the opcode breakpoints, whose own settings wait
    // here until it ends; the console then decides whether to stop.
    uint8_t step_kind;  // 0: none
    int step_frame;     // frame_index when it began
    uint32_t step_start_pc;  // and pc
    bool step_saved_opcodes[256];
    bool step_saved_enabled;
    // The named commands' own state (-k), made at their first use.
    source_debugger* source;
    // Set while the console reads its commands: a signal then ends the run.
    bool in_console;
    bool at_fault;  // stopped by a fault: leaving the console ends the run
    // An editor's adapter (src/dap) takes every stop in place of the
    // console: null for the console. Its own record rides along.
    void (*front_end)(machine_state&);
    void* front_end_context;
};
// The machine's debugger state, made at the first call; a machine without
// memory for it ends with a fault.
debugger_state& debugger_of(machine_state& m);
// The release hook of debug/: frees the debugger's state, the debugging
// file's information and the profile.
void release_debugging(machine_state& m);
// The enter_debugger hook, for the input line's "b": ends a step under way
// (the user asked for the console) and runs the console.
void debugger_on_request(machine_state& m);
// The interrupted hook (Ctrl-C with -b or -k): stops the story in the
// console, unless the console is reading already (false: the run ends).
bool debugger_interrupted(machine_state& m);
// The faulted hook with -k: the backtrace on standard error, then the
// console at the fault; leaving it ends the run.
void debugger_at_fault(machine_state& m);
// The division_by_zero hook with -k: "In Divide at expr.inf:59." on
// standard error.
void note_division_place(machine_state& m);
// Stops the story and runs commands until "c" (which returns) or "q" (which
// ends the run). Entered from -b, from a breakpoint (pc at the start of
// the stopped instruction) and from the input line's "b".
void debugger_console(machine_state& m);
// The line after "*** Break at ..." with -k: the routine and source line
// at pc.
void print_stop_position(machine_state& m);
// Shows the prompt and reads one command line into the debugger's line;
// false at end of input. A longer line comes in pieces, the rest as the
// next line.
bool read_debugger_line(machine_state& m, const char* prompt);

// --- debugger_commands.cpp: the commands ----------------------------------
// Stores the address in the first free slot and gives the slot; with none
// free says so and gives -1.
int set_address_breakpoint(machine_state& m, uint32_t address);
// Each takes the text after the command letter.
void debug_dump_text(machine_state& m, const char* argument);      // a
void debug_set_breakpoint(machine_state& m, const char* argument); // b
void debug_delete_breakpoint(machine_state& m, const char* argument); // d
void debug_encode(machine_state& m, const char* argument);         // e
void debug_fetch(machine_state& m, const char* argument);          // f
void debug_opcode_breakpoint(machine_state& m, const char* argument, bool set);  // h, i
void debug_jump(machine_state& m, const char* argument);           // j
void debug_list_breakpoints(machine_state& m);                   // l
void debug_system_data(machine_state& m);                        // m
void debug_output_stream(machine_state& m, const char* argument);  // o
void debug_push(machine_state& m, const char* argument);           // p
void debug_random(machine_state& m, const char* argument);         // r
void debug_store(machine_state& m, const char* argument);          // s
void debug_frame_trace(machine_state& m);                        // t
void debug_undo(machine_state& m, const char* argument);           // u
void debug_write_memory(machine_state& m, const char* argument);   // w
void debug_exit_routine(machine_state& m, const char* argument);   // x
void debug_dump_hex(machine_state& m, const char* argument);       // y
void debug_restart(machine_state& m);                            // z

// --- Inform's debugging information file (-k) -----------------------------
// What the file says of its story, made at start-up outside the machine
// record and only read afterwards.
// Names are kept as written; lookups go by their lower-case form, as
// Inform's identifiers ignore case.
enum class symbol_kind : uint8_t { global, object, class_, routine, array, constant, property, attribute, action };
struct debug_symbol {
    std::string name;
    symbol_kind kind;
    int32_t value;      // the number; a global's variable number; a routine's index
    uint32_t size;      // an array's bytes
    uint8_t element;    // an array's bytes per entry
};
struct debug_point {
    uint32_t address;
    int file;
    int line;
};
struct debug_routine {
    std::string name;
    uint32_t address;   // of the header byte
    uint32_t end;       // just past its last byte
    int file;           // -1 when the compiler gave it no place in a source
    int line;
    int end_line;
    std::vector<std::string> locals;  // local 1 first
    uint32_t first_point;             // its sequence points in points, by address
    uint32_t point_count;
};
struct debug_source {
    std::string name;                // as the compiler recorded it
    std::string path;                // where it was found; empty when it was not
    std::vector<std::string> lines;  // line 1 first
    bool skipped = false;            // not an Inform source's name, or past the sources' room
};
struct debug_info {
    std::vector<debug_source> sources;
    std::vector<debug_routine> routines;  // by address, none overlapping
    std::vector<debug_point> points;
    std::vector<debug_symbol> symbols;
    std::unordered_map<std::string, uint32_t> names;  // symbol_key: index into symbols
    // The names of numbers, as indexes into symbols (-1: none).
    std::vector<int32_t> object_names;
    std::vector<int32_t> property_names;
    std::vector<int32_t> attribute_names;
    std::vector<int32_t> global_names;
    std::unordered_map<int32_t, int32_t> action_names;
    uint32_t strings_start;  // the strings area, where the compiler recorded it (else 0, 0)
    uint32_t strings_end;
};

// --- debug_reader.cpp: reading the file ----------------------------------
constexpr size_t debug_file_limit = 256u << 20;
// not_built: a build without expat's header; no_library: expat could not
// be loaded at run time; not_a_file: a folder. A file that needs more
// memory than there is to read is damaged ("out of memory").
enum class debug_load { loaded, unreadable, not_a_file, too_large, not_built, no_library, damaged, foreign, other_story };
struct debug_load_result {
    debug_load status;
    std::string detail;  // what is damaged, or the library that did not load
    debug_info* info;    // the caller frees it with free_debug_info
};
// Reads the file made for the story image of this size. A file of more
// than debug_file_limit bytes is refused before it is read.
debug_load_result load_debug_file(const char* path, const uint8_t* story, uint32_t story_size);
// The same from bytes in memory.
debug_load_result read_debug_bytes(const char* bytes, size_t size, const uint8_t* story, uint32_t story_size);

// --- debug_info.cpp: lookups and the sources -----------------------------
void free_debug_info(debug_info* info);
// Reads the source files the file names, looked for beside the debugging
// file, in the current folder and in the folders of the list (separated
// by ":"); a file not found stays without lines. Only Inform's own names
// are read (.inf, .h, a library file's bare name), up to 64 MB of lines
// in all; the sources skipped are named in one line on `notes`. False
// when memory ran out.
bool read_debug_sources(debug_info& info, const char* debug_path, const char* folders, FILE* notes);
// Lookups: the routine holding the address, the sequence point at or
// before it in that routine, a symbol by name and kind (null: none).
const debug_routine* routine_at(const debug_info& info, uint32_t address);
const debug_point* point_at(const debug_info& info, const debug_routine& routine, uint32_t address);
const debug_symbol* find_symbol(const debug_info& info, const std::string& name, symbol_kind kind);
// The key of names: the lower-case name and the kind.
std::string symbol_key(const std::string& name, symbol_kind kind);
// The name of a number of this kind, or null.
const char* number_name(const debug_info& info, symbol_kind kind, int32_t number);

// --- source_commands.cpp: the named commands of -k -----------------------
// Runs the line when its first word names one of them (break, bt,
// backtrace, print, list, step, next, finish, help); false otherwise,
// for the one-letter commands. Sets *leave when the console is to be left.
bool run_named_command(machine_state& m, const char* line, bool* leave);
// Where a frame (an index into m.frames) is: the innermost at pc, a caller
// inside its call.
uint32_t frame_position(machine_state& m, int frame);
// One line per frame, innermost first, on the stream: the routine, its
// arguments and locals, the source line; only the innermost count frames
// when count is 1 or more, then how many more there are.
void print_backtrace(machine_state& m, FILE* stream, int count = 0);
// The source line at the address, as "25  sum = a + b;" (nothing where
// no line or no source is known).
void print_source_line(machine_state& m, uint32_t address);
// The breakpoint test's part for the named breakpoints, watches and
// until, before the instruction at start: true to stop there.
bool source_stops(machine_state& m, uint32_t start);
// The loop's test while only watches are set, after the instruction at
// start ran: true when a watched value changed (breakpoints being on), the
// change kept for the stop's message.
bool watch_changed(machine_state& m, uint32_t start);
// What the named commands need of the loop's test, as the console hands
// the story back, with watched[v] set for each global v an enabled watch
// may see (the one it names, or every one); the watches take the values
// they have then, so that a change made in the console stops nothing.
enum class break_need : uint8_t { nothing, watches, every_instruction };
break_need resume_named_points(machine_state& m, uint8_t (&watched)[256]);
// At every stop, after its place: why it stopped, the source line and the
// displays; frame 0 is selected again.
void console_entered(machine_state& m);
void free_source_debugger(source_debugger* s);
// At every entry into the console: true when a step, next or finish under
// way is to go on without stopping here.
bool step_goes_on(machine_state& m);
// Ends a step under way (the user asked for the console).
void end_step(machine_state& m);

// --- source_commands.cpp: the same records for an editor's adapter -------
// What the console prints, as data: nothing here writes to a stream.
// A frame's locals, local 1 first (the first argument_count are its
// arguments), named "local3" where the file gives no name.
struct frame_local {
    std::string name;
    uint16_t value;
    bool argument;
};
std::vector<frame_local> frame_locals(machine_state& m, const debug_routine& r, int frame);
// The first sequence point of the file at or after the line, inside the
// routine that covers it (a line without code moves on): its address and
// line. False when the file has no code there.
bool find_source_line(machine_state& m, int file, int line, uint32_t* address, int* found_line);
// Where a breakpoint on the routine stops: its first instruction, which
// the reader gives the routine's own line where the compiler gave none.
uint32_t routine_stop(machine_state& m, const debug_routine& r);
// A routine by name: ROUTINE, Class::prop, or OBJ.PROP (the object's or
// class's property routine, or the routine the object's property holds);
// null when none is known.
const debug_routine* routine_named(machine_state& m, const std::string& text);
// A numbered breakpoint at the address, stopping when the condition (none:
// empty) holds; its number, or -1 with a message when the condition does
// not parse.
int add_source_breakpoint(machine_state& m, uint32_t address, const std::string& condition, std::string* message);
// A watch of the expression (no locals); its number, or -1 with a message.
int add_source_watch(machine_state& m, const std::string& expression, std::string* message);
// Deletes a breakpoint or watch by number; with none left and no step
// under way, the loop stops testing breakpoints.
void delete_source_point(machine_state& m, int number);
// Why the story stopped, taken at the stop: the console's reason text and
// the numbers of the breakpoints and watches that stopped it; frame 0 is
// selected again.
struct stop_record {
    std::string reason;
    std::vector<int> points;
};
stop_record take_stop(machine_state& m);
enum class step_request : uint8_t { into, over, out };
// Begins a step as step, next and finish do; false when there is no
// routine to finish.
bool begin_source_step(machine_state& m, step_request kind);
// Writes the value where an expression's value lives (expression_place);
// false with a message outside dynamic memory.
bool write_place(machine_state& m, const struct value_place& place, uint16_t value, std::string* message);
// The globals the file names, by variable number.
std::vector<const debug_symbol*> globals_in_order(machine_state& m);

// --- expression.cpp: Inform's expressions, read from the story ----------
// An expression parsed once (a breakpoint's condition, a watch, a display)
// and evaluated as often as asked: nodes in an array, operands by index.
enum class expression_op : uint8_t {
    number, local, global,
    negate, bit_not, logical_not, logical_and, logical_or,
    add, subtract, multiply, divide, remainder, bit_and, bit_or,
    equal, not_equal, less, greater, less_equal, greater_equal,
    has, hasnt, in, notin, ofclass, provides,
    byte_entry, word_entry, property, property_address, property_length,
    parent, child, sibling, children
};
struct expression_node {
    expression_op op;
    int32_t value;  // a number; a local's slot (0 first); a global's variable
    int left;       // operands, -1: none
    int right;
    int alternative;  // the next value after "or" on the right of == and ~=, -1: none
};
struct debug_expression {
    std::string text;
    std::vector<expression_node> nodes;
    int root = -1;
    bool uses_locals = false;
};
// Reads the text as an Inform expression, names looked up in the debugging
// file and locals in the routine given (null: none). False with a
// one-line message when it is malformed or names what is not known.
bool parse_expression(machine_state& m, const std::string& text, const debug_routine* scope, debug_expression* out,
                      std::string* message);
// The expression's value, its locals read in the frame given (an index
// into m.frames). Nothing in the story changes: no routine is called,
// and memory is read through the checked accessors. False with a message
// (a division by zero, a property of what is not an object).
bool evaluate_expression(machine_state& m, const debug_expression& e, int frame, uint16_t* value, std::string* message);
// Where an expression's value lives, for set: a local's stack slot, a
// global, a byte or word of memory (a property's, an array's entry).
enum class place_kind : uint8_t { none, local, global, byte, word };
struct value_place {
    place_kind kind;
    uint32_t where;
};
bool expression_place(machine_state& m, const debug_expression& e, int frame, value_place* place, std::string* message);
// A routine's packed address, as a story holds it.
uint16_t packed_routine(machine_state& m, uint32_t address);
// An individual property (64 on) of an object: its data in the object's
// table of them (property 3 holds its address), or address 0.
struct found_property individual_property(machine_state& m, uint16_t object, uint16_t property);
// The property's data on the object, common or individual (address 0:
// the object has none).
struct found_property any_property(machine_state& m, uint16_t object, uint16_t property);
// The object numbers the file knows are 1 to this.
int32_t object_count(machine_state& m);

// --- source_print.cpp: print NAME -----------------------------------------
// print NAME, print EXPRESSION, print/FORMAT EXPRESSION (format 'x', 'd',
// 's' a packed string, 'o' an object; 0: by meaning), with the locals of
// the frame given (an index into m.frames).
void debug_print(machine_state& m, const char* argument, int frame, char format);
// What a value is taken for when it is shown: an object, an action, or
// whatever it best reads as (a routine, a string, a dictionary word).
enum class value_hint : uint8_t { plain, object, action };
// The hint a variable's or property's name gives: "action" for ##Take,
// found_in and the map's n_to ... for objects.
value_hint hint_of_name(const std::string& name);
// The value's meaning as " (##Take)", " (object 9 Lamp \"brass lamp\")",
// " (routine Add)"; "" when it has none.
std::string meaning_of(machine_state& m, uint16_t value, value_hint hint);
// The Z-string at the address as text (cut at 255 characters).
std::string zstring_text(machine_state& m, uint32_t address);
// The hint an expression gives its value: a parent(), an object-valued
// property or variable, an action variable.
value_hint hint_of_expression(machine_state& m, const debug_expression& e);
// The one line an expression's value shows: "TEXT = 9 (object 9 Lamp ...)".
std::string expression_value_text(machine_state& m, const debug_expression& e, uint16_t value, char format);
// An object as print shows it: "9 Lamp \"brass lamp\"", "0 (nothing)".
std::string object_text(machine_state& m, uint16_t object);
// An object's attributes that are set, and its properties (common ones
// in the chain's order, then the individual ones), as print lists them.
struct object_property {
    uint16_t id;
    std::string label;
    uint32_t address;
    uint32_t length;
};
std::vector<uint16_t> object_attributes(machine_state& m, uint16_t object);
std::vector<object_property> object_properties(machine_state& m, uint16_t object);
// A property's data as print shows it: " 9 (object ...)", word by word.
std::string property_data_text(machine_state& m, const object_property& p);
// An attribute's name by its number ("12" where the file names none).
std::string attribute_label(machine_state& m, uint16_t attribute);

// --- profile.cpp: the routine profile (-P) --------------------------------
// The profile's own record of the run: instructions counted by address,
// the calls open now (one per frame, the first being the story's start),
// and the call edges, keyed by the calling instruction and the routine
// called. Made once at start-up; nothing in it grows afterwards.
constexpr uint32_t profile_addresses = 0x200001;  // story memory and its guard slot
constexpr uint32_t profile_edge_slots = 1u << 18;
constexpr int profile_frames = 256;
struct profile_edge {
    uint32_t site;  // the calling instruction's address plus 1; 0: a free slot
    uint32_t routine;
    uint64_t calls;
    uint64_t inclusive;  // instructions run inside the routine's outermost calls
};
struct profile_call {
    uint32_t routine;     // its address (of the header byte)
    uint32_t resume;      // the caller's frame's resume_pc when it began
    uint16_t stack_base;  // and its own frame's
    bool outermost;       // no call of the same routine below it
    int32_t edge;         // -1 when the table of edges was full
    uint64_t entered_at;  // the instruction count when it began
};
struct profile_data {
    FILE* file;
    uint64_t total;
    int depth;  // the open calls above the start
    // Noted before each handler: a call's routine (no_call when it is not
    // one) and its address, and whether it may replace the frames.
    uint32_t call_target;
    uint32_t call_site;
    bool replacing;
    bool edges_full;
    uint32_t edge_count;
    profile_call calls[profile_frames];
    uint64_t starts[profile_addresses / 64 + 1];  // a bit for each routine entered
    uint64_t counts[profile_addresses];
    uint64_t counted[profile_addresses / 64 + 1];  // a bit for each address with a count, for the writer
    uint16_t active[profile_addresses];  // open calls of the routine at each address
    profile_edge edges[profile_edge_slots];
    uint32_t order[profile_edge_slots];  // the edges made, in turn; by site when written
};
// Counts instructions run at the address.
inline void add_profile_count(profile_data& p, uint32_t address, uint64_t count) {
    p.counts[address] += count;
    p.counted[address / 64] |= uint64_t{1} << (address % 64);
}
// Creates the file -P names and the profile; a file that cannot be created
// is reported once and the story runs without a profile.
void start_profile(machine_state& m);
void free_profile(profile_data* profile);
// Before an instruction's handler: counts it if asked (start is its
// address; the main loop counts what it decoded) and notes the routine it
// calls, if it is a call.
void profile_instruction(machine_state& m, uint32_t start, bool count);
// After the handler: a call, a return or a throw opens or closes calls; a
// restore, an undo, a restart or the debugger has them follow the frames.
void profile_after_instruction(machine_state& m);
// The main loop's own calls and returns, in the profiled form of the loop:
// a call from site to the routine has just made the top frame; a return
// has just removed it.
void profile_called(machine_state& m, uint32_t site, uint32_t routine);
void profile_returned(machine_state& m);
// The open calls follow the machine's frames: those that still match stay,
// the others end here, and the frames above get calls of their own.
void profile_follow_frames(machine_state& m);
// Ends the open calls above this many, innermost first.
void close_profile_calls(profile_data& p, int level);
// The routine holding an address: the debugging file's, else the nearest
// routine entered at or below it, else the story's start.
uint32_t profile_routine_of(const machine_state& m, uint32_t address);

// --- profile_file.cpp: writing the profile --------------------------------
// Ends the open calls and writes the profile in callgrind's format, once.
// The main loop's own counts must have joined the profile's before
// (fold_profile_hits, interpreter/interpreter.h).
void write_profile(machine_state& m);

}  // namespace nurlo::core
