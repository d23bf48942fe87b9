#!/usr/bin/env bash
# Checks that each committed story file is what its source compiles to.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v inform6 >/dev/null; then
    echo "inform6 not installed: story check skipped" >&2
    exit 0
fi
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
./build.sh "$fresh"
status=0
while read -r built; do
    committed=${built#"$fresh"/}
    if ! cmp -s "$built" "$committed"; then
        echo "story file out of date: bench/$committed (run bench/build.sh)" >&2
        status=1
    fi
done < <(find "$fresh" -type f | sort)
[ $status -eq 0 ] && echo "Benchmark stories match their sources."
exit $status
