#!/usr/bin/env bash
# Runs the benchmark stories and prints, for each, the median wall time of
# several runs with its user and system parts, the Z-machine instructions
# executed, the host instructions per Z-machine instruction (callgrind),
# and the peak resident memory; under it, the conditional and indirect
# branches per Z-machine instruction and how many of them cachegrind's
# simulated predictor mispredicts. Then the start-up time of a 256 KiB story,
# and the resident memory of one process holding a thousand machines.
#
#   bench/run.sh [-n runs] [-v version] [-s] [-k] [story ...]
#
# -n runs     timed runs per story, median reported (default 5)
# -v version  5 or 8: which compiled form of the stories (default 5)
# -s          skip callgrind and cachegrind (30-100 times slower a story)
# -k          keep the builds as they are (do not configure or build)
# story       any of: calls arith tables objects strings tokenise output demo
#
# Two builds are made beside the sources: build-bench-release (the normal
# Release build, timed and profiled) and build-bench-count (Release with
# NURLO_COUNT_INSTRUCTIONS, used only for the instruction count). The
# variables NURLO_BENCH_RELEASE and NURLO_BENCH_COUNT name other folders.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=5
version=5
callgrind=1
build=1
while getopts "n:v:sk" flag; do
    case $flag in
        n) runs=$OPTARG ;;
        v) version=$OPTARG ;;
        s) callgrind=0 ;;
        k) build=0 ;;
        *) sed -n '2,15p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
stories=("$@")
[ ${#stories[@]} -gt 0 ] || stories=(calls arith tables objects strings tokenise output demo)
if [ $callgrind -eq 1 ] && ! command -v valgrind >/dev/null; then
    echo "valgrind not installed: no host instruction counts" >&2
    callgrind=0
fi

release=${NURLO_BENCH_RELEASE:-$root/build-bench-release}
count=${NURLO_BENCH_COUNT:-$root/build-bench-count}
if [ $build -eq 1 ]; then
    jobs=$(nproc)
    cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DNURLO_TESTS=OFF -DNURLO_WERROR=ON >/dev/null
    cmake --build "$release" -j"$jobs" >/dev/null
    cmake -S . -B "$count" -DCMAKE_BUILD_TYPE=Release -DNURLO_TESTS=OFF -DNURLO_COUNT_INSTRUCTIONS=ON -DNURLO_WERROR=ON >/dev/null
    cmake --build "$count" -j"$jobs" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The demo: ten plays of the walkthrough, restarting after each.
demo_story=$(ls demo/*.z5 2>/dev/null | head -n 1 || true)
if [ -n "$demo_story" ] && [ -f demo/walkthrough.txt ]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do cat demo/walkthrough.txt; echo restart; done > "$work/demo.in"
fi

# Sets story_args and story_input for a story name.
story_setup() {
    story_input=/dev/null
    case $1 in
        demo) story_args=(-g 255,80 "$demo_story"); story_input=$work/demo.in ;;
        *) story_args=(-g 255,80 "bench/$1.z$version") ;;
    esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-9s %8s %8s %8s %12s %9s %8s\n' story wall_s user_s sys_s z_instr host/z peak_KiB
for name in "${stories[@]}"; do
    if [ "$name" = demo ] && [ ! -f "$work/demo.in" ]; then
        echo "demo: no demo/*.z5 with demo/walkthrough.txt" >&2
        continue
    fi
    story_setup "$name"
    : > "$work/times"
    for _ in $(seq "$runs"); do
        TIMEFORMAT='%R %U %S'
        { time "$release/nurlo" "${story_args[@]}" < "$story_input" > "$work/out" 2>/dev/null || true; } 2>> "$work/times"
    done
    wall=$(cut -d' ' -f1 "$work/times" | median)
    user=$(cut -d' ' -f2 "$work/times" | median)
    sys=$(cut -d' ' -f3 "$work/times" | median)
    zcount=$("$count/nurlo" "${story_args[@]}" < "$story_input" 2>&1 >/dev/null | sed -n 's/^instructions executed: //p' | tail -n 1 || true)
    /usr/bin/time -v -o "$work/memory" "$release/nurlo" "${story_args[@]}" < "$story_input" > /dev/null 2>&1 || true
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/memory")
    ratio=-
    if [ $callgrind -eq 1 ]; then
        host=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$release/nurlo" "${story_args[@]}" \
            < "$story_input" 2>&1 >/dev/null | sed -n 's/.*Collected : //p' | tail -n 1 || true)
        ratio=$(awk -v h="$host" -v z="$zcount" 'BEGIN { printf "%.1f", h / z }')
    fi
    printf '%-9s %8s %8s %8s %12s %9s %8s\n' "$name" "$wall" "$user" "$sys" "$zcount" "$ratio" "$peak"
    if [ $callgrind -eq 1 ]; then
        # "Branches: T (C cond + I ind)" and "Mispredicts: T (C cond + I ind)".
        # The demo ends at the end of its input, with status 1.
        valgrind --tool=cachegrind --branch-sim=yes --cache-sim=no --cachegrind-out-file=/dev/null \
            "$release/nurlo" "${story_args[@]}" < "$story_input" 2>&1 >/dev/null |
            tr -d ',(' | awk -v z="$zcount" '
                / Branches: / { bc = $4; bi = $7 }
                / Mispredicts: / { bcm = $4; bim = $7 }
                END { printf "%-9s per Z-instruction: cond %.3f (mispredicted %.4f), indirect %.3f (mispredicted %.4f)\n",
                      "", bc / z, bcm / z, bi / z, bim / z }' || true
    fi
done

# Start-up: a story of 256 KiB whose first instruction is quit. The time
# of the whole process bounds the time to the first instruction.
cp bench/startup.z5 "$work/startup.z5"
truncate -s 262144 "$work/startup.z5"
: > "$work/times"
for _ in $(seq 20); do
    TIMEFORMAT='%R'
    { time "$release/nurlo" "$work/startup.z5" > /dev/null; } 2>> "$work/times"
done
start=$(median < "$work/times")
# The same for a process that does nothing, to show what exec and exit cost.
: > "$work/times"
for _ in $(seq 20); do
    TIMEFORMAT='%R'
    { time /bin/true; } 2>> "$work/times"
done
empty=$(median < "$work/times")
/usr/bin/time -v -o "$work/memory" "$release/nurlo" "$work/startup.z5" > /dev/null
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/memory")
echo "start-up of a 256 KiB story, whole process (median of 20): ${start} s, peak ${peak} KiB; /bin/true: ${empty} s"

# Many machines in one process: a thousand of the demo story, each played
# 100 turns, all held until the last has played.
if [ $build -eq 1 ]; then cmake --build "$release" --target nurlo_bench_machines >/dev/null; fi
if [ -x "$release/nurlo_bench_machines" ]; then
    (ulimit -n 1024; "$release/nurlo_bench_machines" 1000)
fi
