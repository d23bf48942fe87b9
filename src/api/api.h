// The library's face: stories shared by machines that a program drives
// (include/nurlo/nurlo.h), over the same core as the nurlo program.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "nurlo/nurlo.h"
#include "vm/machine_state.h"

namespace nurlo::detail {

using core::machine_state;

// --- story.cpp: story images ------------------------------------------------
struct story_data {
    core::story* image = nullptr;  // malloc'd record and bytes (free_story)
    uint64_t hash = 0;         // of the image's bytes
    // The image in a memory file that machines map copy on write over their
    // story memory (travel.cpp); -1: none, they copy it.
    int image_file = -1;
    // What facts.cpp learned of the story, by the options it was learned
    // with (facts_key): every machine of the story with those options
    // shares it, so that learning runs once a story, not once a machine.
    mutable std::mutex facts_lock;
    mutable std::vector<std::pair<std::string, std::shared_ptr<const struct story_facts>>> learned;
    // Records of the story's destroyed machines, renewed for its next ones
    // (travel.cpp): a new machine then touches pages already mapped, and
    // maps nothing. Room for what a pool of threads makes and drops at
    // once, little enough that the pages they hold stay few.
    mutable std::mutex pool_lock;
    mutable std::array<machine_state*, 16> pool{};
    mutable std::size_t pooled = 0;
    ~story_data();
};
// A 64-bit hash of bytes: XXH3, which a snapshot's checksum and a
// story's identity are.
uint64_t hash_bytes(const uint8_t* bytes, size_t size, uint64_t seed = 0);

// --- machine.cpp: a machine, its streams and its runs -----------------------
struct machine_data {
    std::shared_ptr<const story_data> story;
    nurlo::options options;
    machine_state* m = nullptr;
    // Start-up finished, so story memory held the image: the record may
    // go back to the story's pool.
    bool renewable = false;
    FILE* in = nullptr;
    FILE* out = nullptr;
    FILE* err = nullptr;
    std::string input;  // the given line, read by the machine through in
    size_t input_at = 0;
    std::string out_text;
    std::string err_text;
    // While a call runs the loop, the output's sink may stop it at the next
    // instruction (its text past the output limit, or no memory for more):
    // it keeps the steps left and spends the rest.
    bool in_call = false;
    bool stopping = false;
    bool over_limit = false;
    bool out_of_memory = false;
    uint64_t steps_kept = 0;
    bool started = false;
    bool dead = false;  // after a story fault, until a restore
    waiting state = waiting::line;
    int exit_status = 0;
    mutable std::atomic<bool> busy{false};
    // What facts.cpp learned of the story, shared by copies.
    std::shared_ptr<const struct story_facts> facts;
    // The main loop's read, as the first stop of start() found it, for the
    // game state of every result (facts.cpp).
    struct {
        bool known = false, looked = false;
        uint32_t pc = 0;
        int frame = 0;
        uint16_t text = 0, parse = 0;
    } main_read;
    ~machine_data();
};
// A new machine of the story with the options, started up to its first
// instruction (its first newline waits in out_text).
std::unique_ptr<machine_data> make_machine_data(const std::shared_ptr<const story_data>& s, const options& o);
// Runs the machine (first the waiting input instruction again, when
// resume_input is set) to its next stop, and gives what it printed.
// Throws story_fault when the story faults or memory runs out.
result run_machine(machine_data& d, bool resume_input, uint64_t budget);
// Holds the machine for one call; a second thread is refused, and so is a
// machine that was moved from (which has none).
class machine_guard {
  public:
    explicit machine_guard(const machine_data* d);
    ~machine_guard();
    machine_guard(const machine_guard&) = delete;
    machine_guard& operator=(const machine_guard&) = delete;

  private:
    const machine_data& d_;
};
// The score (which 1) or the moves (which 2) where the story keeps them.
std::optional<int> status_global(machine_state& m, int which);

// --- travel.cpp: machines that start fast ---------------------------------
// Puts the image in a memory file, where the system allows one.
void share_image(story_data& s);
// A record for a new machine of the story: a renewed one from the story's
// pool, or a new one with the image mapped over its story memory where
// the story has one (null without memory; throws error where the system
// refuses the mapping).
machine_state* take_machine(const story_data& s);
// Gives a machine of the story back: renewed into the pool while it has
// room, else destroyed. Null is nothing.
void give_back_machine(const story_data& s, machine_state* m);

// --- snapshot.cpp: the whole state as bytes ---------------------------------
std::vector<uint8_t> take_snapshot(const machine_data& d);
// Checks the snapshot in full before it changes anything.
void put_snapshot(machine_data& d, const uint8_t* bytes, size_t size);
// The dynamic memory (bytes 0 up to the decode floor) a snapshot holds,
// for comparisons; throws bad_snapshot as put_snapshot does.
std::vector<uint8_t> snapshot_memory(const machine_data& d, const uint8_t* bytes, size_t size);
// Where a snapshot's copy of memory ends: the decode floor, below which
// nearly every write lands (above it only changed bytes are kept).
inline uint32_t low_memory_end(const machine_state& m) { return m.decode_floor; }

// --- world.cpp: what the story's state says ----------------------------------
// True when Inform compiled the story: it writes its version ("6.41") in
// header bytes 0x3C-0x3F.
inline bool inform_story(const machine_state& m) {
    const uint8_t* v = m.story_memory + 0x3C;
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    return digit(v[0]) && v[1] == '.' && digit(v[2]) && digit(v[3]);
}
int count_objects(machine_state& m);
object_info read_object(machine_state& m, int number);
std::vector<std::string> read_dictionary(machine_state& m);
std::string object_short_name(machine_state& m, int number);

// --- facts.cpp, grammar.cpp, world_key.cpp: the world as an agent sees it ---
// One grammar line: the words and noun slots in order ("" is a slot).
using grammar_line = std::vector<std::string>;
// The lines the story's tables allow, each after its verb word.
struct candidate_grammar {
    std::vector<std::pair<std::string, grammar_line>> lines;
};
struct story_facts {
    bool started = false;  // the fresh machine reached a line read
    uint32_t read_pc = 0;
    int read_frame = 0;
    uint16_t read_text = 0, read_parse = 0;
    int location_global = -1;  // 0-239
    std::string location_basis;
    int player_global = -1;  // from the debugging file
    int player_object = 0;
    std::string player_basis;
    int score_global = -1, moves_global = -1, deadflag_global = -1;
    std::string status_basis;
    std::optional<int> max_score;
    std::string max_score_basis;
    // Attribute numbers the debugging file names (-1: none), for what the
    // player sees.
    int open_attribute = -1, container_attribute = -1, transparent_attribute = -1, supporter_attribute = -1,
        light_attribute = -1;
    std::string reference;      // the no-op line world_changed compares with
    std::vector<std::pair<uint32_t, uint32_t>> key_spans;  // [start, end) hashed by world_key
    std::vector<std::string> candidates;  // with every object's noun, tried at learning
    struct candidate_grammar grammar;
    std::vector<std::string> noun_of;  // by object number: the word that names it, or ""
};
// Sets r.game from what the machine knows (the learned facts, or the main
// loop's read as the first stop found it), learning nothing; start_run: the
// run did not resume an input.
void note_game_state(machine_data& d, result& r, bool start_run);
// game_state's rule: deadflag where the facts name it, else the read the
// story waits in and the last text; f may be null (not learned).
game_state_info game_state_of(machine_data& d, const story_facts* f, std::string_view last_text);
// Learned on a fresh machine at the first call that needs it.
const story_facts& facts_of(machine_data& d);
// Score (which 1) or moves (2): status_global, or for Inform's later
// versions the globals the facts found.
std::optional<int> status_value(machine_data& d, int which);
// The object table's entries (object_count of them).
std::vector<object_entry> read_entries(machine_state& m);
std::vector<dictionary_entry> read_dictionary_entries(machine_state& m);
// The lines of Inform's grammar (versions 1 and 2) or of the dictionary's
// flags; each line with the nouns given in its slots (at most two).
candidate_grammar read_grammar(machine_state& m);
std::vector<std::string> expand_grammar(const candidate_grammar& g, const std::vector<std::string>& nouns);
// The lines valid_actions tries by default: the grammar with the nouns of
// the objects in scope now (visible or held), or of every object when the
// player is not known, and the story's no-op.
std::vector<std::string> candidates_here(machine_data& d);
// The objects the player sees in its room, without the player and what it
// holds: without a debugging file's attributes, the room's whole tree.
found_objects visible_of(machine_state& m, const story_facts& f);
uint64_t world_key_of(machine_state& m, const story_facts& f);

}  // namespace nurlo::detail
