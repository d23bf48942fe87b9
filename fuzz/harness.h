// The driver the fuzz harnesses share: runs nurlo in this process on a
// command line and a standard input, up to an instruction bound, and
// regains control at every end of the run.
//
// Every file the run opens, renames or removes is kept inside a private
// sandbox directory: a path outside it (a fuzzed save name, a usage file)
// is mapped to a file in the sandbox, so no run can touch the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nurlo::core {
struct machine_state;
}
using nurlo::core::machine_state;

namespace nurlo_fuzz {

// How a run ended: by nurlo's own end with its status, or at the bound
// (the instruction bound, which the work of heavy instructions is charged
// to as well, or an output budget of a million characters, since a story
// may print billions).
enum class run_end { status_0, status_1, other_status, bound };

// The sandbox directory (created on first use, under $TMPDIR or /tmp).
const std::string& sandbox();
// sandbox() + "/" + name.
std::string sandbox_path(const std::string& name);
// Writes bytes to sandbox_path(name).
void put_file(const std::string& name, const uint8_t* data, size_t size);
void put_file(const std::string& name, const std::vector<uint8_t>& bytes);
// Removes the files a run may have left in the sandbox.
void clear_sandbox();
// How many times the last run opened sandbox_path(name) for reading.
int reads_of(const std::string& name);

// Runs nurlo with the arguments (without the program name) and standard
// input on a machine made for this run and destroyed after it, executing
// at most `limit` instructions after start-up. `after_start`, when given,
// runs after start-up, before the first instruction (it may poke story
// memory); `after_end` when the run has ended, before the machine goes.
run_end run_bounded(const std::vector<std::string>& args, const uint8_t* input, size_t input_size,
                    uint64_t limit, const std::function<void(machine_state&)>& after_start = {},
                    const std::function<void(machine_state&)>& after_end = {});

// The directory of the source tree (for fixed stories).
std::string source_path(const std::string& relative);
// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_whole_file(const std::string& path);
// Clears the sandbox and writes there, as "story", the story of the source
// tree that `selector` picks from the list (each is read once).
void put_chosen_story(const char* const* stories, size_t count, uint8_t selector);

}  // namespace nurlo_fuzz
