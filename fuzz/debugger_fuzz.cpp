// Debugger command lines: the first byte picks a story, which starts in
// the debugger (-b); the rest is standard input, read by the debugger and,
// after "c", by the story (with '!' as the escape character, so "!b"
// enters the debugger again).
#include "harness.h"

using namespace nurlo_fuzz;

namespace {

const char* const stories[] = {"tests/stories/debug/session.z5", "tests/stories/debug/session.z3",
                               "demo/teatime.z5"};
constexpr size_t story_count = sizeof stories / sizeof stories[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    put_chosen_story(stories, story_count, data[0]);
    run_bounded({"-b", "-e", "!", sandbox_path("story")}, data + 1, size - 1, 1000000);
    return 0;
}
