// nurlo_demo_agent [story [debug_file [threads [expansions]]]]: an agent
// that plays by valid_actions alone (bench/agent_search.h), the demo by
// default. Prints the commands it found with the score after each, and the
// time taken; exits 0 when it won or reached the maximum score.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent_search.h"

int main(int argc, char** argv) {
    std::string path = argc > 1 && *argv[1] ? argv[1] : std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5";
    nurlo::options o;
    if (argc > 2 && *argv[2]) o.debug_file = argv[2];
    agent::settings s;
    if (argc > 3) s.threads = std::strtoul(argv[3], nullptr, 10);
    if (argc > 4) s.expansions = std::strtoul(argv[4], nullptr, 10);
    s.progress = [](const agent::outcome& o) {
        if (o.expansions % 25 == 0) {
            std::printf("%zu expansions, %zu worlds kept, best score %d, %.1f s\n", o.expansions, o.worlds, o.score,
                        o.seconds);
            std::fflush(stdout);
        }
    };
    nurlo::machine m(nurlo::story::from_file(path), o);
    m.start();
    agent::outcome found = agent::search(m, s);
    int step = 0;
    for (const agent::step& st : found.path) {
        std::printf("%3d  %-32s score %d%s\n", ++step, st.line.c_str(), st.score, st.no_op ? "  (time passes)" : "");
    }
    std::printf("%s: score %d of %d in %zu commands; %zu expansions, %zu worlds kept, %zu candidates, %zu threads, "
                "%.1f s\n",
                found.won ? "won" : "not won", found.score, found.target, found.path.size(), found.expansions,
                found.worlds, found.candidates, s.threads, found.seconds);
    return found.won || (found.target && found.score >= found.target) ? 0 : 1;
}
