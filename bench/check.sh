#!/usr/bin/env bash
# Checks that each committed benchmark story is what its source compiles to.
exec "$(dirname "$0")/../tests/stories/check.sh" --folder "$(dirname "$0")"
