#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a Release build, and a build
# with the address and undefined-behaviour sanitizers that fails on any
# report (and uses the portable dispatch of the main loop); runs the
# end-to-end cases under valgrind and the fuzz harnesses for a minute each.
# Then checks that the committed test stories match their sources.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DNURLO_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The sanitizer build also takes the portable switch in the main loop, so
# that both forms of the operand fetch run the whole suite.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DNURLO_SANITIZE=ON -DNURLO_SWITCH_DISPATCH=ON -DNURLO_TESTS=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# The end-to-end cases (and the other tests that run the binary on a
# story) once more under valgrind's memcheck.
NURLO_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=no" \
    ctest --test-dir build --output-on-failure -j"$jobs" -R 'end_to_end|story'

# Each libFuzzer harness briefly on its corpus (built with clang).
NURLO_FUZZ_BUILD=build-libfuzzer bash fuzz/run.sh "${NURLO_FUZZ_SECONDS:-60}"

tests/stories/check.sh
demo/check.sh
bench/check.sh
echo "All tests passed."
