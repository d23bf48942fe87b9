// The stories on which the main loop's cases are held to the handler
// table: instruction by instruction (loop_test) and as whole runs
// (whole_run_test). Paths are from the source folder.
#pragma once

namespace nurlo_test {

inline constexpr const char* compared_stories[] = {
    "bench/calls.z5",          "bench/calls.z8",         "bench/arith.z5",        "bench/tables.z8",
    "bench/objects.z5",        "bench/objects.z8",       "bench/strings.z5",      "bench/tokenise.z5",
    "tests/stories/core/arith.z3", "tests/stories/core/arith.z8", "tests/stories/objects/tree.z3",
    "tests/stories/objects/tree.z5", "tests/stories/objects/highmem.z8",
};

}  // namespace nurlo_test
