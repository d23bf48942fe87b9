#!/usr/bin/env bash
# Builds nurlo in build/: a Release build without the test suite. One
# library is required: xxHash's header (libxxhash-dev); without it this
# stops before the build, with the line that adds it. Three libraries are
# optional: editline (libedit-dev) for line editing at nurlo's prompt,
# expat (libexpat1-dev) for reading Inform's debugging files (-k), and
# nlohmann-json (nlohmann-json3-dev) for the editor's debug adapter
# (--dap). Run as root, this installs the missing ones (one apt-get
# update first); run as anyone else, or when apt-get fails, it builds nurlo
# without them and says so in the last lines of its output, with the line
# that adds them. Warnings are errors here (-DNURLO_WERROR=OFF for a
# compiler newer than the project's). Arguments go to cmake's configure
# step; with -DNURLO_LINE_EDITING=OFF, -DNURLO_DEBUG_FILES=OFF or -DNURLO_DAP=OFF that
# library is neither installed nor asked for. --packages-only, as the first argument,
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

# The optional libraries: package, CMake switch, the cache entries that
# find it, what it is for, and what nurlo lacks without it.
libraries=(
    "libedit-dev|NURLO_LINE_EDITING|NURLO_EDITLINE_INCLUDE_DIR|line editing at nurlo's prompt|line editing: no command history or arrow keys at its prompt"
    "libexpat1-dev|NURLO_DEBUG_FILES|NURLO_EXPAT_INCLUDE_DIR|reading Inform's debugging files (-k)|reading debugging files: no source-level debugging with -k"
    "nlohmann-json3-dev|NURLO_DAP|nlohmann_json_DIR|the editor's debug adapter (--dap)|the debug adapter: no debugging from an editor with --dap"
)

# A library is wanted unless an argument switches it off (the last counts).
wanted() {
    local switch=$1 arg on=true
    for arg in "${@:2}"; do
        if [[ $arg =~ ^-D$switch(:BOOL)?=(.*)$ ]]; then
            if is_off "${BASH_REMATCH[2]}"; then on=false; else on=true; fi
        fi
    done
    $on
}

is_missing() { [[ " ${missing[*]} " == *" $1 "* ]]; }

# The libraries nurlo cannot be built without: package, what it is for.
required=("libxxhash-dev|hashing snapshots and stories")

needed=()
for entry in "${required[@]}"; do needed+=("${entry%%|*}:"); done
for entry in "${libraries[@]}"; do
    IFS='|' read -r package switch _ _ _ <<<"$entry"
    if wanted "$switch" "$@"; then needed+=("$package:"); fi
done
find_missing
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
    for entry in "${required[@]}"; do
        IFS='|' read -r package purpose <<<"$entry"
        if is_missing "$package"; then echo "Installing $package, for $purpose"; fi
    done
    for entry in "${libraries[@]}"; do
        IFS='|' read -r package _ _ purpose _ <<<"$entry"
        if is_missing "$package"; then echo "Installing $package, for $purpose"; fi
    done
    install_missing || true
fi

absent=()
for entry in "${required[@]}"; do
    IFS='|' read -r package purpose <<<"$entry"
    if is_missing "$package"; then
        echo "nurlo cannot be built without $package ($purpose)." >&2
        absent+=("$package")
    fi
done
if [ ${#absent[@]} -gt 0 ]; then
    echo "To add it, run as root:" >&2
    echo "    apt-get install -y --no-install-recommends ${absent[*]}" >&2
    echo "then run bash build.sh again." >&2
    exit 1
fi

lacking=()
lacking_packages=()
if $packages_only; then
    for entry in "${libraries[@]}"; do
        IFS='|' read -r package _ _ _ without <<<"$entry"
        if is_missing "$package"; then lacking+=("$without"); lacking_packages+=("$package"); fi
    done
else
    # CMake looks for a library again while its cache holds NOTFOUND, so a
    # build after the package was installed finds it.
    cmake -S . -B build -DNURLO_TESTS=OFF -DNURLO_WERROR=ON "$@"
    cmake --build build -j
    cached() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt; }
    for entry in "${libraries[@]}"; do
        IFS='|' read -r package switch entries _ without <<<"$entry"
        found=""
        for e in $entries; do found+=" $(cached "$e")"; done
        if ! is_off "$(cached "$switch")" && [[ $found == *NOTFOUND* ]]; then
            lacking+=("$without")
            lacking_packages+=("$package")
        fi
    done
fi

if [ ${#lacking[@]} -gt 0 ]; then
    echo >&2
    for without in "${lacking[@]}"; do echo "nurlo was built without $without." >&2; done
    echo "To add them, run as root:" >&2
    echo "    apt-get install -y --no-install-recommends ${lacking_packages[*]}" >&2
    echo "then run bash build.sh again." >&2
fi
