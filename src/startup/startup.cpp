// Start-up: reads the command line, opens the story and every file the
// options name, checks the version, writes the interpreter's header fields
// and starts the story.
#include "startup/startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "debug/debugging.h"
#include "interpreter/interpreter.h"
#include "persist/persist.h"
#include "random/random.h"
#include "vm/vm.h"

namespace nurlo::core {

// Turns command-line words into settings and settings into a machine ready to run its first
// instruction. Scanning only records values in nurlo_settings; problems that need a message, such
// as a bad geometry, are reported later, once the machine is being set up. run_nurlo goes through
// prepare_story to start_machine, whose steps share the machine and depend on their order: files,
// header, debugging data, options, seed, console, restart. A failure during these steps ends the
// run through fatal or end_process, and run_nurlo turns a run_ended exception into the exit
// status.
static const char usage_text[] =
    "Nurlo -- a Z-machine interpreter for versions 1 to 10 except 6.\n"
    "\n"
    "usage: nurlo [options] story\n"
    "       nurlo --dap  (the Debug Adapter Protocol, for an editor's debugger)\n"
    "\n"
    " -a *  = Set auxiliary file.\n"
    " -b    = Break into debugger.\n"
    " -d    = Object and parser debugging.\n"
    " -e *  = Escape code.\n"
    " -g *  = Set screen geometry by rows,columns.\n"
    " -i *  = Set command log file for input.\n"
    " -I *  = Set folders of the debugging file's sources, separated by colons.\n"
    " -k *  = Set debugging information file for source-level debugging.\n"
    " -n    = Enable score notification.\n"
    " -o *  = Set command log file for output.\n"
    " -P *  = Set routine profile file, in callgrind's format.\n"
    " -q    = Convert question marks to spaces before lexical analysis.\n"
    " -r *  = Restore save game.\n"
    " -s *  = Set transcript file.\n"
    " -t    = Select Tandy mode.\n"
    " -u    = Disable undo.\n"
    " -U    = Read and write accented letters as UTF-8.\n"
    " -v    = Assume the checksum is correct without checking.\n"
    "\n";

// strchr also finds the terminating zero, so without the first test a lone "-" would count as an
// option with a value and swallow the next word.
static bool option_takes_value(unsigned char c) { return c != 0 && std::strchr("aegiIkoPrs", c) != nullptr; }

// ROWS,COLUMNS as two decimal numbers; rows up to 255 (255 turns paging
// off), columns up to 65535.
static bool parse_geometry(const char* text, int* rows, int* columns) {
    // Both numbers are held here until the whole text has passed, so a failed parse leaves rows
    // and columns untouched.
    long values[2];
    const char* p = text;
    for (int k = 0; k < 2; k++) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        long value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + (*p++ - '0');
            // Testing after each digit stops a long number early: value never gets past 655359, so
            // it cannot overflow.
            if (value > 65535) return false;
        }
        values[k] = value;
        // The comma is required and consumed after the first number only: "24,80" gives 24 and 80,
        // while "24" fails here.
        if (k == 0 && *p++ != ',') return false;
    }
    if (*p != '\0' || values[0] > 255) return false;
    *rows = static_cast<int>(values[0]);
    *columns = static_cast<int>(values[1]);
    return true;
}

// Gives option letter c its value: the next word for an option that takes
// one, the flag word for a flag. A later value replaces an earlier one;
// letters that name no option are ignored.
static void set_option(nurlo_settings& s, unsigned char c, const char* value) {
    // The settings keep the pointers they are given and copy no text, so the argv strings must
    // outlive them.
    switch (c) {
    case 'a': s.aux_file = value; break;
    case 'b': s.break_at_start = true; break;
    case 'd': s.trace = true; break;
    case 'e':
        // A leading digit means a character code in automatic base: "27", "0x1B" and "033" all
        // give 27. Otherwise the first byte is the escape character itself, so "~" means a tilde,
        // but "5" means code 5.
        if (std::isdigit(static_cast<unsigned char>(value[0]))) {
            s.escape_char = static_cast<uint8_t>(std::strtoull(value, nullptr, 0));
        } else {
            s.escape_char = static_cast<uint8_t>(value[0]);
        }
        break;
    case 'g':
        s.geometry = value;
        // There is no machine here to report the error to, so -1 rows marks it for apply_options.
        // A later valid -g overwrites the mark.
        if (!parse_geometry(value, &s.rows, &s.columns)) s.rows = s.columns = -1;
        break;
    case 'i': s.input_log = value; break;
    case 'I': s.source_folders = value; break;
    case 'k': s.debug_file = value; break;
    case 'n': s.score_notification = true; break;
    case 'o': s.output_log = value; break;
    case 'P': s.profile_file = value; break;
    case 'q': s.question_marks = true; break;
    case 'r': s.restore_file = value; break;
    case 's': s.transcript = value; break;
    case 't': s.tandy = true; break;
    case 'u': s.undo_off = true; break;
    case 'U': s.utf8 = true; break;
    case 'v': s.checksum_assumed = true; break;
    }
}

// prepare_story has no return after its calls to this, so it counts on end_process not coming
// back.
void print_usage(machine_state& m) {
    std::fputs(usage_text, m.out);
    m.fault.kind = fault_kind::usage;  // no message: the usage is on the output
    end_process(m, 1);
}

// Returns false only for a second story path. Options and the story may come in any order, since
// each word is judged by its own first character.
bool scan_command_line(nurlo_settings& s, int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (word[0] == '-') {
            unsigned char c = static_cast<unsigned char>(word[1]);
            if (c >= 128) continue;  // no such letter: the word is ignored
            if (option_takes_value(c)) {
                // A last option without its value is dropped, and the scan still succeeds.
                if (i + 1 >= argc) return true;
                set_option(s, c, argv[++i]);
            } else {
                // Flags can share one word: "-du" turns on tracing and turns off undo.
                for (const char* p = word + 1; *p; p++) set_option(s, static_cast<unsigned char>(*p), word);
            }
        } else if (word[0] != '\0') {
            if (s.story_path) return false;
            s.story_path = word;
        }
    }
    return true;
}

// A machine given a story before start-up (attach_story) runs that one,
// which its caller keeps and may share with other machines; otherwise the
// story the command line names is loaded for this machine alone.
static void open_files(machine_state& m) {
    const char* path = m.settings.story_path;
    if (!m.story_bytes) {
        // The failing cases have no break because fatal does not return; a new case needs one or
        // the other.
        switch (load_story(path, &m.owned_story)) {
        case story_load::loaded: break;
        case story_load::unreadable: fatal(m, fault_kind::story_unreadable, "Unable to load story file: %s", path);
        case story_load::no_story_in_blorb: fatal(m, fault_kind::no_story_in_blorb, "No Z-machine story in Blorb file: %s", path);
        case story_load::damaged_blorb: fatal(m, fault_kind::damaged_blorb, "Damaged Blorb file: %s", path);
        case story_load::too_large: fatal(m, fault_kind::story_too_large, "Story file too large: %s", path);
        }
        attach_story(m, *m.owned_story);
    }
    const nurlo_settings& s = m.settings;
    if (s.aux_file && !open_aux_file(m, s.aux_file)) {
        fatal(m, fault_kind::aux_file_unavailable, "Unable to create auxiliary file: %s", s.aux_file);
    }
    // Unlike the auxiliary file, these three do not stop start-up when they cannot be opened: the
    // pointer is left null.
    if (s.transcript) m.transcript_file = std::fopen(s.transcript, "wb");
    if (s.input_log) m.input_log_file = std::fopen(s.input_log, "rb");
    if (s.output_log) m.command_log_file = std::fopen(s.output_log, "wb");
}

static void load_header(machine_state& m) {
    // A short header leaves the other bytes at 0.
    std::memcpy(m.story_memory, m.story_bytes, m.story_size < 64 ? m.story_size : 64);
    int version = m.story_memory[0];
    // The version must pass before set_version_parameters derives anything from it. Only the
    // header is in story_memory at this point, which is enough for the steps up to restart_story.
    if (!version_supported(version)) fatal(m, fault_kind::unsupported_version, "Unsupported Z-machine version: %d", version);
    set_version_parameters(m);
}

// Needs the version from load_header and the auxiliary file from open_files, so it runs after
// both.
void write_interpreter_header(machine_state& m) {
    uint8_t* header = m.story_memory;
    int v = m.version;
    bool tandy = m.settings.tandy;
    // Version 3 keeps bits 0 to 3 and 7 of the story's own byte and sets the rest: 0xE2 becomes
    // 0x92, or 0x9A with -t. The other versions replace the whole byte.
    if (v <= 2) header[1] = 0x10;
    else if (v == 3) header[1] = static_cast<uint8_t>((header[1] & 0x8F) | (tandy ? 0x18 : 0x10));
    else if (v == 4) header[1] = 0x00;
    else header[1] = 0x10;
    // Keeps bits 0, 1, 4 and 6 of the story's requests and clears the others. Bit 4 asks for undo,
    // and apply_options clears it as well under -u.
    header[0x11] &= 0x53;
    if (v >= 4) {
        header[0x1E] = tandy ? 11 : 1;
        header[0x20] = 25;
        header[0x21] = 80;
    }
    if (v >= 5) {
        // The size again, this time in screen units. With the font size set to 1 by 1 below, units
        // and characters are the same, so 80 and 25 recur.
        header[0x23] = 80;
        header[0x25] = 25;
        header[0x26] = 1;
        header[0x27] = 1;
        header[0x2C] = 2;
        header[0x2D] = 9;
    }
    if (!(header[2] & 0x80)) {
        // The open auxiliary file makes the difference between 10 and 8, so opening it later would
        // leave the wrong value here.
        header[2] = m.aux_file ? 10 : 8;
        header[3] = 2;
    }
}

// The debugging file, checked against the story's own header, and the
// sources it names.
static void load_debugging(machine_state& m) {
    const char* path = m.settings.debug_file;
    if (!path) return;
    // The comparison uses the story as loaded, not story_memory, whose header the interpreter goes
    // on to change.
    debug_load_result loaded = load_debug_file(path, m.story_bytes, m.story_size);
    switch (loaded.status) {
    case debug_load::loaded: break;
    case debug_load::unreadable: fatal(m, fault_kind::debugging_file, "Unable to read debugging file: %s", path);
    case debug_load::not_a_file: fatal(m, fault_kind::debugging_file, "Debugging file is a folder, not a file: %s", path);
    case debug_load::too_large: fatal(m, fault_kind::debugging_file, "Debugging file too large (more than 256 MB): %s", path);
    case debug_load::not_built:
        fatal(m, fault_kind::debugging_file, "This nurlo cannot read debugging files: it was built without expat (libexpat1-dev): %s", path);
    case debug_load::no_library:
        fatal(m, fault_kind::debugging_file, "This nurlo cannot read debugging files: it could not load %s: %s", loaded.detail.c_str(), path);
    case debug_load::damaged: fatal(m, fault_kind::debugging_file, "Damaged debugging file: %s (%s)", path, loaded.detail.c_str());
    case debug_load::foreign: fatal(m, fault_kind::debugging_file, "Not an Inform debugging file: %s", path);
    case debug_load::other_story: fatal(m, fault_kind::debugging_file, "Debugging file made for another story: %s", path);
    }
    // The hooks are installed only once a file has loaded, so a run without -k gets none of these
    // three. The sources are read into the same object, which is why it is attached first.
    m.debugging = loaded.info;
    m.hooks.release_debugging = release_debugging;
    m.hooks.faulted = debugger_at_fault;
    m.hooks.division_by_zero = note_division_place;
    if (!read_debug_sources(*m.debugging, path, m.settings.source_folders, m.err)) {
        fatal(m, fault_kind::debugging_file, "Damaged debugging file: %s (out of memory)", path);
    }
}

static void apply_options(machine_state& m) {
    const nurlo_settings& s = m.settings;
    if (s.break_at_start) m.breakpoints_enabled = true;
    // Either -b or -k lets an interrupt reach the debugger, but only -b enables breakpoints from
    // the start.
    if (s.break_at_start || s.debug_file) m.hooks.interrupted = debugger_interrupted;
    m.escape_char = s.escape_char;
    if (s.geometry) {
        // This is the mark set_option left for a geometry it could not parse.
        if (s.rows < 0) fatal(m, fault_kind::invalid_geometry, "Invalid screen geometry: %s", s.geometry);
        m.screen_rows = s.rows;
        m.screen_columns = s.columns;
        m.story_rows = s.rows;
    }
    if (s.undo_off) {
        // With this off, op_save_undo and op_restore_undo store 0xFFFF. Clearing bit 4 of the
        // header byte also tells the story beforehand: 0x53 becomes 0x43.
        m.undo_enabled = false;
        m.story_memory[0x11] &= 0x43;
    }
    if (s.checksum_assumed) m.checksum_verified = true;
}

// The seed of the first draw: NURLO_SEED when it is set (0-65535 in
// automatic base, as the meta-command r reads it), so that a run repeats
// from its first instruction; otherwise 0, the clock.
static uint16_t start_seed(machine_state& m) {
    const char* text = std::getenv("NURLO_SEED");
    if (!text) return 0;
    char* end = nullptr;
    // strtoul would accept leading spaces and a sign, so "-1" is kept from it and leaves end null,
    // which the next test rejects. "0x10" is 16 and "010" is 8, while "12a" fails because end
    // stops at the letter.
    unsigned long value = std::isdigit(static_cast<unsigned char>(text[0])) ? std::strtoul(text, &end, 0) : 0;
    if (!end || *end != '\0' || value > 65535) fatal(m, fault_kind::invalid_seed, "Invalid NURLO_SEED: %s", text);
    // A value of 0 still means the clock, and 1 to 999 choose the predictable counter, as
    // random_seed divides them.
    return static_cast<uint16_t>(value);
}

void prepare_story(machine_state& m, int argc, char** argv) {
    if (argc < 2) print_usage(m);
    if (!scan_command_line(m.settings, argc, argv)) fatal(m, fault_kind::two_stories, "You cannot open two story files at once.");
    // Options alone are not enough on this path, even though start_machine itself can run a story
    // attached beforehand.
    if (!m.settings.story_path) print_usage(m);
    m.settings.note_unwritten_transcript = true;
    start_machine(m);
}

// The end of a run under -P writes the profile, with the counts the main
// loop keeps by decoded instruction joined to its own first.
static void write_profile_at_end(machine_state& m) {
    fold_profile_hits(m);
    write_profile(m);
}

// Takes everything from m.settings, so a caller that fills them itself can skip prepare_story. The
// header is written before apply_options because the options then clear bits in it, and the seed
// is set before restart_story so that the first instruction already draws from it.
void start_machine(machine_state& m) {
    m.hooks.enter_debugger = debugger_on_request;
    open_files(m);
    load_header(m);
    load_debugging(m);
    write_interpreter_header(m);
    apply_options(m);
    start_profile(m);
    // The hook exists only when start_profile has made a profile, so other runs end without trying
    // to write one.
    if (m.profile) m.hooks.run_ending = write_profile_at_end;
    build_handler_table(m);
    m.more_counter = 2;
    m.cursor_column = 0;
    // A seed in the settings wins, and NURLO_SEED is then not even read, so a bad value there goes
    // unreported. A negative setting means none was given.
    random_seed(m, m.settings.seed >= 0 ? static_cast<uint16_t>(m.settings.seed) : start_seed(m));
    open_console(m);
    std::fputc('\n', m.out);
    // The same routine serves op_restart, so a first start and a restart set the story up alike.
    restart_story(m);
    // Comes last, so that the debugger opens on a story already set up but not yet run.
    if (m.settings.break_at_start) debugger_console(m);
}

// The try covers start-up only; once the story runs, the status is whatever interpreter_loop
// returns.
int run_nurlo(machine_state& m, int argc, char** argv) {
    try {
        prepare_story(m, argc, argv);
    } catch (const run_ended& end) {
        return end.status;
    }
    return interpreter_loop(m);
}

}  // namespace nurlo::core
