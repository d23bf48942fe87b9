// The debugger's expressions: each line of the input is given, at a stop
// inside Add of tests/stories/debug/expr.z5 (-k), to print, print/x,
// display, watch, break ... if, condition and x/, which read expressions
// and must never change the story. The story's dynamic memory and stack
// when the run quits at the prompt must be what they were at the stop.
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "vm/machine_state.h"

using namespace nurlo_fuzz;

namespace {

const char* const story[] = {"tests/stories/debug/expr.z5"};
const char* const readers[] = {"print ", "print/x ", "print/s ", "display ", "watch ", "break Add if ", "condition 1 ", "x/3b "};

// The story's state that nothing the debugger reads may change.
struct state {
    std::string memory;
    std::string stack;
    int stack_pointer = -1;
};

state state_of(machine_state& m) {
    state s;
    uint32_t dynamic = (static_cast<uint32_t>(m.story_memory[0x0E]) << 8) | m.story_memory[0x0F];
    s.memory.assign(reinterpret_cast<const char*>(m.story_memory), dynamic);
    s.stack.assign(reinterpret_cast<const char*>(m.value_stack), static_cast<size_t>(m.stack_pointer) * 2);
    s.stack_pointer = m.stack_pointer;
    return s;
}

void run(const std::string& input, state* after) {
    static const std::vector<uint8_t> debugging_file = read_whole_file(source_path("tests/stories/debug/expr.z5.dbg"));
    static const std::vector<uint8_t> source = read_whole_file(source_path("tests/stories/debug/expr.inf"));
    put_chosen_story(story, 1, 0);
    put_file("story.dbg", debugging_file);
    put_file("expr.inf", source);
    run_bounded({"-b", "-k", sandbox_path("story.dbg"), sandbox_path("story")}, reinterpret_cast<const uint8_t*>(input.data()),
                input.size(), 1000000, {}, [after](machine_state& m) { *after = state_of(m); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The state at the stop, once: "q" ends the run there.
    static const state at_stop = [] {
        state s;
        run("break Add\nc\nq\n", &s);
        return s;
    }();
    std::string input = "break Add\nc\n";
    const char* text = reinterpret_cast<const char*>(data);
    size_t lines = 0;
    for (size_t at = 0; at < size && lines < 32; lines++) {
        const void* newline = std::memchr(text + at, '\n', size - at);
        size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - text) : size;
        std::string line(text + at, end - at);
        at = end + 1;
        // A line of the console is at most 126 characters.
        if (line.size() > 100) line.resize(100);
        for (const char* reader : readers) input += reader + line + "\n";
    }
    input += "q\n";
    state after;
    run(input, &after);
    if (after.stack_pointer != at_stop.stack_pointer || after.stack != at_stop.stack || after.memory != at_stop.memory) {
        std::fprintf(stderr, "The debugger changed the story while reading expressions.\n");
        std::abort();
    }
    return 0;
}
