#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a Release build, and a build
# with the address and undefined-behaviour sanitizers that fails on any
# report. Then checks that the committed test stories match their sources.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DNURLO_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DNURLO_SANITIZE=ON -DNURLO_TESTS=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

tests/stories/check.sh
demo/check.sh
echo "All tests passed."
