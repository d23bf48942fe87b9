#!/usr/bin/env bash
# Checks that the committed demo story is what its source compiles to.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v inform6 >/dev/null; then
    echo "inform6 not installed: demo story check skipped" >&2
    exit 0
fi
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
./build.sh "$fresh/teatime.z5"
if ! cmp -s "$fresh/teatime.z5" teatime.z5; then
    echo "story file out of date: demo/teatime.z5 (run demo/build.sh)" >&2
    exit 1
fi
echo "Demo story matches its source."
