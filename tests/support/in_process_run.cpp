/*
 * Starts a story inside the test process in three ways: on the shared machine, on a private
 * machine run to its end, and on a private machine stepped by the test. Each way sets the three
 * streams first, then calls prepare_story and then seeds the generator, so that runs repeat. An
 * ending inside start-up or the run arrives as a run_ended exception, whose status is kept as the
 * result. The streams are closed before a private machine is destroyed, or before the shared one
 * gets the standard streams back.
 */
#include "support/in_process_run.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "interpreter/interpreter.h"
#include "random/random.h"
#include "startup/startup.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

namespace nurlo_test {

int run_in_process(const std::string& path, bool through_table, const in_process_files& files,
                   const std::function<int()>& body) {
    FILE* input = std::fopen(files.input.c_str(), "rb");
    FILE* output = std::fopen(files.output.c_str(), "wb");
    FILE* error = std::fopen(files.error.c_str(), "wb");
    // A run must not fall back on the test's own streams.
    if (!input || !output || !error) {
        // Some of the three may have opened, so those are closed before throwing; the shared
        // machine has not been touched yet.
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
        status = body();
    } catch (const run_ended& end) {
        status = end.status;
    }
    for (FILE* file : {input, output, error}) std::fclose(file);
    // The shared machine outlives this run, and its owner closes any stream that is not a standard
    // one. Leaving the closed files here would have them closed a second time.
    machine.in = stdin;
    machine.out = stdout;
    machine.err = stderr;
    return status;
}

machine_run run_on_own_machine(const std::vector<std::string>& args, const std::string& input) {
    machine_run r;
    machine_state* m = make_machine();
    if (!m) throw std::runtime_error("no memory for a machine");
    // A writable copy that must live until the input stream is closed, since fmemopen reads from
    // it in place.
    std::string text = input;
    char* out = nullptr;
    char* err = nullptr;
    size_t out_size = 0, err_size = 0;
    // fmemopen wants a buffer even for no input.
    m->in = text.empty() ? std::fopen("/dev/null", "rb") : fmemopen(text.data(), text.size(), "rb");
    m->out = open_memstream(&out, &out_size);
    m->err = open_memstream(&err, &err_size);
    if (!m->in || !m->out || !m->err) throw std::runtime_error("cannot open a machine's streams");
    std::vector<std::string> words = {"nurlo"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The closing null is not counted in the argument count, which comes from words.
    argv.push_back(nullptr);
    try {
        prepare_story(*m, static_cast<int>(words.size()), argv.data());
        random_seed(*m, 1234);
        r.status = interpreter_loop(*m);
    } catch (const run_ended& end) {
        r.status = end.status;
    }
    // Closing the memory streams flushes them and settles out, err and their sizes, so the strings
    // are copied after this.
    for (FILE* file : {m->in, m->out, m->err}) std::fclose(file);
    r.out.assign(out, out_size);
    r.err.assign(err, err_size);
    std::free(out);
    std::free(err);
    r.memory.assign(m->story_memory, m->story_memory + memory_size);
    m->in = m->out = m->err = nullptr;
    destroy_machine(m);
    return r;
}

stepped_machine::stepped_machine(const std::string& path, bool through_table) {
    m = make_machine();
    if (!m) throw std::runtime_error("no memory for a machine");
    m->in = std::fopen("/dev/null", "rb");
    m->out = std::fopen("/dev/null", "wb");
    m->err = std::fopen("/dev/null", "wb");
    std::string program = "nurlo";
    std::string story = path;
    char* argv[] = {program.data(), story.data(), nullptr};
    try {
        prepare_story(*m, 2, argv);
        random_seed(*m, 1234);
        m->breakpoints_enabled = through_table;
    } catch (const run_ended& ended) {
        end = ended.status;
    }
}

stepped_machine::~stepped_machine() {
    for (FILE* file : {m->in, m->out, m->err}) std::fclose(file);
    m->in = m->out = m->err = nullptr;
    destroy_machine(m);
}

bool stepped_machine::step() {
    // end also tells whether the run is still going: -1 means it is, and a status from 0 up means
    // it has ended, possibly already in the constructor.
    if (end >= 0) return false;
    if (execute_instruction(*m) == run_stop::finished) end = m->exit_status;
    return end < 0;
}

}  // namespace nurlo_test
