// A search over the worlds valid_actions gives, for any story: the
// program bench/agent.cpp runs it on the demo, tests/api/agent_test.cpp on
// the little world. Nothing in it knows a story.
//
// The highest score's worlds first. Within a score a world is kept only
// when some part of it is new to that score (width-one novelty): the room
// with the things held, an object's holder, an attribute byte, a
// property, a global's value. Of those kept, the search expands first the
// world whose answer had words no answer had before ("the kettle begins
// to whistle"), then the worlds that descend from the latest such answer,
// then the cell (room and things held) expanded least. The story's no-op
// is a move wherever valid_actions offers it, that is where time alone
// changes the world (a timer runs): waiting on a process keeps the rank of
// the answer that started it, so a kettle put on a lit stove is waited on
// until it boils. The path found is then cut down: each command whose
// removal still reaches the same score (or win) by plain steps is left out.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "nurlo/nurlo.h"

namespace agent {

struct step {
    std::string line;
    int score = 0;  // after the line
    bool no_op = false;
};

struct outcome {
    std::vector<step> path;
    int score = 0, target = 0;
    bool won = false;  // the story says the game is won
    size_t expansions = 0, worlds = 0, candidates = 0;
    double seconds = 0;
};

struct settings {
    size_t threads = 4;        // machines trying slices of the candidates at once
    size_t expansions = 2000;  // the bound
    // Called after each expansion (progress reports); may be empty.
    std::function<void(const outcome&)> progress;
};

namespace detail {

struct node {
    std::vector<uint8_t> state;
    int score = 0;
    size_t parent = SIZE_MAX;
    step by;
    size_t depth = 0;
    uint64_t cell = 0;  // the room and the things held
    size_t held = 0;
    size_t fresh = 0;  // words of the line's answer that no answer had before
    size_t lineage = 0;  // the latest ancestor (itself included) with fresh words
    bool expanded = false;
    bool won = false;
};

// The parts of the world a novelty is judged by, each as one number: the
// room with what the player holds (the cell, first), each object's holder,
// attribute bytes and properties, each global's value.
inline std::vector<uint64_t> parts_of(const nurlo::machine& m) {
    std::vector<uint64_t> parts;
    std::vector<int> held = m.inventory().numbers;
    std::sort(held.begin(), held.end());
    uint64_t cell = static_cast<uint64_t>(m.location().number);
    for (int n : held) cell = cell * 0x100000001B3ull ^ static_cast<uint64_t>(n);
    parts.push_back(cell & 0x0FFFFFFFFFFFFFFFull);
    for (const nurlo::object_entry& e : m.objects()) {
        uint64_t object = static_cast<uint64_t>(e.number) << 20;
        parts.push_back(1ull << 60 | object | static_cast<uint64_t>(e.parent));
        for (int b = 0; b < 6; b++) parts.push_back(2ull << 60 | object | b << 8 | e.attributes[b]);
        for (const nurlo::object_info::property& p : m.object(e.number).properties) {
            uint64_t h = 0xCBF29CE484222325ull;
            for (uint8_t byte : p.bytes) h = (h ^ byte) * 0x100000001B3ull;
            parts.push_back(3ull << 60 | object | static_cast<uint64_t>(p.number) << 12 | (h & 0xFFF));
        }
    }
    for (int g = 0; g < 240; g++) {
        parts.push_back(4ull << 60 | static_cast<uint64_t>(g) << 20 | static_cast<uint16_t>(m.global_value(g)));
    }
    return parts;
}

// The words of the text that the set has not seen, added to it.
inline size_t fresh_words(const std::string& text, std::unordered_set<std::string>& seen) {
    size_t fresh = 0;
    std::string word;
    for (size_t i = 0; i <= text.size(); i++) {
        char c = i < text.size() ? text[i] : ' ';
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            fresh += seen.insert(word).second;
            word.clear();
        }
    }
    return fresh;
}

// valid_actions with the candidates cut in slices, one machine a slice:
// the same lines as one call (the shortest line of a world, the first of
// equals), merged in slice order, but that the no-op's world may be named
// by another line that waits.
inline std::vector<nurlo::valid_action> valid_actions(std::vector<nurlo::machine>& workers,
                                                      const std::vector<uint8_t>& from,
                                                      const std::vector<std::string>& candidates) {
    size_t n = workers.size();
    std::vector<std::vector<nurlo::valid_action>> found(n);
    std::vector<std::thread> running;
    for (size_t w = 0; w < n; w++) {
        running.emplace_back([&, w] {
            std::vector<std::string> slice;
            for (size_t i = w * candidates.size() / n; i < (w + 1) * candidates.size() / n; i++) {
                slice.push_back(candidates[i]);
            }
            if (!slice.empty()) found[w] = workers[w].valid_actions(from, slice);
        });
    }
    for (std::thread& t : running) t.join();
    std::vector<nurlo::valid_action> out;
    std::map<uint64_t, size_t> worlds;
    auto words = [](const std::string& line) { return std::count(line.begin(), line.end(), ' '); };
    for (auto& slice : found) {
        for (nurlo::valid_action& v : slice) {
            auto [at, added] = worlds.emplace(v.world_key, out.size());
            if (added) out.push_back(std::move(v));
            else if (words(v.line) < words(out[at->second].line)) out[at->second] = std::move(v);
        }
    }
    return out;
}

// try_actions with snapshots, in slices as above.
inline std::vector<nurlo::action_result> try_actions(std::vector<nurlo::machine>& workers,
                                                     const std::vector<uint8_t>& from,
                                                     const std::vector<std::string>& lines) {
    size_t n = workers.size();
    std::vector<std::vector<nurlo::action_result>> found(n);
    std::vector<std::thread> running;
    for (size_t w = 0; w < n; w++) {
        running.emplace_back([&, w] {
            std::vector<std::string> slice(lines.begin() + static_cast<long>(w * lines.size() / n),
                                           lines.begin() + static_cast<long>((w + 1) * lines.size() / n));
            if (!slice.empty()) found[w] = workers[w].try_actions(from, slice, true);
        });
    }
    for (std::thread& t : running) t.join();
    std::vector<nurlo::action_result> out;
    for (auto& slice : found) {
        for (auto& a : slice) out.push_back(std::move(a));
    }
    return out;
}

// The path by plain steps from the state, with the score after each line,
// and how the game stands after the last; nothing when a line is refused,
// the player dies or the story ends before the last line.
struct replay {
    std::vector<step> path;
    nurlo::game_status game = nurlo::game_status::playing;
};
inline std::optional<replay> replayed(nurlo::machine& m, const std::vector<uint8_t>& from,
                                      const std::vector<step>& path) {
    m.restore(from);
    replay out;
    for (size_t i = 0; i < path.size(); i++) {
        if (m.state() != nurlo::waiting::line || out.game != nurlo::game_status::playing) return std::nullopt;
        out.game = m.step(path[i].line).game;
        if (out.game == nurlo::game_status::died) return std::nullopt;
        out.path.push_back({path[i].line, m.score().value_or(0), path[i].no_op});
    }
    return out;
}

// The path without the lines it does not need: the same last score (and
// the win, when won) by plain steps.
inline std::vector<step> shortened(nurlo::machine& m, const std::vector<uint8_t>& from, std::vector<step> path,
                                   bool won) {
    if (path.empty()) return path;
    int score = path.back().score;
    // Runs of three, two, then one line (a way there and back goes as a
    // pair), from the end.
    for (size_t run = 3; run >= 1; run--) {
        for (size_t i = path.size(); i-- > 0;) {
            if (i + run > path.size()) continue;
            std::vector<step> without = path;
            without.erase(without.begin() + static_cast<long>(i), without.begin() + static_cast<long>(i + run));
            std::optional<replay> r = replayed(m, from, without);
            if (r && !r->path.empty() && r->path.back().score >= score &&
                (!won || r->game == nurlo::game_status::won)) {
                path = std::move(r->path);
            }
        }
    }
    return path;
}

}  // namespace detail

// Searches from the machine's state (a started machine, waiting for a
// line) to the story's maximum score or a win, or the bound.
inline outcome search(nurlo::machine& m, const settings& s = {}) {
    auto t0 = std::chrono::steady_clock::now();
    outcome out;
    out.target = m.max_score().value_or(0);
    std::vector<nurlo::machine> workers;
    for (size_t w = 0; w < std::max<size_t>(1, s.threads); w++) workers.push_back(m.copy());
    std::vector<detail::node> nodes(1);
    nodes[0].state = m.snapshot();
    nodes[0].score = m.score().value_or(0);
    nodes[0].cell = detail::parts_of(m)[0];
    std::map<int, std::unordered_set<uint64_t>> seen_parts;  // by score
    for (uint64_t p : detail::parts_of(m)) seen_parts[nodes[0].score].insert(p);
    std::unordered_set<uint64_t> seen_worlds = {m.world_key()};
    std::unordered_set<std::string> words;  // of every answer seen
    // The worlds kept, by score.
    std::map<int, std::vector<size_t>, std::greater<int>> frontier;
    std::map<uint64_t, size_t> cells;  // expansions by cell
    frontier[nodes[0].score].push_back(0);
    size_t best = 0, goal = SIZE_MAX;
    while (goal == SIZE_MAX && out.expansions < s.expansions) {
        // Of the highest score's worlds not yet expanded: the one reached
        // by the answer with most fresh words, then the one that descends
        // from the latest such answer (its neighbourhood first), then the
        // one whose cell (room and things held) was expanded least,
        // holding more, then the shallowest.
        size_t pick = SIZE_MAX;
        for (auto& [score, queue] : frontier) {
            for (size_t at : queue) {
                const detail::node& n = nodes[at];
                if (n.expanded) continue;
                if (pick == SIZE_MAX) {
                    pick = at;
                    continue;
                }
                const detail::node& p = nodes[pick];
                size_t nc = cells[n.cell], pc = cells[p.cell];
                bool better = n.fresh != p.fresh       ? n.fresh > p.fresh
                              : n.lineage != p.lineage ? n.lineage > p.lineage
                              : nc != pc               ? nc < pc
                              : n.held != p.held       ? n.held > p.held
                                                       : n.depth < p.depth;
                if (better) pick = at;
            }
            if (pick != SIZE_MAX) break;
        }
        if (pick == SIZE_MAX) break;
        nodes[pick].expanded = true;
        cells[nodes[pick].cell]++;
        out.expansions++;
        std::vector<uint8_t> from = nodes[pick].state;
        m.restore(from);
        std::vector<std::string> candidates = m.candidate_actions();
        out.candidates += candidates.size();
        std::vector<nurlo::valid_action> valid = detail::valid_actions(workers, from, candidates);
        std::vector<std::string> lines;
        std::vector<bool> waits;
        for (const nurlo::valid_action& v : valid) {
            if (seen_worlds.insert(v.world_key).second) {
                lines.push_back(v.line);
                waits.push_back(v.no_op);
            }
        }
        std::vector<nurlo::action_result> tried = detail::try_actions(workers, from, lines);
        for (size_t i = 0; i < tried.size() && goal == SIZE_MAX; i++) {
            if (tried[i].snapshot.empty()) continue;
            m.restore(tried[i].snapshot);
            nurlo::game_status status = m.game_state(tried[i].step.text).status;
            if (status == nurlo::game_status::died) continue;
            detail::node child;
            child.score = m.score().value_or(0);
            child.parent = pick;
            child.by = {lines[i], child.score, waits[i]};
            child.depth = nodes[pick].depth + 1;
            std::unordered_set<uint64_t>& known = seen_parts[child.score];
            size_t novel = 0;
            std::vector<uint64_t> parts = detail::parts_of(m);
            for (uint64_t p : parts) novel += known.insert(p).second;
            child.cell = parts[0];
            child.held = m.inventory().numbers.size();
            child.fresh = detail::fresh_words(tried[i].step.text, words);
            // Waiting on a process keeps the rank of what started it.
            if (waits[i]) child.fresh = std::max(child.fresh, nodes[pick].fresh);
            child.lineage = child.fresh ? nodes.size() : nodes[pick].lineage;
            child.won = status == nurlo::game_status::won;
            bool done = child.won || (out.target && child.score >= out.target);
            if (!novel && !done) continue;
            child.state = std::move(tried[i].snapshot);
            nodes.push_back(std::move(child));
            size_t at = nodes.size() - 1;
            if (done) goal = at;
            frontier[nodes[at].score].push_back(at);
            if (nodes[at].score > nodes[best].score) best = at;
        }
        out.worlds = nodes.size();
        out.score = nodes[goal == SIZE_MAX ? best : goal].score;
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s.progress) s.progress(out);
    }
    size_t end = goal == SIZE_MAX ? best : goal;
    out.won = nodes[end].won;
    for (size_t at = end; nodes[at].parent != SIZE_MAX; at = nodes[at].parent) out.path.push_back(nodes[at].by);
    std::reverse(out.path.begin(), out.path.end());
    out.score = nodes[end].score;
    out.path = detail::shortened(m, nodes[0].state, out.path, out.won);
    m.restore(nodes[0].state);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return out;
}

}  // namespace agent
