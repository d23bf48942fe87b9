#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds examples/play_demo.cpp
# against it with find_package(nurlo) alone, and runs it on the demo.
#   installed_package.sh BUILD SOURCE CXX [LINKER_FLAGS]
set -euo pipefail
build=$1 source=$2 cxx=$3 link_flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# libedit and expat are loaded when needed: the package asks no program to link them.
if grep -Eq 'lib(edit|expat)' "$work"/prefix/lib*/cmake/nurlo/nurlo_targets*.cmake; then
    echo "the installed package links libedit or expat:"; grep -E 'lib(edit|expat)' "$work"/prefix/lib*/cmake/nurlo/nurlo_targets*.cmake
    exit 1
fi
cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >/dev/null
cmake --build "$work/example" >/dev/null
out=$("$work/example/play_demo" "$source/demo/teatime.z5")
grep -q "You unlock the front door." <<<"$out" || { echo "no answer to the first command:"; echo "$out"; exit 1; }
grep -qx "Score: 1" <<<"$out" || { echo "no score line:"; echo "$out"; exit 1; }
echo "installed package: play_demo ran"
