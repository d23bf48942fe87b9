// The one record that holds a machine's run-time state, and the memory
// accessors.
//
// Every subsystem reads and writes the fields of the record directly. The
// line editor, the debugger, the debugging file and the profile keep their
// state in records of their own that the machine points at, each made by
// its subsystem when first needed and freed through the hooks it registers.
#pragma once

#include <bit>
#include <clocale>
#include <csignal>
#include <locale.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nurlo::core {

constexpr uint32_t memory_size = 0x200000;  // 2 MiB of story memory
// Zero bytes after story memory. An instruction that starts inside memory
// reads at most 23 bytes of opcode, types, operands, store and branch, so
// the hot path fetches without a bound test. Nothing ever writes here.
constexpr uint32_t memory_guard = 64;
constexpr int stack_words = 1024;
// Zero words after the stack: a local (1-15) of a routine whose frame
// starts at the top of a full stack names one of them, so the main loop
// reads locals without a bound test. Nothing ever writes here.
constexpr int stack_guard = 15;
constexpr int frame_limit = 256;
constexpr uint32_t undo_memory_size = 0x40000;
// The largest save file of a game: the frames and the stack, and the
// difference stream over 256 KiB, of at most three bytes per two.
constexpr uint32_t save_slot_size = 1 + 4 * frame_limit + 2 * stack_words + 3 * (undo_memory_size / 2) + 16;

struct call_frame {
    uint32_t resume_pc;
    uint16_t stack_base;
    uint8_t argument_count;
    uint8_t store_flag;
};

struct undo_record {
    call_frame frames[frame_limit];
    uint16_t value_stack[stack_words];
    uint8_t memory[undo_memory_size];  // story memory from address 64 on
    int frame_index;
    int stack_pointer;
    uint32_t pc;
    bool captured;  // false until the first save_undo
};

// A save file as read, decoded and checked in full before any of it is
// installed, so that a damaged file leaves the machine as it was.
struct restore_record {
    call_frame frames[frame_limit];
    uint16_t value_stack[stack_words];
    uint8_t memory[undo_memory_size];  // story memory from address 56 on
    int frame_index;
    int stack_pointer;
};

using instruction_handler = void (*)(struct machine_state&);

// Where a caller takes printed text (output.cpp's output_char).
struct text_sink {
    void (*write)(void* context, uint8_t code);  // null: no caller's sink
    void* context;
};

// How a run stopped, as the handler that stopped it records it and the
// loop returns it: nothing pending, a library machine's wait for a line
// or a key, or the end of the story (its exit status in the record).
enum class run_stop : uint8_t { none, waiting_for_line, waiting_for_key, finished };

// Every fault that ends a run: of the story while it runs, of its input,
// and of start-up. The library's nurlo::fault_kind lists the same names in
// the same order.
#define NURLO_FAULT_KINDS(X)                                                                                \
    X(none) X(invalid_instruction) X(stack_overflow) X(stack_underflow) X(call_stack_overflow)            \
    X(return_from_outermost_routine) X(throw_to_inactive_frame) X(stack_slot_out_of_range)                 \
    X(end_of_input) X(signal) X(out_of_memory) X(story_unreadable) X(no_story_in_blorb) X(damaged_blorb)   \
    X(story_too_large) X(unsupported_version) X(aux_file_unavailable) X(debugging_file) X(invalid_geometry) \
    X(invalid_seed) X(two_stories) X(usage)
#define NURLO_FAULT_ENUMERATOR(name) name,
enum class fault_kind : uint8_t { NURLO_FAULT_KINDS(NURLO_FAULT_ENUMERATOR) };
#undef NURLO_FAULT_ENUMERATOR

// A fault as a value: its kind, pc when it struck, and the message the
// console writes to the error stream, byte for byte (cut at the buffer's
// end). The writer marks where "*** " starts and where the words after it
// start, so that nobody reads the text back to find them.
struct fault_record {
    fault_kind kind;
    uint32_t pc;
    char text[1024];
    uint16_t length;      // of text, its final newline included
    uint16_t message_at;  // the "*** "
    uint16_t words_at;    // the words after it
};

// What the command line asked for, as start-up read it. A file name or a
// flag is null or false when its option was not given. A flag word sets
// every letter in it, so an option that takes a value may hold the flag
// word itself ("-bs" names the transcript "-bs").
struct nurlo_settings {
    const char* story_path;      // the one word that is not an option
    const char* aux_file;        // -a
    const char* input_log;       // -i: commands read from this file
    const char* output_log;      // -o: commands written to this file
    const char* restore_file;    // -r: cleared by the first restore, which uses it
    const char* transcript;      // -s
    uint8_t escape_char;         // -e: a number in automatic base, or a character; 0 for none
    // -g as given, or null; rows and columns are its two numbers, or -1
    // when it was not given or does not read as ROWS,COLUMNS.
    const char* geometry;
    int rows;
    int columns;
    bool break_at_start;       // -b
    bool trace;                // -d: objects and the parser
    bool score_notification;   // -n
    bool question_marks;       // -q: question marks end words
    bool tandy;                // -t
    bool undo_off;             // -u
    bool checksum_assumed;     // -v
    bool utf8;                 // -U
    const char* debug_file;      // -k: Inform's debugging information file
    const char* source_folders;  // -I: where its sources are, separated by ":"
    // Set by a library caller, never by the command line: the first seed
    // (-1: NURLO_SEED's, or the clock), and where the story's own saves go
    // (null: the machine's save slot).
    int seed;
    const char* save_directory;
    const char* profile_file;    // -P: the routine profile, in callgrind's format
    // Set by the program alone: the first text the story sends to a
    // transcript that has no file gets one line on the error stream.
    bool note_unwritten_transcript;
};

// A story image in memory: the Z-machine story's own bytes (of a Blorb
// file, its ZCOD chunk), read only, so that any number of machines may
// run the one copy. load_story makes it and free_story frees it.
struct story {
    const uint8_t* bytes;
    uint32_t size;
};

// The record and its bytes are one allocation.
inline void free_story(story* s) { std::free(s); }

// The main loop's cache of decoded instructions (interpreter/decoding.h).
struct decoded_code;
// The debugging file's information (debug/debugging.h).
struct debug_info;
// The routine profile's tables (debug/debugging.h).
struct profile_data;
// The debugger's own state (debug/debugging.h).
struct debugger_state;
// The checking mode's record of the veneer routines' native forms
// (interpreter/interpreter.h).
struct veneer_check_record;
// The line editor's state (console/console.h).
struct line_editor_state;

// How a subsystem above vm/ takes its part in a run: it registers hooks on
// the machine (null: none), which vm/ calls without knowing the subsystem.
// The debugger and the profile act at the run's edges; a subsystem that
// keeps state of its own outside the record frees it in its release hook,
// registered when it makes that state.
struct machine_hooks {
    void (*run_ending)(machine_state&);    // end_process, before the run ends: the profile is written
    void (*faulted)(machine_state&);       // after a fault's message: the backtrace and the debugger (-k)
    void (*enter_debugger)(machine_state&);  // the input line's "b"
    // SIGINT noted in stop_signal: enters the debugger (-b, -k) and gives
    // true, or false for the run to end by the signal.
    bool (*interrupted)(machine_state&);
    void (*division_by_zero)(machine_state&);  // after its message: the place (-k)
    // When the machine is destroyed or reset.
    void (*release_console)(machine_state&);
    void (*release_debugging)(machine_state&);
};

struct machine_state {
    // Story image.
    uint8_t story_memory[memory_size + memory_guard];

    // Version parameters and header-derived addresses, fixed at start-up.
    int version;
    int packed_shift;
    int address_shift;
    uint32_t routine_offset;
    uint32_t string_offset;
    uint32_t initial_pc;
    uint32_t dictionary_address;
    uint32_t objects_address;
    uint32_t object_entries;     // where object 0's entry would be
    uint32_t object_entry_size;  // 9 bytes in versions 1-3, 14 later
    uint32_t globals_address;
    uint32_t ram_size;
    uint32_t abbreviations_address;
    uint32_t alphabet_address;
    // Keeps the addresses of loadw, loadb, storew and storeb in the first
    // 64 KiB where story addresses are 16 bits wide (versions 1-8).
    uint32_t array_address_mask;

    // Execution state.
    uint32_t pc;
    call_frame frames[frame_limit];
    int frame_index;
    uint16_t value_stack[stack_words + stack_guard];
    int stack_pointer;

    // The decoded instruction.
    uint16_t operands[8];
    int operand_count;
    int dispatch_code;
    instruction_handler handlers[256];
    uint64_t executed_instructions;  // counted only in a benchmark build
    uint64_t steps_left;             // read by a fuzzing build and the library's budgeted loop

    // The end of a run: the pending stop, the exit status once finished,
    // and the fault that ended it (kind none for a quit or a wait).
    run_stop stop;
    int exit_status;
    fault_record fault;

    // The main loop keeps a decoded form of the code it has run at or
    // above decode_floor (static memory, and past the globals, which it
    // writes directly). A write to a page that holds decoded code, and a
    // restart or a new story, set code_changed; the loop then forgets it.
    uint32_t decode_floor;
    uint8_t decoded_pages[memory_size >> 8];
    // Set by any write at or above the floor (which stories seldom make):
    // a snapshot then looks for changed bytes up there too.
    bool wrote_above_floor;
    bool code_changed;
    decoded_code* decoded;  // made and dropped with the machine

    bool checksum_verified;

    // The command line, and the story image that restart, verify and save
    // files read (story memory holds what the story made of it). The
    // machine only points at the bytes; owned_story is the story start-up
    // loaded for it, freed with the machine and by reset_machine_state.
    nurlo_settings settings;
    const uint8_t* story_bytes;
    uint32_t story_size;
    story* owned_story;

    // Z-string decoder.
    int decoder_depth;  // nesting of abbreviation strings
    bool separator_set[256];  // the dictionary's separators, rebuilt by each tokenise

    // The machine's own streams: the story's text and the console
    // dialogue, the messages, the lines typed. The program gives the
    // process's standard streams; a test or a library caller its own.
    FILE* in;
    FILE* out;
    FILE* err;

    // Output streams and the screen line. Text is wrapped and paged by
    // screen_rows and screen_columns: -g's, the terminal's, or 25 by 80.
    // The story always sees story_rows (25 or -g's).
    int screen_rows;
    int screen_columns;
    int story_rows;
    int cursor_column;
    int more_counter;
    int left_margin;
    int right_margin;
    uint8_t current_window;
    bool screen_enabled;
    uint8_t buffering_enabled;
    uint8_t line_buffer[1024];
    int line_length;
    int stream3_depth;
    uint16_t stream3_tables[16];
    FILE* transcript_file;
    char more_buffer[256];
    // A caller's sink: while it is set, every ZSCII code printed goes to it
    // alone, past the streams and the screen line, so that a short name or
    // a debugger's value is read without touching the console's fields.
    text_sink caller_sink;

    // Standard input and output: both terminals make the run interactive
    // (lines through the line editor, [MORE] pauses); standard output alone
    // being a terminal makes every flush_line reach it at once.
    bool interactive;
    bool stdout_terminal;
    line_editor_state* editor;  // null without a terminal or without editline
    // Without -g at a terminal the screen takes the terminal's size, again
    // after every resize (counted by the program's SIGWINCH handler).
    bool terminal_size;
    volatile sig_atomic_t resizes;
    sig_atomic_t screen_resizes_seen;
    // The console speaks UTF-8: ZSCII 155-251 is written as its Unicode
    // character and typed letters are read back into ZSCII.
    bool unicode;
    locale_t letters;             // C.UTF-8's character tables, when it does
    int pushed_back_byte;         // a byte that ended a broken sequence, or -1
    int unread_character;         // given back after a look ahead, or -1
    uint8_t console_bytes[4];     // the UTF-8 of the character being read
    int console_bytes_at;
    int console_bytes_count;
    // SIGINT, SIGTERM or SIGHUP as the program's handler noted it: the run
    // ends at the next instruction boundary or read of input.
    volatile sig_atomic_t stop_signal;

    // Line input.
    uint8_t escape_char;
    FILE* input_log_file;
    FILE* command_log_file;
    uint8_t input_replay;
    bool command_logging;
    uint16_t last_score;
    // A machine a library drives: read and read_char take the line (in
    // the input stream) or the key its caller gave, and without one end
    // the run, to run again once it is given; saves need no prompt.
    bool library_driven;
    uint8_t given_input;  // given_line, given_key or 0
    uint8_t given_key_code;
    // The library mapped the story's image into story memory before
    // start-up, copy on write: the first restart has nothing to copy.
    bool memory_holds_image;
    uint8_t save_slot[save_slot_size];  // a library machine's saved game
    uint32_t save_slot_length;          // 0: none saved

    // Undo and the auxiliary file.
    bool undo_enabled;
    undo_record undo_image;
    char save_answer[1024];     // the answer to the save or restore prompt
    char save_name[4096];       // the file it names
    char save_temporary_name[4096 + 8];  // where a save is written first
    restore_record restore_image;
    FILE* aux_file;
    uint8_t aux_entry_name[11];

    // Random number generator.
    uint8_t arcfour_i;
    uint8_t arcfour_j;
    uint8_t arcfour_state[256];
    uint16_t predictable_range;
    uint16_t predictable_counter;
    bool clock_seeded;

    // Debugging aids, as the main loop reads them: the usage marks, the
    // switch that sends every instruction through the breakpoint test, and
    // whether the debugger changed the story's state under the instruction
    // that stopped (cleared before each handler).
    uint8_t usage_table[256];
    bool breakpoints_enabled;
    bool state_altered;
    // How the loop serves breakpoints while they are on, chosen by the
    // debugger as it hands the story back: breaks_fast when nothing set
    // needs the test before every instruction (none until the debugger's
    // first use), so the loop keeps its fast form; watching with it when a
    // watch is set, so that every instruction that may write memory or a
    // watched global goes through the table's way and the watches are
    // tested after. watched_globals[v] is set for each global v a watch may
    // see: only its own for a watch on a global, every one for the others.
    bool breaks_fast;
    bool watching;
    uint8_t watched_globals[256];
    // The debugger's breakpoints and steps, made at its first use; null
    // until then.
    debugger_state* debugger;
    // Source-level debugging (-k): the debugging file's information, made
    // at start-up outside this record; null without -k.
    debug_info* debugging;
    // The routine profile (-P): its file and tables, made at start-up
    // outside this record; null without -P.
    profile_data* profile;
    machine_hooks hooks;
    uint16_t returned_value;  // by the latest return_from_routine
    // The native forms of the compiler's veneer routines (interpreter/
    // veneer.cpp), set by a test before the story runs: off, the routines
    // run as bytecode; with a check record, each call that would be native
    // runs as bytecode and is held to the native answer.
    bool veneer_off;
    veneer_check_record* veneer_check;
};

// Sets every field of a machine made zero that does not start at zero.
void set_initial_fields(machine_state& m);
// Frees what the subsystems keep for the machine outside its record, by
// their release hooks.
void release_subsystems(machine_state& m);
// Makes the machine as new again (its cache stays, to be forgotten; the
// story it owned and what the subsystems kept are freed).
void reset_machine_state(machine_state& m);
// Makes a machine that ran its story as new for another machine of the
// same story, touching only the pages a machine uses: the small fields
// are cleared, story memory below the decode floor is put back from the
// image (memory_holds_image then holds), and the large arrays that are
// read only as far as written are left. The caller freed what the
// machine held outside its record. False, with the record unchanged, when
// the story may have written at or above the floor, where nothing tells
// which bytes differ from the image.
bool renew_machine_state(machine_state& m);

// --- Memory access -------------------------------------------------------
// The checked layer: every address a story computes goes through these.
// Always inline: the main loop calls them in nearly every instruction.
// Reads outside story memory give 0, writes there are dropped.

// A word of story memory, high byte first, as one load (or store) where
// the compiler has a byte swap: it does not merge the two byte accesses
// of an index that might wrap.
[[gnu::always_inline]] inline uint16_t big_endian_word(const uint8_t* at) {
#if defined(__GNUC__)
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t word;
        std::memcpy(&word, at, sizeof word);
        return __builtin_bswap16(word);
    }
#endif
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

[[gnu::always_inline]] inline void put_big_endian_word(uint8_t* at, uint16_t value) {
#if defined(__GNUC__)
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t word = __builtin_bswap16(value);
        std::memcpy(at, &word, sizeof word);
        return;
    }
#endif
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

[[gnu::always_inline]] inline uint8_t read_memory_byte(machine_state& m, uint32_t address) {
    return address < memory_size ? m.story_memory[address] : 0;
}

[[gnu::always_inline]] inline uint16_t read_memory_word(machine_state& m, uint32_t address) {
    // The second byte may fall into the zeroed guard, which reads as 0.
    if (address >= memory_size) return 0;
    return big_endian_word(m.story_memory + address);
}

// A write of first..last (inside story memory) at or above the floor may
// change code the main loop has decoded.
[[gnu::always_inline]] inline void note_code_write(machine_state& m, uint32_t first, uint32_t last) {
    if (last >= m.decode_floor) [[unlikely]] {
        if (m.decoded_pages[first >> 8] | m.decoded_pages[last >> 8]) m.code_changed = true;
        m.wrote_above_floor = true;
    }
}

[[gnu::always_inline]] inline void write_memory_byte(machine_state& m, uint32_t address, uint8_t value) {
    if (address < memory_size) {
        note_code_write(m, address, address);
        m.story_memory[address] = value;
    }
}

[[gnu::always_inline]] inline void write_memory_word(machine_state& m, uint32_t address, uint16_t value) {
    if (address < memory_size - 1) [[likely]] {
        note_code_write(m, address, address + 1);
        put_big_endian_word(m.story_memory + address, value);
        return;
    }
    write_memory_byte(m, address, static_cast<uint8_t>(value >> 8));
    write_memory_byte(m, address + 1, static_cast<uint8_t>(value));
}

// The unchecked fetch of code bytes at pc. The main loop keeps pc inside
// story memory at every instruction start, and the guard covers the rest.
inline uint8_t fetch_code_byte(machine_state& m) { return m.story_memory[m.pc++]; }

}  // namespace nurlo::core
