#!/usr/bin/env bash
# The layer check (tools/check_layers.py) on small trees made for it: an
# include of a higher layer fails, naming the file, the line and the
# include, in a source or a header; the text <-> console pair, includes
# of a lower layer or of the folder itself, main.cpp and the debug
# adapter beside it pass, and no layer includes the adapter; a folder
# in no layer fails. Then the check on the real tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check="python3 $root/tools/check_layers.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree with every layer's folder and one header in each.
make_tree() {
    rm -rf "$work/tree"
    for folder in vm random text objects console persist debug interpreter startup api dap; do
        mkdir -p "$work/tree/src/$folder"
        echo '#pragma once' > "$work/tree/src/$folder/$folder.h"
    done
}

# expect STATUS MESSAGE FILE TEXT...: the tree with FILE (under src/)
# holding the lines TEXT gives STATUS, and its errors hold MESSAGE (an
# empty MESSAGE: no errors at all).
expect() {
    local status=$1 message=$2 file=$3
    shift 3
    make_tree
    mkdir -p "$(dirname "$work/tree/src/$file")"
    printf '%s\n' "$@" > "$work/tree/src/$file"
    local got=0
    $check "$work/tree" 2> "$work/err" > /dev/null || got=$?
    local said=0
    if [ -n "$message" ]; then grep -qF -- "$message" "$work/err" || said=1; else [ ! -s "$work/err" ] || said=1; fi
    if [ "$got" != "$status" ] || [ "$said" != 0 ]; then
        echo "FAIL: src/$file gave status $got (wanted $status, with \"$message\"):"
        cat "$work/err"
        failures=$((failures + 1))
    fi
}

expect 1 'src/vm/fatal.cpp:3: vm/ includes debug/debug.h, of the higher layer debug/' \
    vm/fatal.cpp '#include <cstdio>' '' '#include "debug/debug.h"'
expect 1 'src/objects/objects.h:2: objects/ includes console/console.h' \
    objects/objects.h '#pragma once' '  #  include "console/console.h"'
expect 1 'src/console/input.cpp:1: console/ includes debug/debug.h' \
    console/input.cpp '#include "debug/debug.h"'
expect 1 'src/debug/profile.cpp:2: debug/ includes interpreter/interpreter.h' \
    debug/profile.cpp '#include "vm/vm.h"' '#include "interpreter/interpreter.h"'
expect 1 'src/extra/ is in no layer' extra/extra.cpp '#include "vm/vm.h"'
expect 0 '' text/decode.cpp '#include "console/console.h"' '#include "text/text.h"' '#include "vm/vm.h"'
expect 0 '' console/output.cpp '#include "text/text.h"'
expect 0 '' api/machine.cpp '#include "nurlo/nurlo.h"' '#include "startup/startup.h"' '#include "vm/vm.h"'
expect 0 '' vm/calls.cpp '// #include "debug/debug.h" is a comment' '#include "vm/vm.h"'
expect 0 '' main.cpp '#include "api/api.h"' '#include "vm/vm.h"'
# The debug adapter sits beside main: it includes any layer, none includes it.
expect 0 '' dap/session.cpp '#include "api/api.h"' '#include "startup/startup.h"' '#include "debug/debugging.h"'
expect 1 'src/api/machine.cpp:1: api/ includes dap/dap.h, of the higher layer dap/' api/machine.cpp '#include "dap/dap.h"'
expect 1 'src/debug/debugger.cpp:1: debug/ includes dap/dap.h' debug/debugger.cpp '#include "dap/dap.h"'

# The real tree.
if ! $check "$root" > /dev/null; then
    echo "FAIL: the sources include a higher layer (above)"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "layer check: all cases passed"
exit $((failures > 0))
