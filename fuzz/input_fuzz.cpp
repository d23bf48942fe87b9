// Input lines: the first byte picks a story that reads lines and keys; the
// rest is standard input, with the escape character '\' for meta-commands,
// and also the input log that meta-command F1 replays.
#include "harness.h"

using namespace nurlo_fuzz;

namespace {

const char* const stories[] = {"demo/teatime.z5", "tests/stories/input/input.z3", "tests/stories/input/input.z5",
                               "tests/stories/text/text.z8"};
constexpr size_t story_count = sizeof stories / sizeof stories[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    put_chosen_story(stories, story_count, data[0]);
    put_file("input.log", data + 1, size - 1);
    run_bounded({"-n", "-e", "\\", "-i", sandbox_path("input.log"), "-o", sandbox_path("command.log"), "-s",
                 sandbox_path("transcript"), sandbox_path("story")},
                data + 1, size - 1, 2000000);
    return 0;
}
