// nurlo_demo_agent [story [debug_file [expansions]]]: an agent that plays
// by valid_actions alone. It keeps every distinct world it reached (by
// world key) and expands next one of the highest score whose cell (the
// location and what the player holds) was expanded least, holding more
// first, then shallowest, until the story's maximum score or the bound. Prints the path
// found and the time taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "nurlo/nurlo.h"

namespace {

struct node {
    std::vector<uint8_t> state;
    int score = 0;
    std::vector<std::string> path;
    std::vector<int> cell;  // score, location, what the player holds
    bool expanded = false;
};

std::vector<int> cell_of(const nurlo::machine& m) {
    std::vector<int> cell = {m.score().value_or(0), m.location().number};
    for (int n : m.inventory().numbers) cell.push_back(n);
    return cell;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5";
    nurlo::options o;
    if (argc > 2 && *argv[2]) o.debug_file = argv[2];
    size_t bound = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 3000;
    nurlo::machine m(nurlo::story::from_file(path), o);
    m.start();
    auto t0 = std::chrono::steady_clock::now();
    int target = m.max_score().value_or(0);
    std::vector<node> nodes(1);
    nodes[0].state = m.snapshot();
    nodes[0].score = m.score().value_or(0);
    nodes[0].cell = cell_of(m);
    std::map<std::vector<int>, int> expanded_cells;
    std::unordered_set<uint64_t> seen = {m.world_key()};
    size_t expansions = 0, candidates = 0;
    const node* best = &nodes[0];
    while (best->score < target && expansions < bound) {
        // The unexpanded world of highest score, of the cell expanded
        // least, shallowest first.
        size_t pick = nodes.size();
        int pick_count = 0;
        for (size_t i = 0; i < nodes.size(); i++) {
            if (nodes[i].expanded) continue;
            int count = expanded_cells[nodes[i].cell];
            if (pick == nodes.size() || nodes[i].score > nodes[pick].score ||
                (nodes[i].score == nodes[pick].score &&
                 (count < pick_count ||
                  (count == pick_count && (nodes[i].cell.size() > nodes[pick].cell.size() ||
                                           (nodes[i].cell.size() == nodes[pick].cell.size() &&
                                            nodes[i].path.size() < nodes[pick].path.size())))))) {
                pick = i;
                pick_count = count;
            }
        }
        if (pick == nodes.size()) break;
        nodes[pick].expanded = true;
        expanded_cells[nodes[pick].cell]++;
        expansions++;
        std::vector<uint8_t> from = nodes[pick].state;
        m.restore(from);
        candidates += m.candidate_actions().size();
        std::vector<std::string> lines;
        for (const nurlo::valid_action& v : m.valid_actions(from)) {
            if (seen.insert(v.world_key).second) lines.push_back(v.line);
        }
        if (lines.empty()) continue;
        std::vector<nurlo::action_result> tried = m.try_actions(from, lines, true);
        for (size_t i = 0; i < tried.size(); i++) {
            if (tried[i].snapshot.empty()) continue;
            m.restore(tried[i].snapshot);
            if (m.game_state(tried[i].step.text).status == nurlo::game_status::died) continue;
            node child;
            child.state = std::move(tried[i].snapshot);
            child.score = m.score().value_or(0);
            child.cell = cell_of(m);
            child.path = nodes[pick].path;
            child.path.push_back(lines[i]);
            nodes.push_back(std::move(child));
        }
        best = &nodes[0];
        for (const node& n : nodes) {
            if (n.score > best->score || (n.score == best->score && n.path.size() < best->path.size())) best = &n;
        }
        if (expansions % 50 == 0) {
            std::printf("%zu expansions, %zu worlds, best score %d, %.1f s\n", expansions, nodes.size(), best->score,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            std::fflush(stdout);
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("score %d of %d after %zu expansions (%zu worlds, %zu candidates tried) in %.1f s\npath (%zu):",
                best->score, target, expansions, nodes.size(), candidates, s, best->path.size());
    for (const std::string& line : best->path) std::printf(" %s;", line.c_str());
    std::printf("\n");
    return best->score >= target ? 0 : 1;
}
