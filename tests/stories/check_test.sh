#!/usr/bin/env bash
# Tests of the story checks (check.sh, toolchain.sh) on small folders of
# their own: a source without a serial is refused before any compile, and
# a committed story that differs is reported by what differs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs check.sh on a folder; expects the status and a line of its
# standard error.
expect() {
    local description=$1 folder=$2 want_status=$3 want_line=$4 status=0
    bash "$here/check.sh" --folder "$folder" >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" != "$want_status" ] || { [ -n "$want_line" ] && ! grep -qF -- "$want_line" "$work/err"; }; then
        echo "FAIL: $description: status $status, standard error:" >&2
        cat "$work/err" >&2
        failures=$((failures + 1))
    else
        echo "ok: $description"
    fi
}

story() {
    mkdir -p "$1"
    printf '! versions: 5\n%s\n[ Main; print "Hello.^"; ];\n' "$2" >"$1/hello.inf"
}

# No serial: refused with the fix, before the compiler runs (so even
# without inform6 installed).
story "$work/unserialled" ''
expect "a source without a serial" "$work/unserialled" 1 \
    'unserialled/hello.inf (add a line such as Serial "261225";'
[ ! -e "$work/unserialled/hello.z5" ] || { echo "FAIL: the check compiled into the folder" >&2; failures=$((failures + 1)); }

if command -v inform6 >/dev/null; then
    story "$work/current" 'Serial "261225";'
    bash "$here/build.sh" --folder "$work/current"
    expect "a story that matches its source" "$work/current" 0 ''

    # Another compiler's version in the committed header.
    cp -r "$work/current" "$work/compiler"
    printf '9.99' | dd of="$work/compiler/hello.z5" bs=1 seek=60 conv=notrunc status=none
    expect "a story made by another compiler" "$work/compiler" 1 \
        'was compiled by Inform 9.99 and the installed inform6 is 6.'

    # The same compiler, another source: out of date.
    cp -r "$work/current" "$work/stale"
    sed -i 's/Hello\./Goodbye./' "$work/stale/hello.inf"
    expect "a story out of step with its source" "$work/stale" 1 'story file out of date: '
else
    echo "inform6 not installed: the comparisons are not tested" >&2
fi
[ $failures -eq 0 ] || exit 1
