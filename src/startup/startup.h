// Start-up: the command line, the files it names, the header.
#pragma once

#include <cstdint>
#include <cstdio>

namespace nurlo::core {

struct machine_state;
struct nurlo_settings;
struct story;

// --- startup.cpp ----------------------------------------------------------
// Runs the whole start-up and then the story on a fresh machine, as
// `nurlo` does with these arguments; returns the run's exit status when it
// ends (0 quit, 1 a fatal error, 128 + n a signal n noted in stop_signal).
int run_nurlo(machine_state& m, int argc, char** argv);
// Everything start-up does before the first instruction. A machine that
// was given a story (attach_story) runs it; otherwise the story the
// command line names is loaded for it.
void prepare_story(machine_state& m, int argc, char** argv);
// Start-up after the command line, with the settings in place: the files,
// the header, the options, the first seed and the story's first state.
void start_machine(machine_state& m);
// The usage text on standard output, then exit status 1.
[[noreturn]] void print_usage(machine_state& m);
// Reads the words of the command line into the settings. False when they
// name two stories (it stops there).
bool scan_command_line(nurlo_settings& s, int argc, char** argv);
// Writes the interpreter's fields into the 64 header bytes.
void write_interpreter_header(machine_state& m);

// --- story_file.cpp: the story image in memory -----------------------------
enum class story_load { loaded, unreadable, no_story_in_blorb, damaged_blorb, too_large };
// Reads the story image of the file at path (of a Blorb file, only its
// ZCOD chunk) into a new record, which the caller frees with free_story;
// *loaded stays null unless it is loaded.
story_load load_story(const char* path, story** loaded);

// --- blorb.cpp: stories inside Blorb files --------------------------------
enum class blorb_result { not_blorb, story, no_story, damaged };
// Looks for a Blorb resource index naming a ZCOD executable; on success
// gives the story image's offset and length in the file.
blorb_result locate_blorb_story(FILE* file, long file_size, long* story_base, long* story_size);

}  // namespace nurlo::core
