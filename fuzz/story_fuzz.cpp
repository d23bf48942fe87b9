// Story images: any bytes as the story file, run for a bounded number of
// instructions on a fixed script of commands that reach save, restore,
// undo and the paging prompt.
#include "harness.h"

using namespace nurlo_fuzz;

namespace {

const char script[] =
    "look\n"
    "inventory\n"
    "save\n"
    "game.sav\n"
    "north\n"
    "restore\n"
    "game.sav\n"
    "undo\n"
    "take all\n"
    "\n"
    "*1\n"
    "y\n"
    "quit\n"
    "y\n";

// The story's last byte picks one more set of options, so that the trace,
// paging, wrapping, Tandy and undo paths see damaged stories too.
const std::vector<std::string> extra_options[8] = {
    {}, {"-d"}, {"-u", "-t"}, {"-g", "10,40"}, {"-q", "-v"}, {"-g", "0,0"}, {"-d", "-q", "-g", "3,20"},
    {"-g", "255,65535"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clear_sandbox();
    put_file("story", data, size);
    std::vector<uint8_t> input;
    for (int k = 0; k < 4; k++) input.insert(input.end(), script, script + sizeof script - 1);
    std::vector<std::string> args = {"-n", "-a", sandbox_path("aux"), "-s", sandbox_path("transcript"), "-o",
                                     sandbox_path("log")};
    if (size > 0) {
        const std::vector<std::string>& extra = extra_options[data[size - 1] % 8];
        args.insert(args.end(), extra.begin(), extra.end());
    }
    args.push_back(sandbox_path("story"));
    run_bounded(args, input.data(), input.size(), 30000);
    return 0;
}
