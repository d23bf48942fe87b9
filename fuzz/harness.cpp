#include "harness.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "vm/vm.h"

using namespace nurlo::core;

// The interpreter's library is built with its calls of fopen, fclose,
// fflush, rename, remove and exit renamed to these (objcopy), so they come
// here while the fuzzer's own calls (its crash reports) do not. Its calls
// of output_char from other files come through the linker's --wrap.
extern "C" {
FILE* nurlo_fuzz_fopen(const char* path, const char* mode);
int nurlo_fuzz_fclose(FILE* file);
int nurlo_fuzz_fflush(FILE* file);
int nurlo_fuzz_rename(const char* from, const char* to);
int nurlo_fuzz_remove(const char* path);
[[noreturn]] void nurlo_fuzz_exit(int status);
void __wrap__ZN5nurlo4core11output_charERNS0_13machine_stateEh(machine_state& m, uint8_t code);
}
void __real__ZN5nurlo4core11output_charERNS0_13machine_stateEh(machine_state& m, uint8_t code) asm("__real__ZN5nurlo4core11output_charERNS0_13machine_stateEh");

namespace nurlo_fuzz {
namespace {

bool in_run = false;
// A story may print billions of characters; past this many in a run the
// run ends as at the instruction bound.
constexpr uint64_t output_budget = 1000000;
uint64_t output_count = 0;
std::set<FILE*> open_files;  // opened by the run and not yet closed
std::map<std::string, int> reads;  // opens for reading in the run, by path
FILE* input_stream = nullptr;
std::vector<uint8_t> input_copy;

uint64_t hash_bytes(const uint8_t* bytes, size_t size) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Inside the sandbox and without "..": the path itself; otherwise a file
// in the sandbox named by the path's hash.
std::string confine(const char* path) {
    const std::string& root = sandbox();
    std::string p = path ? path : "";
    if (p.compare(0, root.size() + 1, root + "/") == 0 && p.find("..") == std::string::npos) return p;
    char name[40];
    std::snprintf(name, sizeof name, "/mapped_%016llx",
                  static_cast<unsigned long long>(hash_bytes(reinterpret_cast<const uint8_t*>(p.data()), p.size())));
    return root + name;
}

}  // namespace

const std::string& sandbox() {
    static std::string root;
    if (root.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/nurlo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        root = pattern;
        // The story's text is not wanted; the fuzzer's reports go to stderr.
        if (!std::freopen("/dev/null", "w", stdout)) std::exit(2);
        static char stdout_buffer[1 << 20];
        std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    }
    return root;
}

std::string sandbox_path(const std::string& name) { return sandbox() + "/" + name; }

int reads_of(const std::string& name) {
    auto found = reads.find(sandbox_path(name));
    return found == reads.end() ? 0 : found->second;
}

void put_file(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(sandbox_path(name).c_str(), "wb");
    if (!f) {
        std::perror("put_file");
        std::exit(2);
    }
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void put_file(const std::string& name, const std::vector<uint8_t>& bytes) { put_file(name, bytes.data(), bytes.size()); }

void clear_sandbox() {
    DIR* dir = opendir(sandbox().c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) std::remove(sandbox_path(name).c_str());
}

std::string source_path(const std::string& relative) { return std::string(NURLO_SOURCE_DIR) + "/" + relative; }

std::vector<uint8_t> read_whole_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + got);
    std::fclose(f);
    return bytes;
}

namespace {

// The sandbox's files and their bytes.
std::map<std::string, std::vector<uint8_t>> sandbox_files() {
    std::map<std::string, std::vector<uint8_t>> files;
    DIR* dir = opendir(sandbox().c_str());
    if (!dir) return files;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") files[name] = read_whole_file(sandbox_path(name));
    }
    closedir(dir);
    return files;
}

// With NURLO_FUZZ_TWICE set, every input runs twice on fresh machines
// from the same files, and the two runs must agree: nothing of a run may
// stay behind for the next.
const bool run_twice = std::getenv("NURLO_FUZZ_TWICE") != nullptr;

// What one run leaves that a second run on a fresh machine must repeat.
struct run_trace {
    run_end end;
    uint64_t output_count;
    uint64_t memory_hash;
    bool operator==(const run_trace&) const = default;
};

run_trace run_once(char** argv, int argc, const uint8_t* input, size_t input_size, uint64_t limit,
                   const std::function<void(machine_state&)>& after_start,
                   const std::function<void(machine_state&)>& after_end) {
    // The machine's input reads the given bytes from a copy that lives as
    // long as the stream.
    if (input_stream) std::fclose(input_stream);
    input_copy.assign(input, input + input_size);
    if (input_copy.empty()) input_copy.push_back(0);
    input_stream = fmemopen(input_copy.data(), input_size, "rb");
    if (!input_stream) std::exit(2);

    run_trace trace{run_end::bound, 0, 0};
    output_count = 0;
    reads.clear();
    in_run = true;
    machine_state* m = make_machine();
    if (!m) std::exit(2);
    m->in = input_stream;
    try {
        prepare_story(*m, argc, argv);
        if (after_start) after_start(*m);
        run_steps(*m, limit);
    } catch (const run_ended& end) {
        // Start-up ended the run (or the harness did, inside it).
        m->stop = run_stop::finished;
        m->exit_status = end.status;
    }
    if (m->stop == run_stop::finished) {
        int status = m->exit_status;
        trace.end = status == bound_spent ? run_end::bound
                    : status == 0         ? run_end::status_0
                    : status == 1         ? run_end::status_1
                                          : run_end::other_status;
    }
    in_run = false;
    if (after_end) after_end(*m);
    trace.output_count = output_count;
    if (run_twice) {
        trace.memory_hash = hash_bytes(m->story_memory, memory_size) ^ hash_bytes(m->usage_table, sizeof m->usage_table);
    }

    // Close what the run left open, so descriptors do not leak.
    for (FILE* f : open_files) std::fclose(f);
    open_files.clear();
    m->aux_file = m->transcript_file = nullptr;
    m->input_log_file = m->command_log_file = nullptr;
    m->in = nullptr;
    destroy_machine(m);
    std::clearerr(stdout);
    return trace;
}

}  // namespace

run_end run_bounded(const std::vector<std::string>& args, const uint8_t* input, size_t input_size, uint64_t limit,
                    const std::function<void(machine_state&)>& after_start,
                    const std::function<void(machine_state&)>& after_end) {
    sandbox();
    std::vector<std::string> words;
    words.push_back("nurlo");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    std::map<std::string, std::vector<uint8_t>> files;
    if (run_twice) files = sandbox_files();
    run_trace first = run_once(argv.data(), argc, input, input_size, limit, after_start, after_end);
    if (run_twice) {
        clear_sandbox();
        for (const auto& [name, bytes] : files) put_file(name, bytes);
        run_trace second = run_once(argv.data(), argc, input, input_size, limit, after_start, after_end);
        if (!(second == first)) {
            std::fprintf(stderr, "nurlo_fuzz: the same input ran differently on a fresh machine\n");
            std::abort();
        }
    }
    return first.end;
}

}  // namespace nurlo_fuzz

using namespace nurlo_fuzz;

extern "C" FILE* nurlo_fuzz_fopen(const char* path, const char* mode) {
    if (!in_run) return std::fopen(path, mode);
    std::string confined = confine(path);
    if (mode[0] == 'r') reads[confined]++;
    FILE* f = std::fopen(confined.c_str(), mode);
    if (f) open_files.insert(f);
    return f;
}

extern "C" int nurlo_fuzz_fclose(FILE* file) {
    if (in_run) open_files.erase(file);
    return std::fclose(file);
}

// Standard output goes to /dev/null through a large buffer: flushing it
// after every word, as the interpreter does, would only cost system calls.
extern "C" int nurlo_fuzz_fflush(FILE* file) {
    if (file == stdout) return 0;
    return std::fflush(file);
}

extern "C" int nurlo_fuzz_rename(const char* from, const char* to) {
    if (!in_run) return std::rename(from, to);
    return std::rename(confine(from).c_str(), confine(to).c_str());
}

extern "C" int nurlo_fuzz_remove(const char* path) {
    if (!in_run) return std::remove(path);
    return std::remove(confine(path).c_str());
}

extern "C" void nurlo_fuzz_exit(int status) {
    if (in_run) throw run_ended{status};
    std::exit(status);
}

extern "C" void __wrap__ZN5nurlo4core11output_charERNS0_13machine_stateEh(machine_state& m, uint8_t code) {
    if (in_run && ++output_count > output_budget) throw run_ended{bound_spent};
    __real__ZN5nurlo4core11output_charERNS0_13machine_stateEh(m, code);
}

namespace nurlo_fuzz {

void put_chosen_story(const char* const* stories, size_t count, uint8_t selector) {
    static std::map<std::string, std::vector<uint8_t>> loaded;
    const char* name = stories[selector % count];
    std::vector<uint8_t>& image = loaded[name];
    if (image.empty()) image = read_whole_file(source_path(name));
    clear_sandbox();
    put_file("story", image);
}

}  // namespace nurlo_fuzz
