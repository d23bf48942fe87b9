#!/usr/bin/env bash
# Makes sure the Debian packages that the test suite needs are installed.
# Run as root, it installs the missing ones with apt-get (one apt-get update
# first); run as anyone else, it stops with the apt-get line to run. A
# package that brings a command counts as there when the command is found,
# a library when dpkg has it installed (tools/packages.sh does the looking
# and the installing).
set -euo pipefail
# Found without dirname: tests/packages_test.sh runs this with a PATH of fakes.
here=.
[[ ${BASH_SOURCE[0]} == */* ]] && here=${BASH_SOURCE[0]%/*}
# shellcheck source=tools/packages.sh
source "$here/../tools/packages.sh"

# package:command, or package: for a library
needed=(
    g++:g++ make:make cmake:cmake libgtest-dev:
    clang:clang++              # the Clang build and the fuzz harnesses
    llvm:llvm-ar               # link-time optimisation in the Clang build
    libclang-rt-14-dev:        # libFuzzer's runtime
    valgrind:valgrind          # the memcheck pass
    inform6-compiler:inform6   # the checks of the stories against their sources
    inform6-library:
    faketime:faketime          # the story checks, run a year ahead
    libedit-dev:               # line editing, tested through a pseudo-terminal
    libexpat1-dev:             # Inform debugging files (-k)
    nlohmann-json3-dev:        # the debug adapter's messages (--dap)
    libxxhash-dev:             # the hash of snapshots and stories (needed to build)
    # The Python module: built with pybind11 for Debian's python3, tested
    # with pytest, installed by pip into a virtual environment in a test.
    pybind11-dev: python3-pybind11: python3-dev:
    python3-pytest: python3-venv: python3-setuptools: python3-wheel:
    python3-distributed:       # the Dask example's test
    nodejs:node npm:npm        # the debug adapter's protocol tests (tests/dap)
)

find_missing
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "The test suite needs packages that are not installed: ${missing[*]}" >&2
    echo "Install them as root, then run the tests again:" >&2
    echo "    ${install[*]}" >&2
    exit 1
fi
echo "Installing the packages the test suite needs: ${missing[*]}"
install_missing
if [ ${#missing[@]} -gt 0 ]; then
    echo "Still missing after apt-get install: ${missing[*]}" >&2
    exit 1
fi
