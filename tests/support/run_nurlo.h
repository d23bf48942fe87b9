// Runs the built nurlo binary as a child process and collects what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nurlo_test {

struct run_result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
};

// Runs nurlo with the arguments and standard input in the directory cwd
// (the current one when empty). Gives up after timeout_seconds.
run_result run_nurlo(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& cwd = "", int timeout_seconds = 60);

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();
void write_file(const std::string& path, const std::string& bytes);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Writes the image as "story" in a fresh directory and runs nurlo there
// with the options followed by the story name. The directory is kept in
// last_story_dir() for tests that look at files written beside it.
run_result run_story(const std::vector<uint8_t>& image, const std::vector<std::string>& options = {},
                     const std::string& input = "");
const std::string& last_story_dir();

// The output of a story run without the newline start-up writes first.
std::string story_text(const run_result& r);

}  // namespace nurlo_test
