"""Figures for environments at scale, on the light list (look, inventory):
Batch from Python for 1, 2, 4, 8 machines on as many threads, one machine
per Python thread, one machine per process, Env.step against Machine.step, pickling (in band, and
protocol 5 with its buffers out of band) against copy().

    PYTHONPATH=build-python/python /usr/bin/python3 bench/env.py [steps] [story]
"""
import multiprocessing
import os
import pickle
import sys
import threading
import time
from pathlib import Path

import nurlo

DEMO = Path(__file__).resolve().parents[1] / "demo" / "teatime.z5"
LIGHT = ["look", "inventory"]


def batch_rate(story, n, steps):
    b = nurlo.Batch(story, n, threads=n)
    b.start()
    lines = [[LIGHT[0]] * n, [LIGHT[1]] * n]
    start = time.perf_counter()
    for i in range(steps):
        b.step(lines[i & 1])
    return n * steps / (time.perf_counter() - start)


def vector_rate(story, n, steps):
    v = nurlo.VectorEnv(story, n, threads=n)
    v.reset()
    lines = [[LIGHT[0]] * n, [LIGHT[1]] * n]
    start = time.perf_counter()
    for i in range(steps):
        v.step(lines[i & 1])
    return n * steps / (time.perf_counter() - start)


def thread_rate(story, n, steps):
    machines = [nurlo.Machine(story) for _ in range(n)]
    for m in machines:
        m.start()

    def run(m):
        for i in range(steps):
            m.step(LIGHT[i & 1])

    threads = [threading.Thread(target=run, args=(m,)) for m in machines]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return n * steps / (time.perf_counter() - start)


def process_steps(machine, steps, ready, go, results):
    for i in range(500):  # warm, as the other columns' machines are
        machine.step(LIGHT[i & 1])
    ready.put(None)
    go.wait()
    start = time.perf_counter()
    for i in range(steps):
        machine.step(LIGHT[i & 1])
    results.put((start, time.perf_counter()))


def process_rate(story, n, steps):
    """n processes, each stepping its own machine (sent by pickling), timed
    from the first start to the last end."""
    context = multiprocessing.get_context("spawn")
    ready, results, go = context.Queue(), context.Queue(), context.Event()
    machines = [nurlo.Machine(story) for _ in range(n)]
    for m in machines:
        m.start()
    workers = [context.Process(target=process_steps, args=(m, steps, ready, go, results)) for m in machines]
    for w in workers:
        w.start()
    for _ in workers:
        ready.get()
    go.set()
    spans = [results.get() for _ in workers]
    for w in workers:
        w.join()
    return n * steps / (max(end for _, end in spans) - min(start for start, _ in spans))


def per_call(count, call):
    start = time.perf_counter()
    for _ in range(count):
        call()
    return (time.perf_counter() - start) / count * 1e6


def round_trip_out_of_band(value):
    buffers = []
    data = pickle.dumps(value, protocol=5, buffer_callback=buffers.append)
    return pickle.loads(data, buffers=buffers)


def main():
    steps = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    story = nurlo.Story(sys.argv[2] if len(sys.argv) > 2 else DEMO)
    print(f"{steps} steps a machine, {os.cpu_count()} cores")
    base = {}
    print("machines   Batch/s  x one   VectorEnv/s  x one   threads/s  x one   processes/s  x one")
    for n in (1, 2, 4, 8):
        b, v, t = batch_rate(story, n, steps), vector_rate(story, n, steps), thread_rate(story, n, steps)
        p = process_rate(story, n, steps)
        base = base or {"b": b, "v": v, "t": t, "p": p}
        print(f"{n:8}  {b:8.0f}  {b / base['b']:5.2f}  {v:11.0f}  {v / base['v']:5.2f}  {t:10.0f}  {t / base['t']:5.2f}"
              f"  {p:12.0f}  {p / base['p']:5.2f}")

    m = nurlo.Machine(story)
    m.start()
    env = nurlo.Env(story)
    env.reset()
    plain = per_call(steps, lambda: m.step("look").text)
    stepped = per_call(steps, lambda: env.step("look"))
    print(f"Machine.step(...).text {plain:.2f} us, Env.step {stepped:.2f} us ({100 * (stepped / plain - 1):+.0f}%)")
    made = per_call(2000, lambda: nurlo.Machine(story))
    copied = per_call(2000, m.copy)
    pickled = per_call(2000, lambda: pickle.loads(pickle.dumps(m)))
    out_of_band = per_call(2000, lambda: round_trip_out_of_band(m))
    print(f"Machine() {made:.1f} us, copy() {copied:.1f} us, pickle + unpickle {pickled:.1f} us "
          f"({pickled / copied:.2f}x copy), pickle {len(pickle.dumps(m))} bytes")
    print(f"pickle + unpickle, protocol 5 with the story's bytes out of band (as Dask sends them) "
          f"{out_of_band:.1f} us ({out_of_band / copied:.2f}x copy)")


if __name__ == "__main__":
    main()
