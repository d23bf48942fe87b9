// A library machine: the core's machine with its streams wired to strings
// the library owns, its runs bounded by a budget and stopped at every
// input request, and the calls of nurlo::machine that drive it.
#include <cstring>
#include <new>

#include "api/api.h"
#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace nurlo::detail {

namespace {

// The sink's stop: the loop's next step finds no steps left (the loop is
// budgeted in every call), and the call knows how many it had.
void stop_soon(machine_data& d) {
    // Outside a call (start-up, a flush during restore, the destructor) there is nothing to stop.
    // A second stop is ignored too, as it would overwrite steps_kept with the 0 already put in
    // steps_left.
    if (!d.in_call || d.stopping) return;
    d.stopping = true;
    // run_stretch works out the steps run from this: with a budget of 1000 and 400 steps left
    // here, it reports 600, not the 1000 a zeroed counter would suggest.
    d.steps_kept = d.m->steps_left;
    d.m->steps_left = 0;
}

// Neither may throw: they run inside the C library's stream calls (and
// fclose in a destructor). A failed allocation drops the bytes and ends
// the call with the fault out_of_memory.
ssize_t append_output(void* data, const char* bytes, size_t size) {
    auto& d = *static_cast<machine_data*>(data);
    try {
        d.out_text.append(bytes, size);
    } catch (const std::bad_alloc&) {
        d.out_of_memory = true;
        stop_soon(d);
        // The full size is returned although the bytes are lost, so stdio sees no write error. The
        // failure travels in out_of_memory instead.
        return static_cast<ssize_t>(size);
    }
    uint64_t limit = d.options.output_limit;
    // The test follows the append, so text may pass the limit but is never cut: with a limit of
    // 1000, 900 bytes held and 300 arriving, all 1200 are kept and then the run stops. A limit of
    // 0 means none.
    if (limit != 0 && d.out_text.size() >= limit && !d.over_limit) {
        d.over_limit = true;
        stop_soon(d);
    }
    return static_cast<ssize_t>(size);
}

// Error text does not count towards output_limit; only a failed allocation stops the run from
// here.
ssize_t append_errors(void* data, const char* bytes, size_t size) {
    auto& d = *static_cast<machine_data*>(data);
    try {
        d.err_text.append(bytes, size);
    } catch (const std::bad_alloc&) {
        d.out_of_memory = true;
        stop_soon(d);
    }
    return static_cast<ssize_t>(size);
}

ssize_t read_given_line(void* data, char* bytes, size_t size) {
    auto& d = *static_cast<machine_data*>(data);
    // Once the line is used up, count is 0, which stdio takes as end of file. The five bytes of
    // "look\n" are thus given once, and the next read ends.
    size_t left = d.input.size() - d.input_at;
    size_t count = left < size ? left : size;
    std::memcpy(bytes, d.input.data() + d.input_at, count);
    d.input_at += count;
    return static_cast<ssize_t>(count);
}

FILE* text_sink(machine_data* d, ssize_t (*write)(void*, const char*, size_t)) {
    // The close function stays null, so fclose on such a stream leaves the machine_data it points
    // to alone.
    cookie_io_functions_t functions{};
    functions.write = write;
    return fopencookie(d, "w", functions);
}

// Columns past any line: without wrapping, no text reaches them.
constexpr int unwrapped_columns = 1 << 30;

// A long call runs in slices of this many instructions where the caller
// asks to be able to interrupt it.
constexpr uint64_t slice_steps = 1'000'000;

// The fault record's text from its "*** " (start-up errors from the words
// after it), without the final newline.
std::string fault_message(const fault_record& f, bool words_only) {
    // The last byte, the newline, is left out: with length 20 and from 4, characters 4 to 18 are
    // copied. A record no longer than from gives an empty string.
    size_t from = words_only ? f.words_at : f.message_at;
    size_t to = f.length > from ? f.length - 1u : from;
    return std::string(f.text + from, to - from);
}

}  // namespace

machine_data::~machine_data() {
    // The fclose calls below may still flush text into the sinks after m is gone. With in_call
    // false, stop_soon returns before it touches d.m.
    in_call = false;
    if (renewable) {
        give_back_machine(*story, m);
    } else {
        destroy_machine(m);
    }
    for (FILE* file : {in, out, err}) {
        if (file) std::fclose(file);
    }
}

std::unique_ptr<machine_data> make_machine_data(const std::shared_ptr<const story_data>& s, const options& o) {
    if (o.seed > 65535) throw error("seed " + std::to_string(o.seed) + " is above 65535");
    auto d = std::make_unique<machine_data>();
    d->story = s;
    d->options = o;
    d->m = take_machine(*s);
    cookie_io_functions_t reader{};
    reader.read = read_given_line;
    // The streams keep this raw pointer, so the machine_data must stay at one address. It does
    // when a machine is moved, since only the unique_ptr changes hands.
    d->in = fopencookie(d.get(), "r", reader);
    d->out = text_sink(d.get(), append_output);
    d->err = text_sink(d.get(), append_errors);
    // One check serves all four, because d already owns whichever were made and its destructor
    // releases them on the throw.
    if (!d->m || !d->in || !d->out || !d->err) throw error("Not enough memory for the machine");
    machine_state& m = *d->m;
    m.in = d->in;
    m.out = d->out;
    m.err = d->err;
    m.library_driven = true;
    nurlo_settings& settings = m.settings;
    settings.story_path = "";
    settings.seed = static_cast<int>(o.seed);
    settings.score_notification = o.score_notification;
    settings.tandy = o.tandy;
    settings.question_marks = o.question_marks;
    settings.undo_off = !o.undo;
    settings.utf8 = o.utf8;
    // The options' strings live as long as the machine.
    if (!d->options.aux_file.empty()) settings.aux_file = d->options.aux_file.c_str();
    if (!d->options.save_directory.empty()) settings.save_directory = d->options.save_directory.c_str();
    attach_story(m, *s->image);
    try {
        start_machine(m);
    } catch (const run_ended&) {
        throw error(fault_message(m.fault, true));
    }
    m.screen_rows = 255;
    // Zero columns asks for no wrapping.
    m.screen_columns = o.columns ? static_cast<int>(o.columns) : unwrapped_columns;
    // Set only after a successful start: a machine whose start-up threw is destroyed by the
    // destructor, not given back for reuse.
    d->renewable = true;
    return d;
}

// Runs one stretch of at most budget steps; gives the steps it ran.
uint64_t run_stretch(machine_data& d, bool resume_input, uint64_t budget) {
    machine_state& m = *d.m;
    // Cleared for each stretch; left set, it would make the next one count its steps from an old
    // steps_kept.
    d.stopping = false;
    run_budgeted(m, budget, resume_input);
    return budget - (d.stopping ? d.steps_kept : m.steps_left);
}

result run_machine(machine_data& d, bool resume_input, uint64_t budget) {
    machine_state& m = *d.m;
    // Zero means no budget, both for the option and for the argument of resume.
    if (budget == 0) budget = UINT64_MAX;
    bool sliced = static_cast<bool>(d.options.interrupted);
    const bool resumed_input = resume_input;  // the first slice resumes it, the others go on
    result r;
    d.in_call = true;
    d.over_limit = d.out_of_memory = false;
    uint64_t left = budget;
    for (;;) {
        // With an interrupted callback, a budget of 2,500,000 runs as 1,000,000, 1,000,000 and
        // 500,000 steps. The callback is asked after the first two stretches; after the third,
        // left is 0 and the loop has ended.
        uint64_t stretch = sliced && left > slice_steps ? slice_steps : left;
        uint64_t ran = run_stretch(d, resume_input, stretch);
        resume_input = false;
        r.instructions += ran;
        left -= ran;
        // Between slices, at an instruction boundary, the caller may stop it.
        if (m.stop != run_stop::none || d.stopping || left == 0) break;
        // This leaves m.stop at none, so the switch below reports budget_exhausted and resume can
        // carry on from here.
        if (d.options.interrupted()) break;
    }
    // Text still in the stdio buffers must reach out_text and err_text before they are moved into
    // the result. in_call is still true, so this flush can set over_limit as well.
    std::fflush(d.out);
    std::fflush(d.err);
    d.in_call = false;
    // Comes before the switch, which reads m.stop and m.fault.
    if (d.out_of_memory) note_out_of_memory(m);
    switch (m.stop) {
    case run_stop::waiting_for_line: d.state = waiting::line; break;
    case run_stop::waiting_for_key: d.state = waiting::key; break;
    case run_stop::finished:
        if (m.fault.kind == core::fault_kind::none) {
            d.state = waiting::finished;
            d.exit_status = m.exit_status;
        } else {
            // d.state keeps its earlier value, which is why blocked() tests dead before it looks
            // at the state.
            d.dead = true;
        }
        break;
    case run_stop::none: d.state = d.over_limit ? waiting::output_limit : waiting::budget_exhausted; break;
    }
    r.text = std::move(d.out_text);
    r.errors = std::move(d.err_text);
    // A moved-from string has no guaranteed content, so both are emptied for the next call.
    d.out_text.clear();
    d.err_text.clear();
    r.state = d.state;
    r.exit_status = d.exit_status;
    if (d.dead) {
        const fault_record& f = m.fault;
        // The exception carries the partial result, so text printed before the fault is not lost.
        // The cast needs both fault_kind enums to number their kinds alike.
        throw story_fault(fault_message(f, false), static_cast<nurlo::fault_kind>(f.kind), f.pc, std::move(r));
    }
    note_game_state(d, r, !resumed_input);
    return r;
}

machine_guard::machine_guard(const machine_data* d) : d_(d ? *d : throw error("the machine was moved from")) {
    // The flag does not count owners: a second guard on the same thread throws too, so code
    // holding one must not call a public method that takes its own. When this throws, the
    // destructor does not run, and the first holder's flag stays set.
    if (d_.busy.exchange(true, std::memory_order_acquire)) {
        throw error("the machine is in use on another thread");
    }
}

machine_guard::~machine_guard() { d_.busy.store(false, std::memory_order_release); }

}  // namespace nurlo::detail

namespace nurlo {

using detail::machine_guard;

#define NURLO_FAULT_NAME(name) #name,
const char* name_of(fault_kind kind) {
    static const char* const names[] = {NURLO_FAULT_KINDS(NURLO_FAULT_NAME)};
    // This compares the number of kinds, not their order, and relies on usage being the last one.
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(fault_kind::usage) + 1,
                  "nurlo::fault_kind lists the core's kinds");
    size_t k = static_cast<size_t>(kind);
    return k < sizeof names / sizeof names[0] ? names[k] : "none";
}
#undef NURLO_FAULT_NAME

namespace {

// Why a call that goes on with the story cannot be made now, or null.
const char* blocked(const detail::machine_data& d) {
    if (d.dead) return "the machine is dead after a story fault; restore a snapshot";
    if (!d.started) return "the machine has not started";
    if (d.state == waiting::finished) return "the story has finished";
    return nullptr;
}

void check_can_go_on(const detail::machine_data& d, const char* call, waiting wanted) {
    const char* why = blocked(d);
    if (!why && d.state != wanted) {
        if (wanted == waiting::budget_exhausted && d.state == waiting::output_limit) {
            return;  // resume goes on after either limit
        } else if (d.state == waiting::budget_exhausted) {
            why = "the machine stopped at its budget; resume or restore";
        } else if (d.state == waiting::output_limit) {
            why = "the machine stopped at its output limit; resume or restore";
        } else if (wanted == waiting::budget_exhausted) {
            why = d.state == waiting::key ? "the machine did not stop at its budget: the story waits for a key"
                                          : "the machine did not stop at its budget: the story waits for a line";
        } else {
            why = d.state == waiting::key ? "the story waits for a key, not a line" : "the story waits for a line, not a key";
        }
    }
    if (why) throw error(std::string(call) + ": " + why);
}

// Refuses 127, 128 and the control codes not listed. The bound of 255 also keeps the cast to
// uint8_t in key() exact.
bool is_key_code(int code) {
    return code == 8 || code == 13 || code == 27 || (code >= 32 && code <= 126) || (code >= 129 && code <= 255);
}

}  // namespace

machine::machine(const story& s, const options& o) : data_(detail::make_machine_data(s.data(), o)) {}
machine::~machine() = default;
machine::machine(machine&&) noexcept = default;
machine& machine::operator=(machine&&) noexcept = default;

result machine::start() {
    machine_guard held(data_.get());
    if (data_->started) throw error("start: the machine has already started");
    // Set before the run, so a start that faults cannot be repeated; only restore revives the
    // machine.
    data_->started = true;
    return detail::run_machine(*data_, false, data_->options.budget);
}

result machine::step(std::string_view line) {
    machine_guard held(data_.get());
    check_can_go_on(*data_, "step", waiting::line);
    constexpr size_t longest = 1022;  // what the console takes as one line
    if (line.size() > longest) {
        throw error("step: a line holds at most 1022 bytes; this one has " + std::to_string(line.size()));
    }
    if (size_t at = line.find('\n'); at != std::string_view::npos) {
        throw error("step: a line holds no newline (byte 10 at offset " + std::to_string(at) + ")");
    }
    detail::machine_data& d = *data_;
    d.input.assign(line);
    d.input += '\n';
    d.input_at = 0;
    // The previous line left the stream at end of file, and that mark is sticky: without clearing
    // it, the story's next read could get nothing.
    std::clearerr(d.in);
    d.m->given_input = given_line;
    return detail::run_machine(d, true, d.options.budget);
}

result machine::key(int code) {
    machine_guard held(data_.get());
    check_can_go_on(*data_, "key", waiting::key);
    if (!is_key_code(code)) {
        throw error("key: " + std::to_string(code) + " is not a key code (8, 13, 27, 32-126 or 129-255)");
    }
    data_->m->given_input = given_key;
    data_->m->given_key_code = static_cast<uint8_t>(code);
    return detail::run_machine(*data_, true, data_->options.budget);
}

// The budget is this call's own; the one in the options is not used.
result machine::resume(uint64_t budget) {
    machine_guard held(data_.get());
    check_can_go_on(*data_, "resume", waiting::budget_exhausted);
    return detail::run_machine(*data_, false, budget);
}

waiting machine::state() const {
    if (!data_) throw error("the machine was moved from");
    return data_->state;
}

std::vector<uint8_t> machine::snapshot() const {
    machine_guard held(data_.get());
    return detail::take_snapshot(*data_);
}

void machine::restore(const std::vector<uint8_t>& snapshot) { restore(snapshot.data(), snapshot.size()); }

void machine::restore(const uint8_t* bytes, std::size_t size) {
    // No state check here: a dead, finished or unstarted machine may be restored, and put_snapshot
    // checks all the bytes before it changes any state.
    machine_guard held(data_.get());
    detail::put_snapshot(*data_, bytes, size);
}

machine machine::copy() const {
    machine_guard held(data_.get());
    std::vector<uint8_t> state = detail::take_snapshot(*data_);
    machine twin;
    // The twin goes through a full start-up of its own, with the same options, before the snapshot
    // replaces its state.
    twin.data_ = detail::make_machine_data(data_->story, data_->options);
    detail::put_snapshot(*twin.data_, state.data(), state.size());
    twin.data_->facts = data_->facts;  // what was learned of the story holds for the copy
    return twin;
}

std::vector<action_result> machine::try_actions(const std::vector<uint8_t>& snapshot,
                                                const std::vector<std::string>& lines) {
    std::vector<uint8_t> before = [&] {
        // The guard lives only inside this lambda, since restore and step below take their own and
        // would throw if it were still held.
        machine_guard held(data_.get());
        return detail::snapshot_memory(*data_, snapshot.data(), snapshot.size());
    }();
    std::vector<action_result> results;
    results.reserve(lines.size());
    for (const std::string& line : lines) {
        restore(snapshot);
        std::optional<int> score_before = score();
        action_result a;
        try {
            // Only story faults are caught. A line that step refuses, such as one with a newline,
            // ends the whole call with its error, the machine still at the snapshot.
            a.step = step(line);
        } catch (const story_fault& fault) {
            a.step = fault.partial();
            a.faulted = true;
        }
        machine_guard held(data_.get());
        machine_state& m = *data_->m;
        std::optional<int> score_after = detail::status_global(m, 1);
        if (score_before && score_after) a.score_change = *score_after - *score_before;
        // Compares only the snapshot's low memory, up to its low_end; a write above that does not
        // count as a change.
        a.memory_changed = std::memcmp(before.data(), m.story_memory, before.size()) != 0;
        results.push_back(std::move(a));
    }
    // The machine ends at the snapshot, even when lines is empty, and not in the state it had
    // before the call.
    restore(snapshot);
    return results;
}

}  // namespace nurlo
