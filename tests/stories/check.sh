#!/usr/bin/env bash
# Checks that each committed story file of a folder (this one unless
# --folder names another) is what its source compiles to, after checking
# that every source names its serial (see toolchain.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/stories/toolchain.sh
source "$here/toolchain.sh"
folder=$here
if [ "${1:-}" = "--folder" ]; then folder=$(cd "$2" && pwd); fi
name=$(realpath --relative-to="$here/../.." "$folder")
# The sources build.sh compiles: those whose first line names versions.
mapfile -t sources < <(cd "$folder" && grep -l -m1 '^! versions:' $(find . -name '*.inf' | sort) /dev/null | sed "s|^\./|$name/|")
(cd "$here/../.." && require_serials "${sources[@]}")
if ! command -v inform6 >/dev/null; then
    echo "inform6 not installed: story check skipped" >&2
    exit 0
fi
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
"$here/build.sh" --folder "$folder" "$fresh"
cd "$folder"
status=0
while read -r built; do
    committed=${built#"$fresh"/}
    if ! cmp -s "$built" "$committed"; then
        report_difference "$committed" "$built" "$name/$committed" "$name/build.sh"
        status=1
    fi
done < <(find "$fresh" -type f | sort)
[ $status -eq 0 ] && echo "Stories in $name match their sources."
exit $status
