/*
 * Starts nurlo as a child process with pipes on its three standard streams, and offers the file
 * helpers that tests need around such a run. run_story writes an image into a fresh directory and
 * hands over to run_nurlo, which forks, feeds the input and gathers both outputs in a single poll
 * loop until they close or time runs out. Temporary directories are recorded in one list, whose
 * destructor removes them when the program ends. The directory of the latest run_story is kept in
 * a static variable that the next call overwrites.
 */
#include "support/run_nurlo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace nurlo_test {

run_result run_nurlo(const std::vector<std::string>& args, const std::string& input, const std::string& cwd,
                     int timeout_seconds) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copy of the input's write end, or it would hold its own input
        // open and not see it end.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // NURLO_TEST_WRAPPER runs the binary under a tool, for example
        // "valgrind -q --error-exitcode=99".
        std::vector<std::string> wrapper;
        // The wrapper is split at white space alone, so quotes have no effect. Its words come
        // first in argv, which makes the tool the program that execvp starts.
        if (const char* w = std::getenv("NURLO_TEST_WRAPPER")) {
            std::istringstream words(w);
            for (std::string word; words >> word;) wrapper.push_back(word);
        }
        std::vector<char*> argv;
        std::string program = NURLO_BINARY;
        for (std::string& word : wrapper) argv.push_back(word.data());
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    // While the parent held these write ends, its reads would not reach end of file after the
    // child has gone.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Writing to a child that has closed its input then fails with EPIPE instead of killing the
    // test program. The setting covers the whole process and stays after the call.
    signal(SIGPIPE, SIG_IGN);
    // A blocking write of a long input could stall both sides: the child waiting for its output to
    // be read, the parent for room in the pipe.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    run_result result;
    size_t written = 0;
    bool input_open = true;
    if (input.empty()) {
        close(in_pipe[1]);
        input_open = false;
    }
    bool out_open = true, err_open = true;
    time_t deadline = std::time(nullptr) + timeout_seconds;
    char buffer[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_at = -1, err_at = -1, in_at = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_at = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_at = n++; }
        if (input_open) { fds[n] = {in_pipe[1], POLLOUT, 0}; in_at = n++; }
        // The wait is capped at one second so that the deadline is checked even when the child is
        // silent.
        int ready = poll(fds, n, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (std::time(nullptr) > deadline) {
            // A run killed for taking too long comes back with signal set to SIGKILL and status
            // still -1, along with the output read so far.
            kill(child, SIGKILL);
            break;
        }
        if (out_at >= 0 && fds[out_at].revents) {
            ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
            // A hang-up also lands here, and data left in the pipe is read first; zero bytes or an
            // error then closes this stream's part of the loop.
            if (got <= 0) out_open = false; else result.out.append(buffer, got);
        }
        if (err_at >= 0 && fds[err_at].revents) {
            ssize_t got = read(err_pipe[0], buffer, sizeof buffer);
            if (got <= 0) err_open = false; else result.err.append(buffer, got);
        }
        if (in_at >= 0 && fds[in_at].revents) {
            if (fds[in_at].revents & (POLLERR | POLLHUP)) {
                close(in_pipe[1]);
                input_open = false;
            } else {
                ssize_t put = write(in_pipe[1], input.data() + written, input.size() - written);
                if (put > 0) written += put;
                // A full pipe (EAGAIN) is tried again in a later round. Other errors count the
                // input as fully written, which drops the rest and closes the pipe.
                if (put < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size()) {
                    close(in_pipe[1]);
                    input_open = false;
                }
            }
        }
    }
    if (input_open) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

namespace {

// The folders this test program has made, removed when it ends (a child
// that forks and execs, or ends with _exit, leaves them to its parent).
struct made_folders {
    std::vector<std::string> paths;
    ~made_folders() {
        // The overload with an error code is used so that a folder that cannot be removed does not
        // throw out of a destructor.
        std::error_code ignored;
        for (const std::string& path : paths) std::filesystem::remove_all(path, ignored);
    }
};

made_folders& folders() {
    static made_folders made;
    return made;
}

}  // namespace

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nurlo-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so pattern holds the real path from
    // here on.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folders().paths.push_back(pattern);
    return pattern;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its error state, so this one check after the write covers
    // it too.
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened reads as an empty string; use file_exists where the difference
// matters.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

static std::string story_dir;

const std::string& last_story_dir() { return story_dir; }

run_result run_story(const std::vector<uint8_t>& image, const std::vector<std::string>& options,
                     const std::string& input) {
    story_dir = make_temp_dir();
    write_file(story_dir + "/story", image);
    std::vector<std::string> args = options;
    args.push_back("story");
    return run_nurlo(args, input, story_dir);
}

std::string story_text(const run_result& r) {
    // One newline at most is removed: "\n\nHi" becomes "\nHi".
    if (!r.out.empty() && r.out[0] == '\n') return r.out.substr(1);
    return r.out;
}

}  // namespace nurlo_test
