#!/usr/bin/env bash
# Runs tests/packages.sh, and the package step of build.sh, against a fake
# system: a PATH of empty commands, a dpkg-query that answers from a folder
# of package states, an apt-get that logs its calls and installs by writing
# those states (or fails, when told to), and an id that says who runs it.
# Nothing of the real system is asked or changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

commands=(g++ make cmake clang++ llvm-ar valgrind inform6 faketime node npm)
libraries=(libgtest-dev libclang-rt-14-dev inform6-library libedit-dev libexpat1-dev libxxhash-dev nlohmann-json3-dev pybind11-dev
    python3-pybind11 python3-dev python3-pytest python3-venv python3-setuptools python3-wheel python3-distributed)

# A fresh fake system where everything is installed and uid is $1.
fake_system() {
    rm -rf "$work/sys"
    mkdir -p "$work/sys/bin" "$work/sys/status" "$work/sys/provides"
    local c l
    for c in "${commands[@]}"; do add_command "$c"; done
    for l in "${libraries[@]}"; do echo "install ok installed" > "$work/sys/status/$l"; done
    printf '#!/bin/bash\necho %s\n' "$1" > "$work/sys/bin/id"
    cat > "$work/sys/bin/dpkg-query" <<EOF
#!/bin/bash
f=$work/sys/status/\${@: -1}
if [ -f "\$f" ]; then printf %s "\$(< "\$f")"; exit 0; fi
echo "dpkg-query: no packages found matching \${@: -1}" >&2
exit 1
EOF
    cat > "$work/sys/bin/apt-get" <<EOF
#!/bin/bash
echo "\$*" >> $work/sys/apt.log
[ -f $work/sys/fail-\$1 ] && exit 100
[ "\$1" = install ] || exit 0
for p in "\$@"; do
    [ "\${p#-}" = "\$p" ] || continue
    echo "install ok installed" > $work/sys/status/\$p
    [ -f $work/sys/provides/\$p ] && printf '' > $work/sys/bin/\$(< $work/sys/provides/\$p)
    [ -f $work/sys/provides/\$p ] && /bin/chmod +x $work/sys/bin/\$(< $work/sys/provides/\$p)
done
exit 0
EOF
    /bin/chmod +x "$work/sys/bin/"*
    : > "$work/sys/apt.log"
}

add_command() { : > "$work/sys/bin/$1"; /bin/chmod +x "$work/sys/bin/$1"; }

# Removes a command; apt-get brings it back when it installs package $2.
remove_command() { rm "$work/sys/bin/$1"; echo "$1" > "$work/sys/provides/$2"; }

run_setup() {
    status=0
    env -i PATH="$work/sys/bin" "$BASH" "$here/packages.sh" > "$work/out" 2> "$work/err" || status=$?
}

expect() {
    local name=$1 want_status=$2 want_apt=$3 want_err=$4
    if [ "$status" != "$want_status" ] || [ "$(< "$work/sys/apt.log")" != "$want_apt" ] ||
        { [ -n "$want_err" ] && ! grep -qxF -- "$want_err" "$work/err"; }; then
        echo "FAILED: $name (status $status)" >&2
        echo "--- apt-get calls:" >&2; cat "$work/sys/apt.log" >&2
        echo "--- standard error:" >&2; cat "$work/err" >&2
        failures=$((failures + 1))
    fi
}

fake_system 1000
run_setup
expect "everything installed: nothing to do" 0 "" ""
[ -s "$work/out" ] && { echo "FAILED: everything installed: printed $(< "$work/out")" >&2; failures=$((failures + 1)); }

# Each state dpkg can leave a library in, for someone who is not root.
while read -r state want; do
    fake_system 1000
    if [ "$state" = unknown ]; then rm "$work/sys/status/libedit-dev"; else echo "${state//_/ }" > "$work/sys/status/libedit-dev"; fi
    run_setup
    if [ "$want" = present ]; then
        expect "libedit-dev $state counts as installed" 0 "" ""
    else
        expect "libedit-dev $state counts as missing" 1 "" \
            "    apt-get install -y --no-install-recommends libedit-dev"
    fi
done <<'EOF'
install_ok_installed present
hold_ok_installed present
deinstall_ok_config-files missing
unknown_ok_not-installed missing
install_reinstreq_half-installed missing
unknown missing
EOF

# Missing commands and libraries, not root: stops before apt-get, with the
# whole line, in the order of the list.
fake_system 1000
remove_command clang++ clang
remove_command inform6 inform6-compiler
rm "$work/sys/status/libclang-rt-14-dev" "$work/sys/status/inform6-library"
run_setup
expect "not root: the apt-get line, no apt-get call" 1 "" \
    "    apt-get install -y --no-install-recommends clang libclang-rt-14-dev inform6-compiler inform6-library"

# The same as root: one update, then one install of exactly those.
fake_system 0
remove_command clang++ clang
remove_command inform6 inform6-compiler
rm "$work/sys/status/libclang-rt-14-dev" "$work/sys/status/inform6-library"
run_setup
expect "root: update once, then install" 0 \
    "update
install -y --no-install-recommends clang libclang-rt-14-dev inform6-compiler inform6-library" ""

# Root, but the install leaves the command missing (a package that does not
# provide it): the setup must not claim success.
fake_system 0
rm "$work/sys/bin/valgrind"
run_setup
expect "root: still missing after install" 1 \
    "update
install -y --no-install-recommends valgrind" "Still missing after apt-get install: valgrind"

# Root, but apt-get install fails (offline): the setup stops with its status.
fake_system 0
rm "$work/sys/bin/valgrind"
: > "$work/sys/fail-install"
run_setup
expect "root: apt-get install fails" 100 \
    "update
install -y --no-install-recommends valgrind" ""

# The package step of build.sh: only libedit-dev and libexpat1-dev count
# (clang, which only the tests need, is missing too), and it never stops
# the build. Without one of them at the end, it says how to add it, on
# standard error. Columns: case, uid, the libraries missing (+ between
# them), the apt-get call that fails, arguments, apt-get calls (; between
# them), what it says is missing (+ between them; nothing: it says nothing).
editing_note="nurlo was built without line editing: no command history or arrow keys at its prompt."
debugging_note="nurlo was built without reading debugging files: no source-level debugging with -k."
install_line="install -y --no-install-recommends libedit-dev"
while IFS='|' read -r name uid gone fails args want_apt want_note; do
    fake_system "$uid"
    remove_command clang++ clang
    for library in ${gone//+/ }; do rm "$work/sys/status/$library"; done
    [ -n "$fails" ] && : > "$work/sys/fail-$fails"
    status=0
    # shellcheck disable=SC2086 # $args is zero or more words
    env -i PATH="$work/sys/bin" "$BASH" "$here/../build.sh" --packages-only $args \
        > "$work/out" 2> "$work/err" || status=$?
    if [ -n "$want_note" ]; then
        for library in ${want_note//+/ }; do
            note=$editing_note
            [ "$library" = libexpat1-dev ] && note=$debugging_note
            expect "build: $name ($library)" 0 "${want_apt//;/$'\n'}" "$note"
        done
        expect "build: $name (the line to run)" 0 "${want_apt//;/$'\n'}" \
            "    apt-get install -y --no-install-recommends ${want_note//+/ }"
    else
        expect "build: $name" 0 "${want_apt//;/$'\n'}" ""
        [ -s "$work/err" ] && { echo "FAILED: build: $name: said $(< "$work/err")" >&2; failures=$((failures + 1)); }
    fi
done <<EOF
root, libedit-dev missing: installs it alone|0|libedit-dev|||update;$install_line|
not root: no apt-get, builds without|1000|libedit-dev||||libedit-dev
root, apt-get install fails: builds without|0|libedit-dev|install||update;$install_line|libedit-dev
root, apt-get update fails: no install, builds without|0|libedit-dev|update||update|libedit-dev
line editing switched off: nothing installed or said|0|libedit-dev||-DNURLO_LINE_EDITING=OFF||
switched off, then on again: installs it|0|libedit-dev||-DNURLO_LINE_EDITING=OFF -DNURLO_LINE_EDITING:BOOL=ON|update;$install_line|
libedit-dev there: nothing to do|0|||||
root, libexpat1-dev missing: installs it alone|0|libexpat1-dev|||update;install -y --no-install-recommends libexpat1-dev|
root, both missing: one install of both|0|libedit-dev+libexpat1-dev|||update;$install_line libexpat1-dev|
not root, both missing: one line names both|1000|libedit-dev+libexpat1-dev||||libedit-dev+libexpat1-dev
debugging files switched off: only libedit-dev|1000|libedit-dev+libexpat1-dev||-DNURLO_DEBUG_FILES=OFF||libedit-dev
EOF

# The library the build needs (libxxhash-dev): root installs it, as the
# optional ones; without it at the end of the package step build.sh stops
# with status 1 and the line that adds it. Columns: case, uid, the apt-get
# call that fails, status, apt-get calls (; between them), a line of
# standard error.
xxhash_install="install -y --no-install-recommends libxxhash-dev"
while IFS='|' read -r name uid fails want_status want_apt want_err; do
    fake_system "$uid"
    rm "$work/sys/status/libxxhash-dev"
    [ -n "$fails" ] && : > "$work/sys/fail-$fails"
    status=0
    env -i PATH="$work/sys/bin" "$BASH" "$here/../build.sh" --packages-only > "$work/out" 2> "$work/err" || status=$?
    expect "build: $name" "$want_status" "${want_apt//;/$'\n'}" "$want_err"
done <<EOF
root, libxxhash-dev missing: installs it|0||0|update;$xxhash_install|
not root, libxxhash-dev missing: stops with the line|1000||1||    apt-get $xxhash_install
not root, libxxhash-dev missing: says what it lacks|1000||1||nurlo cannot be built without libxxhash-dev (hashing snapshots and stories).
root, apt-get install fails: stops|0|install|1|update;$xxhash_install|    apt-get $xxhash_install
EOF

if [ $failures -gt 0 ]; then
    echo "$failures package setup case(s) failed." >&2
    exit 1
fi
echo "Package setup cases passed."
