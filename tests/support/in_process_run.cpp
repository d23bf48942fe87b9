#include "support/in_process_run.h"

#include <cstdio>
#include <stdexcept>

#include "random/random.h"
#include "startup/startup.h"
#include "vm/vm.h"
#include "support/test_machine.h"

namespace nurlo_test {

int run_in_process(const std::string& path, bool through_table, const in_process_files& files,
                   const std::function<void()>& body) {
    FILE* input = std::fopen(files.input.c_str(), "rb");
    FILE* output = std::fopen(files.output.c_str(), "wb");
    FILE* error = std::fopen(files.error.c_str(), "wb");
    // A run must not fall back on the test's own streams.
    if (!input || !output || !error) {
        for (FILE* file : {input, output, error}) {
            if (file) std::fclose(file);
        }
        throw std::runtime_error("cannot open the standard files of the run of " + path);
    }
    std::string program = "nurlo";
    std::string story = path;
    char* argv[] = {program.data(), story.data(), nullptr};
    int status = -1;
    reset_machine_state(machine);
    machine.in = input;
    machine.out = output;
    machine.err = error;
    try {
        prepare_story(machine, 2, argv);
        random_seed(machine, 1234);
        machine.breakpoints_enabled = through_table;
        body();
    } catch (const run_ended& end) {
        status = end.status;
    }
    for (FILE* file : {input, output, error}) std::fclose(file);
    machine.in = stdin;
    machine.out = stdout;
    machine.err = stderr;
    if (machine.story_file) std::fclose(machine.story_file);
    machine.story_file = nullptr;
    return status;
}

}  // namespace nurlo_test
