// nurlo_bench_machines [count [story [walkthrough]]]: makes `count` machines
// (1000 by default) of the demo story in one process, plays each 100 turns
// (a few commands of its own, then the walkthrough and a restart, three
// times over, then a look) on the one copy of the story's bytes, and
// keeps every machine until all have played;
// then prints the process's resident memory and the turns played. Each
// machine's output goes to a sink that keeps only its byte count, so the
// figure is the machines' own.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "random/random.h"
#include "startup/startup.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace {

// A stream that counts what is written to it and keeps nothing.
ssize_t count_bytes(void* count, const char*, size_t size) {
    *static_cast<size_t*>(count) += size;
    return static_cast<ssize_t>(size);
}

FILE* counting_sink(size_t* count) {
    cookie_io_functions_t functions{};
    functions.write = count_bytes;
    return fopencookie(count, "w", functions);
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::string story_path = argc > 2 ? argv[2] : std::string(NURLO_SOURCE_DIR) + "/demo/teatime.z5";
    std::string walkthrough_path = argc > 3 ? argv[3] : std::string(NURLO_SOURCE_DIR) + "/demo/walkthrough.txt";
    std::ifstream walkthrough_file(walkthrough_path);
    std::stringstream walkthrough;
    walkthrough << walkthrough_file.rdbuf();
    std::string input;
    int turns = 0;
    auto add = [&](const std::string& lines) {
        input += lines;
        for (char c : lines) turns += c == '\n';
    };
    for (int round = 0; round < 3; round++) {
        add("look\ninventory\nwait\nexamine mat\nnorth\nsouth\n");
        add(walkthrough.str());
        add("restart\n");
    }
    add("look\n");

    // The story is loaded once; every machine runs the same bytes.
    story* shared = nullptr;
    if (load_story(story_path.c_str(), &shared) != story_load::loaded) {
        std::fprintf(stderr, "cannot load %s\n", story_path.c_str());
        return 1;
    }
    long before = resident_kib();
    std::vector<machine_state*> machines;
    std::vector<size_t> written(static_cast<size_t>(count));
    int ended_well = 0;
    for (int i = 0; i < count; i++) {
        machine_state* m = make_machine();
        if (!m) {
            std::fprintf(stderr, "no memory for machine %d\n", i);
            return 1;
        }
        machines.push_back(m);
        attach_story(*m, *shared);
        m->in = fmemopen(input.data(), input.size(), "rb");
        m->out = counting_sink(&written[static_cast<size_t>(i)]);
        m->err = counting_sink(&written[static_cast<size_t>(i)]);
        std::vector<std::string> words = {"nurlo", "-g", "255,80", story_path};
        std::vector<char*> args;
        for (std::string& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        try {
            prepare_story(*m, static_cast<int>(words.size()), args.data());
            random_seed(*m, static_cast<uint16_t>(1000 + i));
            // The input ends after the last turn: "Unable to continue".
            ended_well += interpreter_loop(*m) == 1;
        } catch (const run_ended&) {
        }
    }
    long all = resident_kib();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    size_t total_written = 0;
    for (size_t w : written) total_written += w;
    std::printf("%d machines of %s, %d turns each (%d ran to the end of their input), %zu bytes written\n",
                count, story_path.c_str(), turns, ended_well, total_written);
    std::printf("resident: %ld KiB before, %ld KiB with every machine (%.0f KiB a machine), peak %ld KiB\n",
                before, all, count > 0 ? static_cast<double>(all - before) / count : 0.0, usage.ru_maxrss);
    for (machine_state* m : machines) {
        for (FILE* f : {m->in, m->out, m->err}) std::fclose(f);
        m->in = m->out = m->err = nullptr;
        destroy_machine(m);
    }
    free_story(shared);
    return ended_well == count ? 0 : 1;
}
