#!/usr/bin/env bash
# Compiles every benchmark story. A source names its versions on its
# first line, "! versions: 5 8", and compiles to name.z5, name.z8 beside
# it. With an output folder as argument, writes there instead.
set -euo pipefail
cd "$(dirname "$0")"
out=${1:-}
library=/usr/share/inform6/library
find . -name '*.inf' | sort | while read -r source; do
    versions=$(head -n 1 "$source" | sed -n 's/^! versions: *//p')
    [ -n "$versions" ] || continue
    dir=$(dirname "$source")
    name=$(basename "$source" .inf)
    for v in $versions; do
        target="$PWD/$dir/$name.z$v"
        if [ -n "$out" ]; then mkdir -p "$out/$dir"; target="$out/$dir/$name.z$v"; fi
        (cd "$dir" && inform6 -q -v"$v" +include_path="$library,." "$name.inf" "$target") >/dev/null
    done
done
