# Plays the demo story part way, snapshots, tries three commands from there
# and prints the score. The demo story is found from this file's own place,
# so it runs from any folder once the module imports (docs/python.md).
from pathlib import Path

import nurlo

demo = Path(__file__).resolve().parent.parent / "demo"
m = nurlo.Machine(nurlo.Story(demo / "teatime.z5"), seed=1234)
print(m.start().text)
for line in (demo / "walkthrough.txt").read_text().splitlines()[:8]:
    print(">", line, m.step(line).text, sep="\n")
saved = m.snapshot()
tries = ["fill kettle", "drink water", "inventory"]
for line, a in zip(tries, m.try_actions(tries, saved)):
    print(line, "->", a.score_change, a.text)
print("Score:", m.score, "in", m.moves, "moves")
