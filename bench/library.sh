#!/usr/bin/env bash
# The library's cost a step: for the light story (bench/light.z5: look,
# inventory, north, south, west in turn) and the demo (look, inventory),
# the host instructions a step (callgrind, the steps alone), the inclusive
# cost a step of C++ throws (__cxa_throw), and steps per second (median of
# five runs of 20000 steps).
#
#   bench/library.sh [-k]     -k: keep the build as it is
#
# Builds nurlo_bench_library in build-bench-release (NURLO_BENCH_RELEASE
# names another folder).
set -euo pipefail
cd "$(dirname "$0")/.."
release=${NURLO_BENCH_RELEASE:-$PWD/build-bench-release}
if [ "${1:-}" != "-k" ]; then
    cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DNURLO_TESTS=OFF >/dev/null
    cmake --build "$release" -j"$(nproc)" --target nurlo_bench_library >/dev/null
fi
driver=$release/nurlo_bench_library
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-6s %10s %12s %12s %10s\n' story z/step host/step throw/step steps/s
for name in light demo; do
    case $name in
        light) args=(bench/light.z5 look inventory north south west) ;;
        demo) args=(demo/teatime.z5 look inventory) ;;
    esac
    steps=2000
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/out" \
        "$driver" steps "${args[0]}" "$steps" "${args[@]:1}" > "$work/run" 2> "$work/log"
    host=$(sed -n 's/.*Collected : //p' "$work/log" | tail -n 1)
    z=$(sed -n 's/.* steps, \([0-9.]*\) Z-instructions.*/\1/p' "$work/run")
    throw=$(callgrind_annotate --inclusive=yes "$work/out" 2>/dev/null | tr -d ',' |
        awk '!found && /__cxa_throw/ && $1 ~ /^[0-9]+$/ { print $1; found = 1 }')
    : > "$work/rates"
    for _ in 1 2 3 4 5; do
        "$driver" steps "${args[0]}" 20000 "${args[@]:1}" | sed -n 's/.* a step, \([0-9]*\) steps.s/\1/p' >> "$work/rates"
    done
    awk -v n="$name" -v z="$z" -v h="$host" -v t="${throw:-0}" -v s="$steps" -v r="$(median < "$work/rates")" \
        'BEGIN { printf "%-6s %10.1f %12.0f %12.0f %10s\n", n, z, h / s, t / s, r }'
done
