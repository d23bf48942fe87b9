#!/usr/bin/env python3
"""Checks that no source under src/ includes a folder of a higher layer.

    check_layers.py [--graph] [ROOT]

The layers, bottom up, are LAYERS; src/main.cpp sits on top of them all,
with the editor's debug adapter (src/dap/, TOP) beside it.
The one pair allowed to include each other is text and console: printing
goes down to the screen, and reading a line comes back up to the
dictionary. ROOT is the tree to check (by default the one this script is
in); --graph prints the include graph at folder level, an arrow a line,
with the arrows that run up marked. Exits 1 naming each offending file
and include, and each folder of src/ that is in no layer.
"""
import pathlib
import re
import sys

LAYERS = ["vm", "random", "text", "objects", "console", "persist", "debug",
          "interpreter", "startup", "api"]
# Beside main on top: they may include any layer, and no layer includes them.
TOP = ["dap"]
ALLOWED_UP = {("text", "console")}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"/]+)/[^"]*"', re.MULTILINE)


def rank(folder):
    if folder in TOP:
        return len(LAYERS)
    return LAYERS.index(folder) if folder in LAYERS else len(LAYERS) + 1


def main(argv):
    graph = "--graph" in argv
    args = [a for a in argv if a != "--graph"]
    root = pathlib.Path(args[0]) if args else pathlib.Path(__file__).resolve().parent.parent
    src = root / "src"
    files = sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".h"))
    if not files:
        print(f"check_layers: no sources under {src}", file=sys.stderr)
        return 1
    faults = [f"{folder.relative_to(root)}/ is in no layer (LAYERS in tools/check_layers.py)"
              for folder in sorted(p for p in src.iterdir() if p.is_dir() and p.name not in LAYERS + TOP)]
    arrows = set()
    for path in files:
        parts = path.relative_to(src).parts
        own = parts[0] if len(parts) > 1 else "main"
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            other = match.group(1)
            # Folders of src/ only: nurlo/nurlo.h is the public header.
            if other == own or not (src / other).is_dir():
                continue
            arrows.add((own, other))
            if own != "main" and own not in TOP and rank(other) > rank(own) and (own, other) not in ALLOWED_UP:
                line = text.count("\n", 0, match.start()) + 1
                include = match.group(0).split('"')[1]
                faults.append(f"{path.relative_to(root)}:{line}: {own}/ includes {include}, "
                              f"of the higher layer {other}/")
    if graph:
        for own, other in sorted(arrows, key=lambda a: (rank(a[0]) if a[0] != "main" else 99, rank(a[1]))):
            up = own != "main" and own not in TOP and rank(other) > rank(own)
            print(f"{own} -> {other}{'  (up)' if up else ''}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
