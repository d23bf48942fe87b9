#!/usr/bin/env bash
# Compiles the demo story, teatime.inf, into teatime.z5 beside it. With a
# file name as argument, writes the story there instead.
set -euo pipefail
target=$(realpath -m "${1:-$(dirname "$0")/teatime.z5}")
cd "$(dirname "$0")"
inform6 -q -v5 +include_path=/usr/share/inform6/library teatime.inf "$target" >/dev/null
