#!/usr/bin/env bash
# Checks that the committed demo story and its debugging file are what its
# source compiles to, after checking that the source names its serial.
set -euo pipefail
cd "$(dirname "$0")"
# shellcheck source=tests/stories/toolchain.sh
source ../tests/stories/toolchain.sh
(cd .. && require_serials demo/teatime.inf)
if ! command -v inform6 >/dev/null; then
    echo "inform6 not installed: demo story check skipped" >&2
    exit 0
fi
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
./build.sh "$fresh/teatime.z5"
for file in teatime.z5 teatime.dbg; do
    if ! cmp -s "$fresh/$file" "$file"; then
        report_difference "$file" "$fresh/$file" "demo/$file" "demo/build.sh"
        exit 1
    fi
done
echo "Demo story and its debugging file match their source."
