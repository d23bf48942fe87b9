#!/usr/bin/env bash
# Makes sure the Debian packages that the test suite needs are installed.
# Run as root, it installs the missing ones with apt-get (one apt-get update
# first); run as anyone else, it stops with the apt-get line to run. A
# package that brings a command counts as there when the command is found,
# a library when dpkg has it installed.
set -euo pipefail

# package:command, or package: for a library
needed=(
    g++:g++ make:make cmake:cmake libgtest-dev:
    clang:clang++              # the Clang build and the fuzz harnesses
    llvm:llvm-ar               # link-time optimisation in the Clang build
    libclang-rt-14-dev:        # libFuzzer's runtime
    valgrind:valgrind          # the memcheck pass
    inform6-compiler:inform6   # the checks of the stories against their sources
    inform6-library:
    libedit-dev:               # line editing, tested through a pseudo-terminal
)

# Sets missing to the packages of needed that are not installed.
find_missing() {
    missing=()
    local entry package command status
    for entry in "${needed[@]}"; do
        package=${entry%%:*}
        command=${entry#*:}
        if [ -n "$command" ]; then
            command -v "$command" >/dev/null || missing+=("$package")
        else
            # Removed packages read "deinstall ok config-files" or are unknown.
            status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || status=
            [[ $status == *"ok installed"* ]] || missing+=("$package")
        fi
    done
}

find_missing
[ ${#missing[@]} -eq 0 ] && exit 0
install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" != 0 ]; then
    echo "The test suite needs packages that are not installed: ${missing[*]}" >&2
    echo "Install them as root, then run the tests again:" >&2
    echo "    ${install[*]}" >&2
    exit 1
fi
echo "Installing the packages the test suite needs: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
"${install[@]}"
find_missing
if [ ${#missing[@]} -gt 0 ]; then
    echo "Still missing after apt-get install: ${missing[*]}" >&2
    exit 1
fi
