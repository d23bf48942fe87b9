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
    const std::shared_ptr<const detail::story_data>& data() const { return data_; }

  private:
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

// What a call gives back.
struct result {
    std::string text;    // exactly what the console writes to standard output
    std::string errors;  // what it writes to standard error
    waiting state = waiting::line;
    int exit_status = 0;        // once finished
    uint64_t instructions = 0;  // executed by this call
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

  private:
    machine() = default;
    std::unique_ptr<detail::machine_data> data_;
};

}  // namespace nurlo
