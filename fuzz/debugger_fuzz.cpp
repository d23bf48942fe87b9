// Debugger command lines: the first byte picks a story, which starts in
// the debugger (-b); the rest is standard input, read by the debugger and,
// after "c", by the story (with '!' as the escape character, so "!b"
// enters the debugger again). A first byte from 128 on runs a debugging
// story with its debugging file (-k) instead (from 192 on, the story of
// the expressions' tests), where the named commands come first and a word
// no command takes is refused.
#include "harness.h"

using namespace nurlo_fuzz;

namespace {

const char* const stories[] = {"tests/stories/debug/session.z5", "tests/stories/debug/session.z3",
                               "demo/teatime.z5"};
constexpr size_t story_count = sizeof stories / sizeof stories[0];
const char* const debugging_stories[] = {"tests/stories/debug/source.z5", "tests/stories/debug/expr.z5"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] < 128) {
        put_chosen_story(stories, story_count, data[0]);
        run_bounded({"-b", "-e", "!", sandbox_path("story")}, data + 1, size - 1, 1000000);
        return 0;
    }
    int chosen = data[0] >= 192;
    static const std::vector<uint8_t> debugging_files[] = {read_whole_file(source_path("tests/stories/debug/source.z5.dbg")),
                                                           read_whole_file(source_path("tests/stories/debug/expr.z5.dbg"))};
    static const std::vector<uint8_t> sources[] = {read_whole_file(source_path("tests/stories/debug/source.inf")),
                                                   read_whole_file(source_path("tests/stories/debug/expr.inf"))};
    put_chosen_story(debugging_stories, 2, static_cast<uint8_t>(chosen));
    put_file("story.dbg", debugging_files[chosen]);
    put_file(chosen ? "expr.inf" : "source.inf", sources[chosen]);
    run_bounded({"-b", "-e", "!", "-k", sandbox_path("story.dbg"), sandbox_path("story")}, data + 1, size - 1, 1000000);
    return 0;
}
