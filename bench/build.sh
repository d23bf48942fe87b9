#!/usr/bin/env bash
# Compiles every benchmark story, as tests/stories/build.sh does for the
# test stories ("! versions: 5 8" on a source's first line).
exec "$(dirname "$0")/../tests/stories/build.sh" --folder "$(dirname "$0")" "$@"
