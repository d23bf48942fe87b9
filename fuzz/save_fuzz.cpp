// Save files: the first byte picks a story that saves and then restores,
// and whether -r names the file; the rest is the file its restores read,
// the first through -r where it is given, the others through the restore
// prompt.
//
// With NURLO_FUZZ_TALLY set, the harness says at its exit how many inputs
// had the file read at the restore prompt.
#include <cstdio>
#include <cstdlib>

#include "harness.h"

using namespace nurlo_fuzz;

namespace {

const char* const stories[] = {"tests/stories/persist/roundtrip.z3", "tests/stories/persist/roundtrip.z5",
                               "tests/stories/persist/roundtrip.z8", "demo/teatime.z5"};
constexpr size_t story_count = sizeof stories / sizeof stories[0];

// The save prompt gets a tester's answer (no file); later restore prompts
// name the fuzzed file by its whole path, since a bare name would be
// mapped to a file of its own in the sandbox.
std::vector<uint8_t> make_script() {
    std::string file = sandbox_path("game.sav") + "\n";
    std::string once = "*1\n" + file + "look\nrestore\n" + file + "undo\n" + file + "\n";
    std::string script;
    for (int k = 0; k < 4; k++) script += once;
    return std::vector<uint8_t>(script.begin(), script.end());
}

struct tally {
    unsigned inputs = 0;
    unsigned read_at_prompt = 0;
    ~tally() {
        if (std::getenv("NURLO_FUZZ_TALLY")) {
            std::fprintf(stderr, "fuzz_save: the restore prompt read the save file for %u of %u inputs\n",
                         read_at_prompt, inputs);
        }
    }
} counts;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> script = make_script();
    if (size < 1) return 0;
    put_chosen_story(stories, story_count, data[0]);
    put_file("game.sav", data + 1, size - 1);
    bool option_r = (data[0] / story_count) % 2 == 0;
    std::vector<std::string> args;
    if (option_r) args = {"-r", sandbox_path("game.sav")};
    args.push_back(sandbox_path("story"));
    run_bounded(args, script.data(), script.size(), 100000);
    // With -r, the first read is the one it asks for.
    counts.inputs++;
    if (reads_of("game.sav") > (option_r ? 1 : 0)) counts.read_at_prompt++;
    return 0;
}
