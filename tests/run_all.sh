#!/usr/bin/env bash
# Builds and runs the whole test suite: first installs the Debian packages
# it needs (tests/packages.sh), then a Release build with GCC, the same with
# Clang, and a build with the address and undefined-behaviour sanitizers
# that fails on any report (and uses the portable dispatch of the main
# loop), and the tests of machines on threads under the thread sanitizer;
# runs the end-to-end cases under valgrind, the debug adapter's protocol
# tests, the Python module's tests and the fuzz harnesses for a minute
# each. Then checks that the committed test stories match their sources,
# today and a year ahead, and that no source includes a layer above its
# own.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tests/packages.sh

# The same Release build and suite with each compiler, each in its own
# folder so that neither takes the other's cached compiler.
release_suite() {
    cmake -S . -B "$1" -DCMAKE_CXX_COMPILER="$2" -DCMAKE_BUILD_TYPE=Release -DNURLO_TESTS=ON \
        -DNURLO_WERROR=ON
    cmake --build "$1" -j"$jobs"
    ctest --test-dir "$1" --output-on-failure -j"$jobs"
}
release_suite build-gcc g++
release_suite build-clang clang++

# The sanitizer build also takes the portable switch in the main loop, so
# that both forms of its dispatch run the whole suite.
cmake -S . -B build-sanitize -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DNURLO_SANITIZE=ON \
    -DNURLO_SWITCH_DISPATCH=ON -DNURLO_TESTS=ON -DNURLO_WERROR=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# Machines on threads under ThreadSanitizer, with the records a story
# keeps for its next machines: no two machines share state that either
# changes.
cmake -S . -B build-tsan -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DNURLO_THREAD_SANITIZE=ON -DNURLO_TESTS=ON \
    -DNURLO_WERROR=ON
cmake --build build-tsan -j"$jobs" --target nurlo_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/nurlo_tests --gtest_filter='machines.*:library.*thread*:renewed_machine.*'

# The end-to-end cases (and the other tests that run the binary on a
# story) once more under valgrind's memcheck.
NURLO_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=no" \
    ctest --test-dir build-gcc --output-on-failure -j"$jobs" -R 'end_to_end|story'

# The debug adapter (nurlo --dap) driven by the protocol's own test client
# under Node.js, on the GCC build; skipped, saying why, where the npm
# registry cannot be reached.
tests/dap/run.sh build-gcc

# The Python module, built for Debian's python3 (the first python3 on PATH
# may be another), and its tests with pytest, which fails on no tests
# found as on a failed one.
cmake -S . -B build-python -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DNURLO_PYTHON=ON \
    -DNURLO_TESTS=OFF -DNURLO_WERROR=ON -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build build-python -j"$jobs" --target nurlo_python
PYTHONPATH="$PWD/build-python/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python

# Each libFuzzer harness briefly on its corpus (built with clang).
NURLO_FUZZ_BUILD=build-libfuzzer bash fuzz/run.sh "${NURLO_FUZZ_SECONDS:-60}"

# The committed stories against their sources, a year ahead as well: a
# story must compile to the same bytes on any day (faketime moves the
# clock of the checks alone; the sanitizer builds refuse a preloaded
# library).
tests/stories/check_test.sh
python3 tools/check_layers.py  # no source includes a layer above its own
for check in tests/stories/check.sh demo/check.sh bench/check.sh; do
    $check
    faketime -f '+1y' $check
done
tests/packages_test.sh
echo "All tests passed."
