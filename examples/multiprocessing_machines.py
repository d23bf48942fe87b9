"""Machines that travel between processes: a pool of workers each takes a
pickled machine, plays on from where it was, and sends it back.

    python3 examples/multiprocessing_machines.py STORY
"""
import multiprocessing
import sys

import nurlo


def play_on(machine, lines):
    texts = [machine.step(line).text for line in lines]
    return machine, texts


def main():
    story = nurlo.Story(sys.argv[1])
    machines = []
    for seed in range(1000, 1004):
        m = nurlo.Machine(story, seed=seed)
        m.start()
        machines.append(m)
    lines = ["look", "inventory"]
    with multiprocessing.Pool(2) as pool:
        back = pool.starmap(play_on, [(m, lines) for m in machines])
    for m, (moved, texts) in zip(machines, back):
        here = [m.step(line).text for line in lines]
        assert texts == here and moved.world_hash() == m.world_hash()
        print(f"seed {m.options()['seed']}: moves {moved.moves}, world {moved.world_hash():016x}, same as here")


if __name__ == "__main__":
    main()
