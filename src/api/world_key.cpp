// The world key: a hash of what an agent calls the world (the object tree,
// attributes, properties and globals, and the read the story waits in)
// without what no-op commands change, and the calls that try candidate
// lines by the worlds they lead to.
//
// The exclusions are learned at start-up, on a fresh machine (facts.cpp):
// every byte that a no-op probe changes (three waits in a row, look,
// inventory, score, an unknown word, an examine) is left out. So the turn
// counter, the parser's scratch globals (noun, action, the verb word) and
// what the story changes every turn fall out without a list of names.
// What the learning could not see (a wanderer that reaches a new room) is
// caught by the comparison try_actions makes: a line changes the world
// when its state differs both from the snapshot's and from the reference
// no-op's state from the same snapshot.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "api/api.h"
#include "objects/objects.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace nurlo::detail {

uint64_t world_key_of(machine_state& m, const story_facts& f) {
    uint64_t h = 0x243F6A8885A308D3ull;
    for (const auto& [start, end] : f.key_spans) h = hash_bytes(m.story_memory + start, end - start, h);
    // The read the story waits in is part of the world: a story whose
    // death leaves memory as it was still waits in another read.
    uint32_t read[2] = {m.pc, static_cast<uint32_t>(m.frame_index)};
    return hash_bytes(reinterpret_cast<const uint8_t*>(read), sizeof read, h);
}

}  // namespace nurlo::detail

namespace nurlo {

using detail::machine_guard;

uint64_t machine::world_key() const {
    machine_guard held(data_.get());
    detail::machine_data& d = *data_;
    return detail::world_key_of(*d.m, detail::facts_of(d));
}

namespace {

// Instructions one candidate may run when the options set no budget: a
// turn of a large story runs well under a million, so a line that loops
// stops here and comes back as out of budget.
constexpr uint64_t candidate_budget = 5'000'000;

// Steps the line from the state the machine is at, bounded; a fault comes
// back as faulted, with what came before it.
action_result step_bounded(detail::machine_data& d, const std::string& line, uint64_t budget) {
    action_result a;
    if (d.dead || d.state != waiting::line || line.size() > 1022 || line.find('\n') != std::string::npos) {
        a.faulted = true;
        return a;
    }
    d.input.assign(line);
    d.input += '\n';
    d.input_at = 0;
    std::clearerr(d.in);
    d.m->given_input = given_line;
    try {
        a.step = detail::run_machine(d, true, budget);
    } catch (const story_fault& fault) {
        a.step = fault.partial();
        a.faulted = true;
    } catch (const error&) {
        a.faulted = true;
    }
    return a;
}

// try_actions, with the worlds it compared against: the snapshot's and
// the reference no-op's from it (none where the story has no no-op or it
// did not come back to a line read).
struct tried_lines {
    std::vector<action_result> results;
    uint64_t before_key = 0;
    std::optional<uint64_t> reference_key;
};

tried_lines try_lines(detail::machine_data& d, const std::vector<uint8_t>& snapshot,
                      const std::vector<std::string>& lines, bool keep_snapshots) {
    // Checked in full once; the candidates restore the same bytes.
    detail::put_snapshot(d, snapshot.data(), snapshot.size());
    const detail::story_facts& f = detail::facts_of(d);
    machine_state& m = *d.m;
    uint64_t budget = d.options.budget ? d.options.budget : candidate_budget;
    auto back = [&] { detail::put_snapshot(d, snapshot.data(), snapshot.size()); };
    std::vector<uint8_t> memory = detail::snapshot_memory(d, snapshot.data(), snapshot.size());
    uint64_t before_key = detail::world_key_of(m, f);
    std::optional<int> score_before = detail::status_value(d, 1);
    // The reference no-op's world from the same snapshot, once and twice:
    // what the turn itself changes.
    std::optional<uint64_t> reference_key, twice_key;
    // The object table after the no-op: a line that leaves another tree
    // changed the world whatever the scratch does, and needs no settling.
    uint32_t entries = object_entry_address(m, 1);
    uint32_t entries_size = m.object_entry_size * static_cast<uint32_t>(detail::count_objects(m));
    if (entries > memory.size() || entries_size > memory.size() - entries) entries_size = 0;
    std::vector<uint8_t> reference_entries;
    if (!f.reference.empty()) {
        action_result r = step_bounded(d, f.reference, budget);
        if (!r.faulted && r.step.state == waiting::line) {
            reference_key = detail::world_key_of(m, f);
            reference_entries.assign(m.story_memory + entries, m.story_memory + entries + entries_size);
            r = step_bounded(d, f.reference, budget);
            if (!r.faulted && r.step.state == waiting::line) twice_key = detail::world_key_of(m, f);
        }
        back();
    }
    tried_lines out{{}, before_key, reference_key};
    std::vector<action_result>& results = out.results;
    results.reserve(lines.size());
    for (const std::string& line : lines) {
        action_result a = step_bounded(d, line, budget);
        bool alive = !a.faulted && !d.dead;
        if (alive) {
            std::optional<int> score_after = detail::status_value(d, 1);
            if (score_before && score_after) a.score_change = *score_after - *score_before;
        }
        a.memory_changed = std::memcmp(memory.data(), m.story_memory, memory.size()) != 0;
        a.world_key = detail::world_key_of(m, f);
        // A line that ends the story (quit) or runs out of budget leads to
        // no world.
        a.world_changed = alive && a.step.state != waiting::budget_exhausted && a.step.state != waiting::finished &&
                          a.world_key != before_key && a.world_key != reference_key;
        if (keep_snapshots && alive && d.state != waiting::finished) a.snapshot = detail::take_snapshot(d);
        // Scratch the learning missed is overwritten by the next command; a
        // change of the world stays. So the line is followed by the no-op
        // and compared with one or two no-ops from the snapshot.
        bool tree_moved = !reference_entries.empty() &&
                          std::memcmp(reference_entries.data(), m.story_memory + entries, entries_size) != 0;
        if (a.world_changed && reference_key && a.step.state == waiting::line && !tree_moved) {
            action_result settle = step_bounded(d, f.reference, budget);
            if (!settle.faulted && settle.step.state == waiting::line) {
                uint64_t settled = detail::world_key_of(m, f);
                if (settled == *reference_key || settled == twice_key) a.world_changed = false;
            }
        }
        results.push_back(std::move(a));
        back();
    }
    return out;
}

}  // namespace

std::vector<action_result> machine::try_actions(const std::vector<uint8_t>& snapshot,
                                                const std::vector<std::string>& lines, bool keep_snapshots) {
    machine_guard held(data_.get());
    return try_lines(*data_, snapshot, lines, keep_snapshots).results;
}

std::vector<valid_action> machine::valid_actions(const std::vector<uint8_t>& snapshot,
                                                 const std::vector<std::string>& candidates) {
    std::vector<uint8_t> from = snapshot.empty() ? this->snapshot() : snapshot;
    machine_guard held(data_.get());
    detail::machine_data& d = *data_;
    std::vector<std::string> made;
    if (candidates.empty()) {
        detail::put_snapshot(d, from.data(), from.size());
        made = detail::candidates_here(d);
    }
    const std::vector<std::string>& lines = candidates.empty() ? made : candidates;
    tried_lines tried = try_lines(d, from, lines, false);
    // A world that changes when nothing is done (a timer runs, something
    // wanders) is one of the worlds too: the no-op's, reached by letting
    // time pass.
    bool time_changes = tried.reference_key && *tried.reference_key != tried.before_key;
    // One line per world: the shortest that leads to it ("open box", not
    // "empty box to lamp", which opens it first), the first of equals.
    std::vector<valid_action> out;
    std::unordered_map<uint64_t, size_t> worlds;
    auto words = [](const std::string& line) { return std::count(line.begin(), line.end(), ' '); };
    for (size_t i = 0; i < tried.results.size(); i++) {
        action_result& a = tried.results[i];
        bool waits = time_changes && !a.faulted && a.step.state == waiting::line && a.world_key == *tried.reference_key;
        if (!a.world_changed && !waits) continue;
        auto [at, added] = worlds.emplace(a.world_key, out.size());
        if (added) {
            out.push_back({lines[i], a.world_key, std::move(a.step.text), waits});
        } else if (waits ? lines[i] == detail::facts_of(d).reference
                         : words(lines[i]) < words(out[at->second].line)) {
            // The no-op's world is the no-op's to stand for, where it is tried.
            out[at->second].line = lines[i];
            out[at->second].text = std::move(a.step.text);
        }
    }
    return out;
}

}  // namespace nurlo
