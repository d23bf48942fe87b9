#include "support/in_process_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include "random/random.h"
#include "startup/startup.h"
#include "vm/vm.h"
#include "support/test_machine.h"

namespace nurlo_test {

namespace {

std::jmp_buf run_end;
int end_status;

[[noreturn]] void come_back(int status) {
    end_status = status;
    std::longjmp(run_end, 1);
}

// Puts the opened file on descriptor fd; gives the descriptor fd had, or -1.
int redirect(int fd, int opened) {
    int saved = dup(fd);
    dup2(opened, fd);
    close(opened);
    return saved;
}

// Puts back what redirect saved (nothing was open on fd when saved is -1).
void give_back(int fd, int saved) {
    if (saved < 0) {
        close(fd);
        return;
    }
    dup2(saved, fd);
    close(saved);
}

}  // namespace

int run_in_process(const std::string& path, bool through_table, const in_process_files& files,
                   const std::function<void()>& body) {
    int input = open(files.input.c_str(), O_RDONLY);
    int output = open(files.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int error = open(files.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A run must not fall back on the test's own descriptors.
    if (input < 0 || output < 0 || error < 0) {
        for (int fd : {input, output, error}) {
            if (fd >= 0) close(fd);
        }
        throw std::runtime_error("cannot open the standard files of the run of " + path);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_in = redirect(0, input);
    int saved_out = redirect(1, output);
    int saved_err = redirect(2, error);
    // The stdin stream keeps what it read ahead, a byte given back and
    // its end-of-file flag from the last run; the machine's reset does not
    // reach them. Seeking drops them all: the run reads its file from the
    // first byte.
    std::fseek(stdin, 0, SEEK_SET);

    std::string program = "nurlo";
    std::string story = path;
    char* argv[] = {program.data(), story.data(), nullptr};
    int status = -1;
    end_process_hook = come_back;
    if (setjmp(run_end) == 0) {
        reset_machine_state(machine);
        prepare_story(machine, 2, argv);
        random_seed(machine, 1234);
        machine.breakpoints_enabled = through_table;
        body();
    } else {
        status = end_status;
    }
    end_process_hook = nullptr;

    std::fflush(stdout);
    std::fflush(stderr);
    std::fseek(stdin, 0, SEEK_SET);  // nothing read ahead outlives the run
    give_back(0, saved_in);
    give_back(1, saved_out);
    give_back(2, saved_err);
    std::clearerr(stdin);
    return status;
}

}  // namespace nurlo_test
