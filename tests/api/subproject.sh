#!/usr/bin/env bash
# Builds tests/api/subproject/, a project that adds nurlo with
# add_subdirectory, in Release, runs its play_demo on the demo, and checks
# that nurlo gave the program's compilation include/ and nothing of its own
# settings (definitions, src/, warnings, link-time optimisation).
#   subproject.sh SOURCE CXX
set -euo pipefail
source=$1 cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source/tests/api/subproject" -B "$work" -DNURLO_SOURCE="$source" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$work" --target play_demo -j4 >/dev/null
command=$(grep -E '"command": .*examples/play_demo\.cpp' "$work/compile_commands.json")
grep -q -- "-I$source/include" <<<"$command" || { echo "no include/ for the program:"; echo "$command"; exit 1; }
if grep -E -- "-DNURLO_|-I$source/src|-Werror|-W(all|extra)|-flto" <<<"$command"; then
    echo "nurlo's own settings reach the program's compilation:"; echo "$command"
    exit 1
fi
out=$("$work/play_demo" "$source/demo/teatime.z5")
grep -q "You unlock the front door." <<<"$out" || { echo "no answer to the first command:"; echo "$out"; exit 1; }
grep -qx "Score: 1" <<<"$out" || { echo "no score line:"; echo "$out"; exit 1; }
echo "subproject: play_demo ran"
