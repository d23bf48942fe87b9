#!/usr/bin/env bash
# Compiles every Inform 6 story of a folder (this one unless --folder names
# another, as bench/ does). A source names its versions on its first line,
# "! versions: 3 5 8", and compiles to name.z3, name.z5, ... beside it; a
# second line "! debugging: 5" adds the compiler's debugging information
# file of those versions, name.z5.dbg. With an output folder as argument,
# writes there instead.
set -euo pipefail
folder=$(dirname "$0")
if [ "${1:-}" = "--folder" ]; then folder=$2; shift 2; fi
out=${1:-}
[ -z "$out" ] || out=$(realpath -m "$out")
cd "$folder"
library=/usr/share/inform6/library
find . -name '*.inf' | sort | while read -r source; do
    versions=$(head -n 1 "$source" | sed -n 's/^! versions: *//p')
    [ -n "$versions" ] || continue
    debugging=" $(sed -n '2s/^! debugging: *//p' "$source") "
    dir=$(dirname "$source")
    name=$(basename "$source" .inf)
    for v in $versions; do
        target="$PWD/$dir/$name.z$v"
        if [ -n "$out" ]; then mkdir -p "$out/$dir"; target="$out/$dir/$name.z$v"; fi
        switches=(-q -v"$v")
        [[ $debugging == *" $v "* ]] && switches+=(-k +debugging_name="$target.dbg")
        (cd "$dir" && inform6 "${switches[@]}" +include_path="$library,." "$name.inf" "$target") >/dev/null
    done
done
