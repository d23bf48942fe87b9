#!/usr/bin/env bash
# What the debugger's breakpoints and watches cost the loop: host
# instructions (callgrind) of ten plays of the demo's walkthrough, as in
# run.sh, under -b -k with a debugger line before "c", less those of the
# same start ended at once with "q" (start-up and the debugging file), and
# the ratio to the loop with nothing set. Each watch looks at what the
# walkthrough never changes, so none stops (nor the breakpoint, whose
# condition is false: the test before every instruction).
#
#   bench/watch_cost.sh [build folder]     (default build-bench-release)
set -euo pipefail
cd "$(dirname "$0")/.."
nurlo=$(realpath "${1:-build-bench-release}")/nurlo
command -v valgrind >/dev/null || { echo "valgrind not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for _ in 1 2 3 4 5 6 7 8 9 10; do cat demo/walkthrough.txt; echo restart; done > "$work/plays"
cd demo

host() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$nurlo" -b -k teatime.dbg teatime.z5 < "$1" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p' | tail -n 1; }
# The loop's host instructions with the debugger line before "c".
loop() {
    { [ -z "$1" ] || echo "$1"; echo c; cat "$work/plays"; } > "$work/in"
    { [ -z "$1" ] || echo "$1"; echo q; } > "$work/quit"
    "$nurlo" -b -k teatime.dbg teatime.z5 < "$work/in" > "$work/out" 2>/dev/null || true
    if grep -q 'changed from\|^Breakpoint [0-9]' "$work/out"; then
        echo "\"$1\" stopped the story" >&2
        exit 1
    fi
    echo $(($(host "$work/in") - $(host "$work/quit")))
}

base=$(loop "")
printf '%-32s %14s %7s\n' "set before c" "loop host" ratio
printf '%-32s %14s %7s\n' "(nothing)" "$base" 1.00
for line in "watch lookmode" "watch Mantelpiece.description" "watch move Granny" "watch Hearth has light" \
    "watch task_scores->2" "break Achieved if 0"; do
    cost=$(loop "$line")
    printf '%-32s %14s %7s\n' "$line" "$cost" "$(awk -v c="$cost" -v b="$base" 'BEGIN { printf "%.2f", c / b }')"
done
