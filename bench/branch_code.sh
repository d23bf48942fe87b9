#!/usr/bin/env bash
# Checks, in the machine code of a GCC Release build, that each branch body
# of the main loop, and each fused case of one, picks its side by a
# conditional jump: every way out of the body is a short block of its own
# that loads the link and jumps through it, entered from a conditional
# jump, with no setcc, cmov or indexed load choosing the link. Prints the
# code of one case. Exits 1 if a body fails. x86-64 only.
#
#   bench/branch_code.sh [-b case] [nurlo]
#
# -b case   the case whose code is printed (default jz_body)
# nurlo     the binary to check (default: build-bench-release/nurlo, the
#           Release build bench/run.sh makes, built here first)
#
# The bodies are found through the loop's table of labels: the address of
# its first case (which a PIE binary holds as the addend of a relocation),
# then the offset of case i from it, in the order of the case ids
# (decoding.h's list, read through the preprocessor).
set -euo pipefail
shown=jz_body
while getopts "b:" flag; do
    case $flag in
        b) shown=$OPTARG ;;
        *) sed -n '9,13p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -gt 0 ]; then
    binary=$(realpath "$1")
    cd "$(dirname "$0")/.."
else
    cd "$(dirname "$0")/.."
    release=${NURLO_BENCH_RELEASE:-$PWD/build-bench-release}
    cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DNURLO_TESTS=OFF -DCMAKE_CXX_COMPILER=g++ >/dev/null
    cmake --build "$release" -j"$(nproc)" --target nurlo >/dev/null
    binary=$release/nurlo
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The case names in id order, and the rows that branch.
cat > "$work/cases.cpp" <<'EOF'
#include "interpreter/decoding.h"
#define NAME(name) name
#define ROW_NAMES(code, name, handler, gives) NURLO_BODY_CASES(NAME, name, gives)
#define ROW_GIVES(code, name, handler, gives) name:gives
#define FUSED_NAMES(body, x, y) NURLO_FUSED_NAME(body, x, y)
nurlo_cases: NURLO_CASES(NAME, ROW_NAMES, FUSED_NAMES)
nurlo_gives: NURLO_INLINE_INSTRUCTIONS(ROW_GIVES, ROW_GIVES, ROW_GIVES, ROW_GIVES, ROW_GIVES, ROW_GIVES)
EOF
g++ -std=c++20 -E -P -Isrc "$work/cases.cpp" > "$work/cases.txt"
# The program's loop (loop_form 0) and its table, by their demangled names.
loop='nurlo::core::run_loop<(nurlo::core::loop_form)0>(nurlo::core::machine_state&, bool)'
objdump -d -C --no-show-raw-insn "$binary" | awk -v head="<void $loop>:" '$0 ~ /^[0-9a-f]+ </ && substr($0, index($0, "<")) == head { p = 1; next } /^$/ { p = 0 } p' > "$work/loop.s"
read -r table table_size < <(nm -C -S "$binary" | awk -v name="$loop::labels" 'substr($0, index($0, $4)) == name { print $1, $2 }') || true
readelf -rW "$binary" | awk '$3 == "R_X86_64_RELATIVE" { print $1, $4 }' > "$work/relocations.txt"
[ -s "$work/loop.s" ] && [ -n "$table" ] || { echo "$binary: no run_loop or no label table" >&2; exit 1; }
objdump -s --start-address=0x"$table" --stop-address=$((0x$table + 0x$table_size)) "$binary" > "$work/table.txt"

python3 - "$work" "$table" "$table_size" "$shown" <<'EOF'
import re, struct, sys
work, table, table_size, shown = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16), sys.argv[4]
lines = open(f"{work}/cases.txt").read().splitlines()
def after(tag):
    return next(l for l in lines if l.startswith(tag))[len(tag):].split()
names = after("nurlo_cases:")
branching = ["je_two_case"]
for row in after("nurlo_gives:"):
    name, gives = row.split(":")
    if "branch" in gives:
        branching += [b for b in names if b in (name + "_body", name + "_body_local", name + "_body_global")]
# A fused case of a branch body (a fetch that goes straight on into it)
# ends as the body does.
branching += [n for n in names for b in list(branching) if re.fullmatch(f"fused_{b}_[0-4][0-3]", n)]
addend = {int(o, 16): int(a, 16) for o, a in (l.split() for l in open(f"{work}/relocations.txt"))}
data = b""
for l in open(f"{work}/table.txt"):
    m = re.match(r"\s*([0-9a-f]+)((?: [0-9a-f]{1,8}){1,4})", l)
    if m and int(m.group(1), 16) >= table:
        data += bytes.fromhex(m.group(2).replace(" ", ""))
end = 8 + 4 * len(names)  # then padding to the record's alignment
if not end <= table_size < end + 8 or len(data) < end or table not in addend:
    sys.exit("the label table is not these sources' list of cases: a binary of other sources?")
offsets = struct.unpack(f"<{len(names)}i", data[8:end])
label = {name: addend[table] + offsets[i] for i, name in enumerate(names)}
case_at = {a: n for n, a in label.items()}

code = {}  # address: (mnemonic, operands, text)
order = []
for l in open(f"{work}/loop.s"):
    m = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)", l)
    if m:
        a = int(m.group(1), 16)
        code[a] = (m.group(2), m.group(3), l.rstrip())
        order.append(a)
following = {a: b for a, b in zip(order, order[1:])}
def target(ops):
    m = re.match(r"([0-9a-f]+) <", ops)
    return int(m.group(1), 16) if m else None

def family(name):
    """A body's cases: its three by where it stores, its fused cases."""
    fused = re.fullmatch(r"fused_(.*)_[0-4][0-3]", name)
    return re.sub(r"_(local|global)$", "", fused.group(1) if fused else name)

def walk(body, bound=80):
    """The body's blocks from its label up to its indirect jumps, not
    through another instruction's case, at most bound instructions."""
    start = label[body]
    def other(a):
        return a in case_at and family(case_at[a]) != family(body)
    blocks, seen, todo, from_jcc = {}, set(), [start], {start: False}
    while todo and len(seen) < bound:
        b = todo.pop()
        if b in seen or b not in code:
            continue
        seen.add(b)
        block, a = [], b
        while a in code:
            mn, ops, _ = code[a]
            block.append(a)
            if mn == "jmp" and ops.startswith("*"):
                break
            if mn.startswith("ret") or (mn == "call" and "step_through_table" in ops):
                break  # a replay through the table: out of the body
            if mn.startswith("j"):
                t = target(ops)
                if t is not None and not other(t):
                    todo.append(t)
                    from_jcc.setdefault(t, mn != "jmp")
                if mn != "jmp" and a in following:
                    todo.append(following[a])
                    from_jcc.setdefault(following[a], True)
                break
            a = following.get(a)
            if a in case_at or a in blocks or a in todo:
                if a is not None and not other(a):
                    todo.append(a)
                break
        blocks[b] = block
    return blocks, from_jcc

def chooses(mn, ops):
    return mn.startswith("set") or mn.startswith("cmov") or re.search(r",%r\w+,8\)", ops)

failed = []
for body in branching:
    blocks, from_jcc = walk(body)
    exits = [b for b, block in blocks.items() if code[block[-1]][0] == "jmp" and code[block[-1]][1].startswith("*")]
    bad = [a for b in exits for a in blocks[b] if chooses(*code[a][:2])]
    short = all(len(blocks[b]) <= 4 and from_jcc.get(b) for b in exits)
    ok = len(exits) >= 2 and not bad and short
    print(f"{body:24} {'ok' if ok else 'FAILS'}: {len(exits)} indirect jumps out"
          + ("".join(f"; {code[a][2].strip()}" for a in bad)))
    if not ok:
        failed.append(body)
    if body == shown:
        shown_blocks = blocks
if shown not in branching:
    shown_blocks = walk(shown)[0]
print(f"\n{shown}:")
for b in sorted(shown_blocks):
    for a in shown_blocks[b]:
        print(code[a][2])
    print()
sys.exit(1 if failed else 0)
EOF
