"""Episodes of a story on a Dask cluster, batched per task: machines and
snapshots travel as pickles, with no worker plugin.

    python3 examples/dask_episodes.py STORY [--episodes 200] [--steps 100]
        [--workers 4 | --scheduler tcp://HOST:8786] [--per-task N]

Each episode is nurlo.Env reset with its seed and stepped with actions
drawn from a short list. The story goes to every worker once
(client.scatter(..., broadcast=True)); a task plays a batch of episodes.
One task per episode is slower than one process (each task costs the
scheduler about a millisecond, more than an episode of 100 light steps);
a batch per worker keeps every worker busy for the whole run.
"""
import argparse
import random
import time

import nurlo

ACTIONS = ["look", "inventory", "north", "south", "east", "west", "take all", "wait"]


def episode(env, seed, steps):
    """One episode: its seed, return, steps and the world where it ended."""
    env.max_steps = steps
    choose = random.Random(seed)
    env.reset(seed=seed)
    total, done, count = 0, False, 0
    while not done:
        _, reward, terminated, truncated, _ = env.step(choose.choice(ACTIONS))
        total, count, done = total + reward, count + 1, terminated or truncated
    return {"seed": seed, "return": total, "steps": count, "world_hash": env.machine.world_hash()}


def episodes(story, seeds, steps):
    """The episodes on one environment: what it learns of the story at its
    first step (the facts behind game_state) it learns once."""
    env = nurlo.Env(story)
    return [episode(env, seed, steps) for seed in seeds]


def chunks(items, size):
    return [items[i:i + size] for i in range(0, len(items), size)]


def on_cluster(client, story, seeds, steps, per_task):
    """The episodes' results in the order of seeds, per_task episodes a task."""
    shared = client.scatter(story, broadcast=True)  # pickled once, as the story's bytes
    futures = client.map(episodes, [shared] * len(chunks(seeds, per_task)), chunks(seeds, per_task),
                         [steps] * len(chunks(seeds, per_task)), pure=False)
    return [r for batch in client.gather(futures) for r in batch]


def go_on(machine, lines):
    """A machine that came from another process, stepped and sent back."""
    for line in lines:
        machine.step(line)
    return machine, machine.snapshot()


def main():
    from distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("story")
    parser.add_argument("--episodes", type=int, default=200)
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--scheduler")
    parser.add_argument("--per-task", type=int, help="episodes a task (default: an equal share per worker)")
    args = parser.parse_args()
    story = nurlo.Story(args.story)
    seeds = list(range(args.episodes))

    start = time.monotonic()
    here = episodes(story, seeds, args.steps)
    one_process = len(seeds) / (time.monotonic() - start)

    client = Client(args.scheduler) if args.scheduler else Client(
        LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None))
    with client:
        workers = len(client.scheduler_info()["workers"])
        client.upload_file(__file__)
        per_task = args.per_task or -(-len(seeds) // workers)
        on_cluster(client, story, seeds[:workers], args.steps, 1)  # warm the workers
        rates = {}
        for size in (1, per_task):
            start = time.monotonic()
            there = on_cluster(client, story, seeds, args.steps, size)
            rates[size] = len(seeds) / (time.monotonic() - start)
            assert there == here, "the cluster's episodes differ from this process's"
        m = nurlo.Machine(story)
        m.start()
        moved, snapshot = client.submit(go_on, m, ["look", "inventory"]).result()
        m.step("look"), m.step("inventory")
        assert moved.world_hash() == m.world_hash() and snapshot == m.snapshot()
    print(f"{len(seeds)} episodes x {args.steps} steps: one process {one_process:.0f}/s; "
          f"{workers} workers, a task per episode {rates[1]:.0f}/s, "
          f"{per_task} a task {rates[per_task]:.0f}/s ({rates[per_task] / one_process:.2f}x one process)")


if __name__ == "__main__":
    main()
