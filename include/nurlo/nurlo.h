// nurlo as a library: Z-machine stories driven by a program.
//
//   nurlo::story tea = nurlo::story::from_file("teatime.z5");
//   nurlo::machine m(tea);
//   std::cout << m.start().text;              // up to the first prompt
//   std::cout << m.step("look").text;         // one command, one answer
//   auto saved = m.snapshot();                // the whole state, as bytes
//   m.step("north");
//   m.restore(saved);                         // back again
//
// A story is loaded once and shared, read only, by any number of
// machines. Each machine is independent; different machines may run on
// different threads at once, one machine on two threads is refused.
// A story's fault (an invalid instruction, a stack overflow) comes back as
// a nurlo::story_fault and leaves the machine dead until it is restored;
// no story, snapshot or input can end the host process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nurlo {

namespace detail {
struct story_data;
struct machine_data;
}  // namespace detail

// A story image (a bare story file or a Blorb file's story), read only.
class story {
  public:
    static story from_file(const std::string& path);
    static story from_bytes(const void* bytes, std::size_t size);
    int version() const;
    int release() const;
    std::string serial() const;
    uint16_t checksum() const;  // the header's
    // The image's bytes (a Blorb file's story alone), as from_bytes takes
    // them back (travel.cpp).
    const uint8_t* bytes() const;
    std::size_t size() const;
    // The image's 64-bit hash (XXH3), by which a snapshot names its story.
    uint64_t identity() const;
    const std::shared_ptr<const detail::story_data>& data() const { return data_; }

  private:
    friend class machine;  // of_story
    std::shared_ptr<const detail::story_data> data_;
};

// What the console's command line sets that makes sense without a
// console. The defaults give runs that repeat: a fixed seed, no wrapping.
struct options {
    // As NURLO_SEED: 0 the clock, 1-999 counting mode, 1000-65535 a fixed
    // seed.
    unsigned seed = 1234;
    // Screen columns to wrap at (as -g's); 0: no wrapping at all.
    unsigned columns = 0;
    bool undo = true;                 // false: -u
    bool score_notification = false;  // -n
    bool tandy = false;               // -t
    bool question_marks = false;      // -q
    bool utf8 = false;                // -U: accented letters as UTF-8
    std::string aux_file;             // -a; empty: none
    // Where the story's own save and restore keep game.sav; empty: a slot
    // in the machine's memory, which snapshots carry.
    std::string save_directory;
    // Instructions a call may execute before it stops with budget_exhausted
    // (resume goes on); 0: no limit.
    uint64_t budget = 0;
    // Bytes of text a call may print before it stops with output_limit, at
    // the end of the instruction that passed the limit (resume goes on,
    // nothing lost or printed twice); 0: no limit.
    uint64_t output_limit = 16u << 20;
    // Called between slices of about a million instructions of a long call:
    // true stops the call there as its budget would (resume goes on). Python
    // checks for Ctrl-C with it.
    std::function<bool()> interrupted;
    // Inform's debugging information file (as -k reads it), for the names
    // of the world's globals; empty: none.
    std::string debug_file;
};

// What the story waits for after a call.
enum class waiting {
    line,              // step(line)
    key,               // key(code)
    finished,          // the story quit; exit_status holds the status
    budget_exhausted,  // resume(budget) goes on
    output_limit,      // the call printed options::output_limit bytes; resume goes on
};

// What a story fault was. The start-up kinds come from the console's
// command line and files; a library machine meets the others.
enum class fault_kind {
    none,
    invalid_instruction,
    stack_overflow,
    stack_underflow,
    call_stack_overflow,
    return_from_outermost_routine,
    throw_to_inactive_frame,
    stack_slot_out_of_range,
    end_of_input,
    signal,
    out_of_memory,  // an allocation of the call failed (its text)
    story_unreadable,
    no_story_in_blorb,
    damaged_blorb,
    story_too_large,
    unsupported_version,
    aux_file_unavailable,
    debugging_file,
    invalid_geometry,
    invalid_seed,
    two_stories,
    usage,
};
// The kind's name as it is spelt above ("stack_overflow").
const char* name_of(fault_kind kind);

// How the game stands (game_state, and every call's result).
enum class game_status { playing, died, won, finished };

// What a call gives back.
struct result {
    std::string text;    // exactly what the console writes to standard output
    std::string errors;  // what it writes to standard error
    waiting state = waiting::line;
    int exit_status = 0;        // once finished
    uint64_t instructions = 0;  // executed by this call
    // The game after the call: game_state's rule with this call's text
    // (facts.cpp), from what the machine already knows, learning nothing.
    game_status game = game_status::playing;
};

// Every error the library reports: a bad argument, a call the machine's
// state does not allow, a machine in use on another thread.
class error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The story hit a fault the machine cannot go on from; the text is the
// message the console writes to standard error, without the newlines around
// it. The machine is dead until restored.
class story_fault : public error {
  public:
    story_fault(const std::string& message, fault_kind kind, uint32_t pc, result partial)
        : error(message), kind_(kind), pc_(pc), partial_(std::move(partial)) {}
    fault_kind kind() const { return kind_; }
    // Where the story was when the fault struck.
    uint32_t pc() const { return pc_; }
    // What the call printed and executed before the fault.
    const result& partial() const { return partial_; }

  private:
    fault_kind kind_;
    uint32_t pc_;
    result partial_;
};
// A snapshot that is damaged, cut short or of another story; the machine
// is unchanged.
class bad_snapshot : public error {
  public:
    using error::error;
};

struct object_info {
    int number = 0;
    int parent = 0, sibling = 0, child = 0;
    std::vector<int> attributes;  // the numbers of those set
    std::string name;             // the short name, as the console prints it
    struct property {
        int number;
        std::vector<uint8_t> bytes;
    };
    std::vector<property> properties;  // in table order
};

struct changed_byte {
    uint32_t address;
    uint8_t before;  // in the snapshot
    uint8_t now;
};

// The outcome of one candidate line of try_actions.
struct action_result {
    result step;
    int score_change = 0;  // 0 where the score is not known
    bool memory_changed = false;
    bool faulted = false;  // the story faulted: step is what came before
    // Given by try_actions(snapshot, lines, keep_snapshots) (world_key.cpp).
    uint64_t world_key = 0;      // of the state the line led to
    // That state is neither the snapshot's world nor a no-op's (nor the
    // end of the story, nor a stop at the budget).
    bool world_changed = false;
    std::vector<uint8_t> snapshot;  // of that state, when asked for
};


// --- What an agent needs of the story's world (src/api/facts.cpp,
// grammar.cpp, world_key.cpp) ---------------------------------------------
// Each fact says how it was found: basis names the rule ("global 0",
// "look's title at start: global 17", "debugging file: location"); it is
// empty, with the value 0 or empty, where the story gives no basis.
struct found_object {
    int number = 0;
    std::string basis;
};
struct found_objects {
    std::vector<int> numbers;
    std::string basis;
};
// One entry of the object table as it stands, without its texts.
struct object_entry {
    int number = 0;
    int parent = 0, sibling = 0, child = 0;
    uint8_t attributes[6] = {};  // attribute a is bit 7 - a % 8 of byte a / 8
    uint32_t properties = 0;     // the property table's address
    bool has(int attribute) const {
        return attribute >= 0 && attribute < 48 && (attributes[attribute / 8] & (0x80 >> (attribute % 8)));
    }
};
struct dictionary_entry {
    std::string word;
    uint32_t address = 0;
    uint8_t flags = 0;  // the entry's first data byte, as the story wrote it
    bool verb = false, noun = false, adjective = false, direction = false, preposition = false, plural = false,
         meta = false;
    int verb_number = -1;  // Inform's: the verb's entry in its grammar table
};
struct game_state_info {
    game_status status = game_status::playing;
    std::string basis;
};
// The read the story waits in: its text and parse buffers, and whether it
// is the main loop's (the first read after start, by pc, frame depth and
// buffers).
struct pending_read {
    bool waiting = false;  // a line read is pending
    uint32_t text_buffer = 0, parse_buffer = 0;
    bool main_loop = false;
};
// One representative of valid_actions: the shortest candidate line (the
// first of equals) that led to this world.
struct valid_action {
    std::string line;
    uint64_t world_key = 0;
    std::string text;  // what the line printed
    // The world is the story's no-op's (wait), which differs from the
    // snapshot's: time alone changes the world there (a timer runs,
    // something wanders), and this line lets it pass.
    bool no_op = false;
};

class machine {
  public:
    explicit machine(const story& s, const options& o = {});
    ~machine();
    machine(machine&&) noexcept;
    machine& operator=(machine&&) noexcept;

    // Runs to the first input request.
    result start();
    // Gives a line to a waiting read (at most 1022 bytes, no newline) and
    // runs to the next input request.
    result step(std::string_view line);
    // Gives a key (8, 13, 27, 32-126 or 129-255) to a waiting read_char.
    result key(int code);
    // Goes on after budget_exhausted with a new budget (0: no limit).
    result resume(uint64_t budget = 0);
    waiting state() const;

    // The whole state, at an input request or a budget stop, as bytes.
    std::vector<uint8_t> snapshot() const;
    // Brings a snapshot back (also to a dead or finished machine); throws
    // bad_snapshot, with nothing changed, for a damaged one or another
    // story's.
    void restore(const std::vector<uint8_t>& snapshot);
    void restore(const uint8_t* bytes, std::size_t size);
    // An independent machine at the same state, with the same options.
    machine copy() const;

    // Score and moves: versions 1-3 from the status line's globals (the
    // second and third; not for a game whose status line shows the time).
    // Later versions when Inform compiled the story (its version in header
    // bytes 0x3C-0x3F): its library keeps location, score and moves in the
    // same globals, or from library 6.12 on one global later (a first
    // global of 0 or 1, which no room has, tells which). Otherwise not
    // known.
    std::optional<int> score() const;
    std::optional<int> moves() const;
    // The object table's entries, counted from the table itself.
    int object_count() const;
    object_info object(int number) const;
    // A 64-bit hash of dynamic memory: equal states hash alike.
    uint64_t memory_hash() const;
    std::vector<std::string> dictionary_words() const;
    // The bytes of dynamic memory that differ from the snapshot's.
    std::vector<changed_byte> changes_since(const std::vector<uint8_t>& snapshot) const;

    // Restores the snapshot and steps each line from it; the machine is
    // left at the snapshot's state.
    std::vector<action_result> try_actions(const std::vector<uint8_t>& snapshot,
                                           const std::vector<std::string>& lines);


    // --- The story's world (facts.cpp, grammar.cpp, world_key.cpp) ---------
    // Story-level facts are learned once per machine, on a fresh machine of
    // the story run to its first input (a copy at start): the main loop's
    // read, the room title that look prints, the answer to score, what
    // no-op commands change.
    found_object player() const;
    found_object location() const;
    found_objects inventory() const;        // the tree under the player, depth first
    found_objects visible_objects() const;  // the tree under the player's room, without the player
    std::vector<object_entry> objects() const;  // the whole table, read once
    std::string object_name(int number) const;  // the short name, decoded now
    std::vector<uint8_t> read_memory(uint32_t address, uint32_t length) const;
    int global_value(int n) const;  // global n (0-239), as a signed word
    pending_read pending() const;
    std::vector<dictionary_entry> dictionary() const;
    // From Inform's deadflag where the debugging file names it; otherwise
    // from the read the story waits in and, to tell a win from a death,
    // the last text the caller saw (last_text).
    game_state_info game_state(std::string_view last_text = {}) const;
    std::optional<int> max_score() const;
    // A hash of the world: the object tree, attributes, properties and
    // globals and the read the story waits in, without the bytes that
    // no-op commands change (learned at start-up: the turn counter, the
    // parser's scratch globals, what the story changes every turn whatever
    // the command).
    uint64_t world_key() const;
    // try_actions with each line's world key, world_changed and (when
    // keep_snapshots) the state it led to.
    std::vector<action_result> try_actions(const std::vector<uint8_t>& snapshot, const std::vector<std::string>& lines,
                                           bool keep_snapshots);
    // The candidates (empty: made from the story's grammar or dictionary,
    // and the story's no-op) tried from the snapshot (empty: the current
    // state); one line per distinct world among those that change it, and
    // one for the no-op's world where time alone changes the world (marked
    // no_op). The machine is left at the snapshot's state.
    std::vector<valid_action> valid_actions(const std::vector<uint8_t>& snapshot = {},
                                            const std::vector<std::string>& candidates = {});
    // The lines valid_actions tries by default (the story's no-op among
    // them).
    std::vector<std::string> candidate_actions() const;


    // --- Machines that travel (src/api/travel.cpp) --------------------------
    // Seeds the random generator anew (as options' seed) where the machine
    // stands; copies and later snapshots carry the new state.
    void reseed(unsigned seed);
    story of_story() const;
    const nurlo::options& machine_options() const;
    bool started() const;
    bool dead() const;  // after a story fault, until a restore

  private:
    machine() = default;
    std::unique_ptr<detail::machine_data> data_;
};


// --- Many machines stepped at once by a pool of threads (src/api/batch.cpp) -
// What one machine of a batch call did.
struct batch_result {
    result step;           // what it printed; a skipped machine's state alone
    bool ran = false;      // false: skipped (not waiting for what the call gives, or refused: see message)
    bool faulted = false;  // the story faulted: the machine is dead until restored, step is what came before
    std::string message;   // the fault's message, or why the machine was skipped
    std::optional<int> score, moves;  // after the call, where the story keeps them
    game_status status = game_status::playing;  // as game_state(step.text) says after the call
};

namespace detail {
struct batch_data;
}

// N machines and a pool of worker threads made once. Each call gives
// machine i its part, runs the machines across the pool (the calling
// thread among them) and returns N results; a fault or refusal in one
// machine is its result's, the others go on. One batch on two threads at
// once is refused.
class batch {
  public:
    // n new machines of the story (not started); threads 0: one per core,
    // at most n.
    batch(const story& s, std::size_t n, const options& o = {}, unsigned threads = 0);
    explicit batch(std::vector<machine> machines, unsigned threads = 0);
    ~batch();
    batch(batch&&) noexcept;
    batch& operator=(batch&&) noexcept;

    std::size_t size() const;
    unsigned threads() const;  // the pool's, the calling thread included
    // Machine i, for calls between the batch's own.
    machine& at(std::size_t i);

    // Starts each machine not yet started (the others are skipped).
    std::vector<batch_result> start();
    // Line i to machine i; one not waiting for a line is skipped.
    std::vector<batch_result> step(const std::vector<std::string>& lines);
    // As an environment's actions: line i to a line read, or its first
    // byte to a key read (an empty line: Enter). Where only is given, the
    // machines it leaves false are skipped.
    std::vector<batch_result> act(const std::vector<std::string>& actions, const std::vector<bool>& only = {});
    // Snapshot i into machine i (an empty one: skipped). Every machine
    // with a good snapshot is restored; then the first bad one's
    // bad_snapshot is thrown, naming it, with that machine unchanged.
    void restore(const std::vector<std::vector<uint8_t>>& snapshots);
    std::vector<std::vector<uint8_t>> snapshots() const;
    // Seed i into machine i (0 where only leaves it false: skipped).
    void reseed(const std::vector<unsigned>& seeds, const std::vector<bool>& only = {});
    // Machine i tries lines i from snapshot i, as machine::try_actions.
    std::vector<std::vector<action_result>> try_actions(const std::vector<std::vector<uint8_t>>& snapshots,
                                                        const std::vector<std::vector<std::string>>& lines,
                                                        bool keep_snapshots = false);

  private:
    std::unique_ptr<detail::batch_data> data_;
};

}  // namespace nurlo
