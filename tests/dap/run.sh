#!/usr/bin/env bash
# Runs the debug adapter's protocol tests: `nurlo --dap` driven by the
# protocol's own test client (@vscode/debugadapter-testsupport, under
# mocha), on the demo story and the fixtures of tests/stories/dap.
#
#   tests/dap/run.sh BUILD_DIR|NURLO     (the folder holding nurlo, or nurlo itself)
#
# Installs the client with `npm ci` from the committed lock file into
# tests/dap/node_modules. Where the npm registry cannot be reached, says so
# and skips the tests (status 0, a "skipped: ..." line); any other failure
# of npm fails. Extra arguments go to mocha (--grep pause, for example).
set -euo pipefail
target=${1:?usage: tests/dap/run.sh BUILD_DIR|NURLO [MOCHA ARGUMENTS...]}
shift
[ -d "$target" ] && target=$target/nurlo
if [ ! -x "$target" ]; then
    echo "tests/dap/run.sh: no nurlo at $target" >&2
    exit 1
fi
nurlo=$(realpath "$target")
cd "$(dirname "$0")"
for command in node npm; do
    if ! command -v $command >/dev/null; then
        echo "tests/dap/run.sh: $command is not installed (tests/packages.sh installs nodejs and npm)" >&2
        exit 1
    fi
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# --prefer-offline: a client already in npm's cache installs without the
# registry.
if ! npm ci --prefer-offline --no-audit --no-fund >"$log" 2>&1; then
    if grep -Eq 'E(NOTFOUND|AI_AGAIN|CONNREFUSED|CONNRESET|TIMEDOUT|NETUNREACH|HOSTUNREACH)|network|socket hang up|getaddrinfo' "$log"; then
        reason=$(grep -Em1 'E(NOTFOUND|AI_AGAIN|CONNREFUSED|CONNRESET|TIMEDOUT|NETUNREACH|HOSTUNREACH)|network|socket hang up|getaddrinfo' "$log")
        echo "skipped: the debug adapter's protocol tests: npm ci cannot reach the npm registry ($reason)"
        exit 0
    fi
    echo "tests/dap/run.sh: npm ci failed:" >&2
    cat "$log" >&2
    exit 1
fi
NURLO=$nurlo exec node_modules/.bin/mocha "test/*.test.js" "$@"
