# Plays the demo story part way, snapshots, tries three commands from there
# and prints the score (from the checkout: python3 examples/teatime.py).
import nurlo

m = nurlo.Machine(nurlo.Story("demo/teatime.z5"), seed=1234)
print(m.start().text)
for line in open("demo/walkthrough.txt").read().splitlines()[:8]:
    print(">", line, m.step(line).text, sep="\n")
saved = m.snapshot()
tries = ["fill kettle", "drink water", "inventory"]
for line, a in zip(tries, m.try_actions(tries, saved)):
    print(line, "->", a.score_change, a.text)
print("Score:", m.score, "in", m.moves, "moves")
