// nurlo_bounded LIMIT [options] story: runs nurlo as usual but stops with
// exit status 3 after LIMIT instructions, or once the story has written
// more than 4 MB of text, so that tests can run damaged stories that never
// end or print without end. Every other end of the run is nurlo's own.
//
// The link wraps the C library's writers (see tests/CMakeLists.txt):
// standard output is counted, and its flushes are left to the library,
// since a flush after every word of megabytes of text is only system calls.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

extern "C" int __real_fflush(FILE* stream);

namespace {

constexpr int bound_status = 3;
constexpr size_t output_limit = 4u << 20;
size_t output_count = 0;

void count_output(FILE* stream, size_t bytes) {
    if (stream != stdout) return;
    output_count += bytes;
    if (output_count > output_limit) {
        __real_fflush(stdout);
        std::_Exit(bound_status);
    }
}

}  // namespace

extern "C" {
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int __real_fputc(int c, FILE* stream);
int __real_fputs(const char* text, FILE* stream);

int __wrap_fflush(FILE* stream) { return stream == stdout ? 0 : __real_fflush(stream); }

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    count_output(stream, size * count);
    return __real_fwrite(data, size, count, stream);
}

int __wrap_fputc(int c, FILE* stream) {
    count_output(stream, 1);
    return __real_fputc(c, stream);
}

int __wrap_fputs(const char* text, FILE* stream) {
    count_output(stream, 1);
    return __real_fputs(text, stream);
}
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: nurlo_bounded LIMIT [options] story\n", stderr);
        return 2;
    }
    unsigned long long limit = std::strtoull(argv[1], nullptr, 0);
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (int i = 2; i < argc; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    try {
        prepare_story(machine, static_cast<int>(args.size()) - 1, args.data());
        for (unsigned long long i = 0; i < limit; i++) {
            if (execute_instruction(machine) == run_stop::finished) return machine.exit_status;
        }
    } catch (const run_ended& end) {
        return end.status;
    }
    __real_fflush(stdout);
    return bound_status;
}
