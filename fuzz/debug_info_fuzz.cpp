// Inform debugging files: the input is the file that -k names for the
// debugging story, whose source lies beside it; a debugger session then
// uses what was read (breakpoints by name and line, the backtrace, print,
// list and the steps).
#include "harness.h"

using namespace nurlo_fuzz;

namespace {

const char script[] =
    "break Add\n"
    "break source:30\n"
    "break 36\n"
    "c\n"
    "bt\n"
    "print a\n"
    "print total\n"
    "print Box\n"
    "print Box.weight\n"
    "print scores\n"
    "print 354\n"
    "list\n"
    "list Twice\n"
    "list Main__\n"
    "list source:1000\n"
    "step\n"
    "next\n"
    "finish\n"
    "bt\n"
    "up\n"
    "p noun\n"
    "bab\n"
    "c\n"
    "x\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> story = read_whole_file(source_path("tests/stories/debug/source.z5"));
    static const std::vector<uint8_t> source = read_whole_file(source_path("tests/stories/debug/source.inf"));
    clear_sandbox();
    put_file("story", story);
    put_file("source.inf", source);
    put_file("story.dbg", data, size);
    run_bounded({"-b", "-k", sandbox_path("story.dbg"), sandbox_path("story")},
                reinterpret_cast<const uint8_t*>(script), sizeof script - 1, 20000);
    return 0;
}
