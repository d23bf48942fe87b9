"""Many runs of a story, seeds x command lists, on a Dask cluster.

    python3 examples/dask_runs.py STORY LIST... [--seeds 1000-1007]
        [--workers 2 | --scheduler tcp://HOST:8786]

Each LIST is a file of commands, one a line. Every seed plays every list on
its own machine, from the start. Without --scheduler the runs go to a local
cluster of worker processes. Each worker loads the story once, from bytes
that a worker plugin carries (the workers need no copy of the file), and
plays every run it is given on it.
"""
import argparse
import time

from distributed import Client, LocalCluster, WorkerPlugin, get_worker

import nurlo

PLUGIN = "nurlo-story"


class StoryPlugin(WorkerPlugin):
    """Loads the story when a worker starts and keeps it for its runs."""

    def __init__(self, data):
        self.data = data
        self.story = None
        self.loads = 0

    def setup(self, worker):
        self.story = nurlo.Story(self.data)
        self.loads += 1


def play(story, seed, commands, budget=10_000_000):
    """One run: a machine from the start through the commands (until the
    story stops waiting for a line). A fault or a step over the budget ends
    the run and is reported in it."""
    m = nurlo.Machine(story, seed=seed, budget=budget)
    transcript, trouble = [], None
    try:
        transcript.append(m.start().text)
        for line in commands:
            if m.waiting != "line":
                break
            transcript.append(m.step(line).text)
    except nurlo.Error as e:
        trouble = f"{type(e).__name__}: {e}"
    return {"seed": seed, "commands": len(commands), "score": m.score, "moves": m.moves,
            "waiting": m.waiting, "world_hash": m.world_hash(), "trouble": trouble,
            "transcript": "".join(transcript)}


def play_on_worker(seed, commands):
    return play(get_worker().plugins[PLUGIN].story, seed, commands)


def all_runs(seeds, command_lists):
    return [(seed, commands) for seed in seeds for commands in command_lists]


def runs_in_process(story, runs):
    return [play(story, seed, commands) for seed, commands in runs]


def runs_on_cluster(client, story_bytes, runs):
    """The runs' results in the order of runs."""
    client.upload_file(__file__)  # so the workers find this module's functions
    client.register_worker_plugin(StoryPlugin(story_bytes), name=PLUGIN)
    seeds = [seed for seed, _ in runs]
    lists = [commands for _, commands in runs]
    return client.gather(client.map(play_on_worker, seeds, lists, pure=False))


def loads_per_worker(client):
    """How often each worker has loaded the story, by its address."""
    return client.run(lambda dask_worker: dask_worker.plugins[PLUGIN].loads)


def seed_range(text):
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("story")
    parser.add_argument("lists", nargs="+", help="files of commands, one a line")
    parser.add_argument("--seeds", type=seed_range, default=seed_range("1000-1007"))
    parser.add_argument("--workers", type=int, default=2, help="for the local cluster")
    parser.add_argument("--scheduler", help="the address of a running cluster's scheduler")
    args = parser.parse_args()
    with open(args.story, "rb") as f:
        story_bytes = f.read()
    lists = []
    for name in args.lists:
        with open(name) as f:
            lists.append(f.read().splitlines())
    runs = all_runs(args.seeds, lists)

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    with client:
        start = time.monotonic()
        results = runs_on_cluster(client, story_bytes, runs)
        seconds = time.monotonic() - start
        for r in results:
            print(f"seed {r['seed']}, {r['commands']} commands: score {r['score']}, moves {r['moves']}, "
                  f"{r['waiting']}, world {r['world_hash']:016x}" + (f", {r['trouble']}" if r["trouble"] else ""))
        print(f"{len(results)} runs in {seconds:.2f} s on {len(client.scheduler_info()['workers'])} workers; "
              f"story loads per worker: {sorted(loads_per_worker(client).values())}")


if __name__ == "__main__":
    main()
