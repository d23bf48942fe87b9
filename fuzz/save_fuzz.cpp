// Save files: the first byte picks a story that saves and then restores;
// the rest is the file its restore reads, once through -r and then again
// through the restore prompt.
#include "harness.h"

using namespace nurlo_fuzz;

namespace {

const char* const stories[] = {"tests/stories/persist/roundtrip.z3", "tests/stories/persist/roundtrip.z5",
                               "tests/stories/persist/roundtrip.z8", "demo/teatime.z5"};
constexpr size_t story_count = sizeof stories / sizeof stories[0];

// The save prompt gets a tester's answer (no file); later restore prompts
// name the fuzzed file.
const char script[] =
    "*1\n"
    "game.sav\n"
    "look\n"
    "restore\n"
    "game.sav\n"
    "undo\n"
    "game.sav\n"
    "\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    put_chosen_story(stories, story_count, data[0]);
    put_file("game.sav", data + 1, size - 1);
    std::vector<uint8_t> input;
    for (int k = 0; k < 4; k++) input.insert(input.end(), script, script + sizeof script - 1);
    run_bounded({"-r", sandbox_path("game.sav"), sandbox_path("story")}, input.data(), input.size(), 30000);
    return 0;
}
