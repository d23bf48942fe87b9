#!/usr/bin/env bash
# Compiles the demo story, teatime.inf, into teatime.z5 beside it, with the
# compiler's debugging information file teatime.dbg (for nurlo -k). With a
# file name as argument, writes the story there instead, and the debugging
# file beside it.
set -euo pipefail
target=$(realpath -m "${1:-$(dirname "$0")/teatime.z5}")
cd "$(dirname "$0")"
inform6 -q -k -v5 +include_path=/usr/share/inform6/library +debugging_name="${target%.z5}.dbg" teatime.inf "$target" >/dev/null
