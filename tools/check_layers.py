#!/usr/bin/env python3
"""Checks that no source under src/ includes a folder of a higher layer.

The layers, bottom up, are listed in LAYERS; src/main.cpp sits on top. The
one pair allowed to include each other is text and console: printing goes
down to the screen and reading a line comes back up to the dictionary.

    check_layers.py [--graph] [ROOT]

ROOT is the tree to check (the repository by default). --graph prints the
include graph at folder level, one arrow a line, upward arrows marked.
Exits 1 naming each offending file and include.
"""
import pathlib
import re
import sys

LAYERS = ["vm", "random", "text", "objects", "console", "persist", "debug",
          "interpreter", "startup", "api"]
ALLOWED_UP = {("text", "console")}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)


def folder_of(path, src):
    parts = path.relative_to(src).parts
    return parts[0] if len(parts) > 1 else "main"


def rank(folder):
    return LAYERS.index(folder) if folder in LAYERS else len(LAYERS)


def main(argv):
    graph = "--graph" in argv
    args = [a for a in argv if a != "--graph"]
    root = pathlib.Path(args[0] if args else pathlib.Path(__file__).parent.parent)
    src = root / "src"
    files = sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".h"))
    if not files:
        print(f"check_layers: no sources under {src}", file=sys.stderr)
        return 1
    arrows = set()
    faults = []
    for path in files:
        own = folder_of(path, src)
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = pathlib.PurePosixPath(match.group(1))
            # Only includes of a folder of src/ (public headers such as
            # nurlo/nurlo.h and the tree's own generated files stay out).
            if len(target.parts) < 2 or not (src / target.parts[0]).is_dir():
                continue
            other = target.parts[0]
            if other == own:
                continue
            arrows.add((own, other))
            up = rank(other) > rank(own) and (own, other) not in ALLOWED_UP
            if up or own not in LAYERS + ["main"] or other not in LAYERS:
                line = text.count("\n", 0, match.start()) + 1
                faults.append(f"{path.relative_to(root)}:{line}: {own}/ includes "
                              f"{match.group(1)} of a higher layer")
    if graph:
        for own, other in sorted(arrows, key=lambda a: (rank(a[0]), rank(a[1]))):
            mark = "  (up)" if rank(other) > rank(own) else ""
            print(f"{own} -> {other}{mark}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
