"""Figures for the module on the light command list ("look" and
"inventory" in turn on the demo story), to set beside
nurlo_bench_library's for the library in C++:

    PYTHONPATH=build-python/python /usr/bin/python3 bench/python_module.py [steps]
"""
import sys
import threading
import time
from pathlib import Path

import nurlo

DEMO = Path(__file__).resolve().parents[1] / "demo" / "teatime.z5"
LIGHT = ["look", "inventory"]


def rate(count, start):
    return count / (time.perf_counter() - start)


def started(story):
    m = nurlo.Machine(story)
    m.start()
    return m


def steps(m, count):
    step = m.step
    for i in range(count):
        step(LIGHT[i & 1])


def threaded_rate(story, threads, count):
    machines = [started(story) for _ in range(threads)]
    workers = [threading.Thread(target=steps, args=(m, count)) for m in machines]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return rate(threads * count, start)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    story = nurlo.Story(DEMO)
    m = started(story)
    saved = m.snapshot()

    start = time.perf_counter()
    steps(m, count)
    plain = rate(count, start)

    start = time.perf_counter()
    for i in range(count):
        m.restore(saved)
        m.step(LIGHT[i & 1])
    restore_step = rate(count, start)

    start = time.perf_counter()
    candidates = 0
    for _ in range(count // 3):
        candidates += len(m.try_actions(["look", "inventory", "north"], saved))
    per_candidate = rate(candidates, start)

    one = threaded_rate(story, 1, count)
    four = threaded_rate(story, 4, count)
    print(f"light list (look, inventory) on the demo from Python, {count} steps")
    print(f"  step                     {plain:10.0f} /s")
    print(f"  restore + step           {restore_step:10.0f} /s  ({100 * restore_step / plain:.0f}% of step)")
    print(f"  try_actions              {per_candidate:10.0f} candidates/s")
    print(f"  one machine, one thread  {one:10.0f} steps/s")
    print(f"  four machines, 4 threads {four:10.0f} steps/s  ({four / one:.2f}x one)")
    print(f"  snapshot                 {len(saved):10d} bytes")


if __name__ == "__main__":
    main()
