// End-to-end cases kept as data: one folder per case under tests/e2e/cases.
//
//   args     one argument per line; $SRC is the source tree, $CASE the case folder
//   stdin    standard input (none when absent)
//   stdout   expected standard output, byte for byte
//   stderr   expected standard error (empty when absent)
//   status   expected exit status (0 when absent)
//   setup/   files copied into the run's working directory first
//   files/   files the run must leave in its working directory, byte for byte
//
// Each case runs in a fresh temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_nurlo.h"

namespace fs = std::filesystem;
using namespace nurlo_test;

namespace {

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    fs::path root = fs::path(NURLO_SOURCE_DIR) / "tests/e2e/cases";
    if (fs::exists(root)) {
        for (const auto& entry : fs::directory_iterator(root)) {
            if (entry.is_directory()) names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string substitute(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

class end_to_end : public testing::TestWithParam<std::string> {};

TEST_P(end_to_end, matches_expected_output) {
    fs::path dir = fs::path(NURLO_SOURCE_DIR) / "tests/e2e/cases" / GetParam();
    std::vector<std::string> args;
    {
        std::string text = read_file((dir / "args").string());
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string arg = text.substr(start, end - start);
            arg = substitute(arg, "$SRC", NURLO_SOURCE_DIR);
            arg = substitute(arg, "$CASE", dir.string());
            args.push_back(arg);
            start = end + 1;
        }
    }
    std::string work = make_temp_dir();
    if (fs::exists(dir / "setup")) {
        fs::copy(dir / "setup", work, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    std::string input = fs::exists(dir / "stdin") ? read_file((dir / "stdin").string()) : "";
    run_result r = run_nurlo(args, input, work);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, read_file((dir / "stdout").string()));
    EXPECT_EQ(r.err, fs::exists(dir / "stderr") ? read_file((dir / "stderr").string()) : "");
    int status = fs::exists(dir / "status") ? std::stoi(read_file((dir / "status").string())) : 0;
    EXPECT_EQ(r.status, status);
    if (fs::exists(dir / "files")) {
        for (const auto& entry : fs::recursive_directory_iterator(dir / "files")) {
            if (!entry.is_regular_file()) continue;
            fs::path relative = fs::relative(entry.path(), dir / "files");
            fs::path produced = fs::path(work) / relative;
            EXPECT_TRUE(fs::exists(produced)) << relative;
            EXPECT_EQ(read_file(produced.string()), read_file(entry.path().string())) << relative;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, end_to_end, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(end_to_end);

}  // namespace
