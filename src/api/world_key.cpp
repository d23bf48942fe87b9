// The world key: a hash of what an agent calls the world (the object tree,
// attributes, properties and globals) without what no-op commands change,
// and the calls that try candidate lines by the worlds they lead to.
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
#include <cstring>
#include <unordered_set>

#include "api/api.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace nurlo::detail {

uint64_t world_key_of(machine_state& m, const story_facts& f) {
    uint64_t h = 0x243F6A8885A308D3ull;
    for (const auto& [start, end] : f.key_spans) h = hash_bytes(m.story_memory + start, end - start, h);
    return h;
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

// Steps the line from the state the machine is at; a fault or a refused
// line comes back as faulted.
action_result step_line(machine& mc, const std::string& line) {
    action_result a;
    try {
        a.step = mc.step(line);
    } catch (const story_fault& fault) {
        a.step = fault.partial();
        a.faulted = true;
    } catch (const error&) {
        a.faulted = true;
    }
    return a;
}

}  // namespace

std::vector<action_result> machine::try_actions(const std::vector<uint8_t>& snapshot,
                                                const std::vector<std::string>& lines, bool keep_snapshots) {
    restore(snapshot);
    const detail::story_facts* f = nullptr;
    std::vector<uint8_t> memory;
    {
        machine_guard held(data_.get());
        f = &detail::facts_of(*data_);
        memory = detail::snapshot_memory(*data_, snapshot.data(), snapshot.size());
    }
    uint64_t before_key = world_key();
    std::optional<int> score_before = score();
    // The reference no-op's world from the same snapshot: what the turn
    // itself changes.
    std::optional<uint64_t> reference_key, twice_key;
    if (!f->reference.empty()) {
        action_result r = step_line(*this, f->reference);
        if (!r.faulted && r.step.state == waiting::line) {
            reference_key = world_key();
            r = step_line(*this, f->reference);
            if (!r.faulted && r.step.state == waiting::line) twice_key = world_key();
        }
    }
    std::vector<action_result> results;
    results.reserve(lines.size());
    for (const std::string& line : lines) {
        restore(snapshot);
        action_result a = step_line(*this, line);
        {
            machine_guard held(data_.get());
            machine_state& m = *data_->m;
            if (!a.faulted && !data_->dead) {
                std::optional<int> score_after = detail::status_value(*data_, 1);
                if (score_before && score_after) a.score_change = *score_after - *score_before;
            }
            a.memory_changed = std::memcmp(memory.data(), m.story_memory, memory.size()) != 0;
            a.world_key = detail::world_key_of(m, *f);
            a.world_changed = !a.faulted && a.world_key != before_key && a.world_key != reference_key;
        }
        if (keep_snapshots && !a.faulted) a.snapshot = this->snapshot();
        // Scratch the learning missed is overwritten by the next command; a
        // change of the world stays. So the line is followed by the no-op
        // and compared with one or two no-ops from the snapshot.
        if (a.world_changed && reference_key && a.step.state == waiting::line && !data_->dead) {
            action_result settle = step_line(*this, f->reference);
            if (!settle.faulted && settle.step.state == waiting::line) {
                uint64_t settled = world_key();
                if (settled == *reference_key || settled == twice_key) a.world_changed = false;
            }
        }
        results.push_back(std::move(a));
    }
    restore(snapshot);
    return results;
}

std::vector<valid_action> machine::valid_actions(const std::vector<uint8_t>& snapshot,
                                                 const std::vector<std::string>& candidates) {
    std::vector<uint8_t> from = snapshot.empty() ? this->snapshot() : snapshot;
    std::vector<std::string> made;
    if (candidates.empty()) made = candidate_actions();
    const std::vector<std::string>& lines = candidates.empty() ? made : candidates;
    std::vector<action_result> tried = try_actions(from, lines, false);
    std::vector<valid_action> out;
    std::unordered_set<uint64_t> worlds;
    for (size_t i = 0; i < tried.size(); i++) {
        if (!tried[i].world_changed || !worlds.insert(tried[i].world_key).second) continue;
        out.push_back({lines[i], tried[i].world_key, std::move(tried[i].step.text)});
    }
    return out;
}

}  // namespace nurlo
