#!/usr/bin/env bash
# Builds nurlo in build/: a Release build without the test suite. Line
# editing at nurlo's prompt needs libedit-dev. Run as root, this installs it
# when it is missing (one apt-get update first); run as anyone else, or when
# apt-get fails, it builds nurlo without line editing and says so in the
# last lines of its output, with the line that adds it. Arguments go to
# cmake's configure step; with -DNURLO_LINE_EDITING=OFF libedit-dev is
# neither installed nor asked for. --packages-only, as the first argument,
# stops after the package step (tests/packages_test.sh runs it so).
set -euo pipefail
# Found without dirname: tests/packages_test.sh runs this with a PATH of fakes.
if [[ $0 == */* ]]; then cd "${0%/*}"; fi
# shellcheck source=tools/packages.sh
source tools/packages.sh

packages_only=false
if [ "${1-}" = --packages-only ]; then packages_only=true; shift; fi

# True for the values that CMake reads as off.
is_off() { [[ ${1^^} =~ ^(OFF|0|NO|FALSE|N|IGNORE|)$ ]]; }

# Line editing is wanted unless an argument switches it off (the last counts).
wanted=true
for arg in "$@"; do
    if [[ $arg =~ ^-DNURLO_LINE_EDITING(:BOOL)?=(.*)$ ]]; then
        if is_off "${BASH_REMATCH[2]}"; then wanted=false; else wanted=true; fi
    fi
done

needed=(libedit-dev:)
find_missing
if $wanted && [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
    echo "Installing libedit-dev, for line editing at nurlo's prompt"
    install_missing || true
fi

lacking=false
if $packages_only; then
    if $wanted && [ ${#missing[@]} -gt 0 ]; then lacking=true; fi
else
    # CMake looks for editline again while its cache holds NOTFOUND, so a
    # build after libedit-dev was installed finds it.
    cmake -S . -B build -DNURLO_TESTS=OFF "$@"
    cmake --build build -j
    cached() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt; }
    if ! is_off "$(cached NURLO_LINE_EDITING)" &&
        [[ "$(cached NURLO_EDITLINE_INCLUDE_DIR) $(cached NURLO_EDITLINE_LIBRARY)" == *NOTFOUND* ]]; then
        lacking=true
    fi
fi

if $lacking; then
    echo >&2
    echo "nurlo was built without line editing: no command history or arrow keys at its prompt." >&2
    echo "To add them, run as root:" >&2
    echo "    apt-get install -y --no-install-recommends libedit-dev" >&2
    echo "then run bash build.sh again." >&2
fi
