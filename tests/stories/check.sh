#!/usr/bin/env bash
# Checks that each committed story file of a folder (this one unless
# --folder names another) is what its source compiles to.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=$here
if [ "${1:-}" = "--folder" ]; then folder=$(cd "$2" && pwd); fi
if ! command -v inform6 >/dev/null; then
    echo "inform6 not installed: story check skipped" >&2
    exit 0
fi
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
"$here/build.sh" --folder "$folder" "$fresh"
cd "$folder"
name=$(realpath --relative-to="$here/../.." "$folder")
status=0
while read -r built; do
    committed=${built#"$fresh"/}
    if ! cmp -s "$built" "$committed"; then
        echo "story file out of date: $name/$committed (run $name/build.sh)" >&2
        status=1
    fi
done < <(find "$fresh" -type f | sort)
[ $status -eq 0 ] && echo "Stories in $name match their sources."
exit $status
