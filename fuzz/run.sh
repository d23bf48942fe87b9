#!/usr/bin/env bash
# Builds the libFuzzer harnesses and runs each for SECONDS on its corpus:
#
#   fuzz/run.sh SECONDS [HARNESS...]     (story save aux input debugger debug_info snapshot expression world dap)
#
# First fuzz_heavy_instruction_test checks that heavy instructions end a
# run at its bound. Then the harnesses run side by side. Each corpus is a
# temporary copy made of the seeds in fuzz/corpus/<harness>/ and the test
# stories and files of the tree, so the committed corpus does not grow. A
# finding (a crash, a unit slower than 5 seconds, a timeout) is copied to
# fuzz/findings/ and makes the script fail. NURLO_FUZZ_BUILD names the
# build folder (build-libfuzzer); NURLO_FUZZ_JOBS runs that many fuzzing
# processes per harness (1); NURLO_FUZZ_KEEP=1 keeps the work folder.
# The figures printed are libFuzzer's last status line of each harness:
# executions, cov (coverage points) and ft (features); for the save
# harness, also how many inputs of its final corpus were read at the
# restore prompt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [HARNESS...]}
shift
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(story save aux input debugger debug_info snapshot expression world dap)
build=${NURLO_FUZZ_BUILD:-build-libfuzzer}
jobs=${NURLO_FUZZ_JOBS:-1}

targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNURLO_TESTS=OFF -DNURLO_FUZZ=ON -DNURLO_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" fuzz_heavy_instruction_test
"$build/fuzz/fuzz_heavy_instruction_test"

work=$(mktemp -d "${TMPDIR:-/tmp}/nurlo-fuzz-run-XXXXXX")
[ -n "${NURLO_FUZZ_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# Copies each file into the corpus; with a byte value, prefixes the file
# with that byte (the harnesses that take a story selector first).
seed() {
    local corpus=$1 prefix=$2
    shift 2
    local f n=0
    for f in "$@"; do
        [ -f "$f" ] || continue
        n=$((n + 1))
        if [ -n "$prefix" ]; then
            { printf "\\x$(printf %02x "$prefix")"; cat "$f"; } > "$corpus/seed_${prefix}_${n}_$(basename "$f")"
        else
            cp "$f" "$corpus/seed_${n}_$(basename "$f")"
        fi
    done
}

for h in "${harnesses[@]}"; do
    corpus=$work/corpus/$h
    mkdir -p "$corpus" "$work/tmp/$h"
    if [ -d "fuzz/corpus/$h" ]; then cp fuzz/corpus/"$h"/* "$corpus"/ 2>/dev/null || true; fi
    case $h in
    story)
        mapfile -t files < <(find tests/stories demo bench tests/e2e -type f \
            \( -name '*.z[0-9]' -o -name '*.z10' -o -name '*.zblorb' \) 2>/dev/null | sort)
        seed "$corpus" "" "${files[@]}" ;;
    save)
        mapfile -t files < <(find tests/e2e/cases -type f -name '*.sav' | sort)
        for p in 0 1 2 3 4 5 6 7; do seed "$corpus" $p "${files[@]}"; done ;;
    input)
        mapfile -t files < <(find tests/e2e/cases -type f \( -name stdin -o -name '*.log' \) | sort)
        for p in 0 1 2 3; do seed "$corpus" $p "${files[@]}" demo/walkthrough.txt; done ;;
    debugger)
        mapfile -t files < <(find tests/e2e/cases -path '*debug*' -type f -name stdin | sort)
        for p in 0 1 2 128 192; do seed "$corpus" $p "${files[@]}"; done ;;
    debug_info)
        seed "$corpus" "" tests/stories/debug/source.z5.dbg tests/stories/debug/source.z3.dbg ;;
    dap)
        # The demo's session: framed requests, the same unframed, the walkthrough's lines.
        printf '\x00' > "$corpus/seed_framed"
        printf '\x01' > "$corpus/seed_bodies"
        for r in '{"seq":5,"type":"request","command":"threads"}' \
            '{"seq":6,"type":"request","command":"evaluate","arguments":{"expression":"look under mat","context":"repl"}}' \
            '{"seq":7,"type":"request","command":"pause","arguments":{"threadId":1}}' \
            '{"seq":8,"type":"request","command":"stackTrace","arguments":{"threadId":1}}' \
            '{"seq":9,"type":"request","command":"scopes","arguments":{"frameId":1}}' \
            '{"seq":10,"type":"request","command":"variables","arguments":{"variablesReference":2}}' \
            '{"seq":11,"type":"request","command":"next","arguments":{"threadId":1}}' \
            '{"seq":12,"type":"request","command":"evaluate","arguments":{"expression":"location.description","context":"hover"}}' \
            '{"seq":13,"type":"request","command":"setVariable","arguments":{"variablesReference":2,"name":"score","value":"5"}}' \
            '{"seq":14,"type":"request","command":"continue","arguments":{"threadId":1}}'; do
            printf 'Content-Length: %d\r\n\r\n%s' "${#r}" "$r" >> "$corpus/seed_framed"
            printf '%s\n' "$r" >> "$corpus/seed_bodies"
        done
        { printf '\x02'; cat demo/walkthrough.txt; } > "$corpus/seed_lines" ;;
    world)
        # Each story and table at offset 16, with nothing laid over.
        for p in 0 1 2 3 4 5 6 7 8 9 10 11; do printf "\\x$(printf %02x "$p")\\x00\\x10" > "$corpus/seed_$p"; done ;;
    esac
done

# libFuzzer's fork mode: an input slower than 5 seconds is kept as a
# "slow-unit-" finding, one slower than 10 seconds as a "timeout-" one;
# neither stops the harness, so that it cannot hide the rest; a crash
# stops it.
pids=()
for h in "${harnesses[@]}"; do
    mkdir -p "$work/artifacts/$h"
    TMPDIR=$work/tmp/$h "$build/fuzz/fuzz_$h" -fork="$jobs" -ignore_timeouts=1 -ignore_crashes=0 -ignore_ooms=0 \
        -max_total_time="$seconds" -timeout=10 -report_slow_units=5 -rss_limit_mb=4096 -close_fd_mask=3 \
        -artifact_prefix="$work/artifacts/$h/" "$work/corpus/$h" > "$work/$h.log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for h in "${harnesses[@]}"; do
    log=$work/$h.log
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    echo "fuzz_$h: ${last:-no progress line}"
    if [ "$h" = save ]; then
        tally=$(NURLO_FUZZ_TALLY=1 TMPDIR=$work/tmp/$h "$build/fuzz/fuzz_save" -runs=0 "$work/corpus/save" 2>&1 |
            grep '^fuzz_save:' || true)
        echo "${tally:-fuzz_save: no tally}"
        case $tally in "" | *" for 0 of "*) status=1 ;; esac
    fi
    if compgen -G "$work/artifacts/$h/*" >/dev/null; then
        mkdir -p fuzz/findings
        cp "$work/artifacts/$h"/* fuzz/findings/
        echo "fuzz_$h: findings copied to fuzz/findings/ (run $build/fuzz/fuzz_$h on one to see it again):"
        ls "$work/artifacts/$h"
        grep -E -B5 -A40 'ERROR|runtime error|deadly|ALARM' "$log" | head -100 || true
        status=1
    fi
done
exit $status
