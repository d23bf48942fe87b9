# examples/dask_runs.py on a local cluster of two worker processes gives
# the same results as the same runs in one process, each worker loading
# the story once.
import sys

import pytest

import nurlo

from conftest import DEMO, ROOT, WALKTHROUGH

sys.path.insert(0, str(ROOT / "examples"))
import dask_runs  # noqa: E402

distributed = pytest.importorskip("distributed")

COMMAND_LISTS = [WALKTHROUGH, WALKTHROUGH[:9] + ["score", "inventory"], ["xyzzy", "north", "look under mat"]]


def test_cluster_runs_equal_the_same_runs_in_one_process(demo):
    runs = dask_runs.all_runs(range(1000, 1004), COMMAND_LISTS)
    here = dask_runs.runs_in_process(demo, runs)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  host="127.0.0.1") as cluster, distributed.Client(cluster) as client:
        there = dask_runs.runs_on_cluster(client, DEMO.read_bytes(), runs)
        loads = dask_runs.loads_per_worker(client)
    assert there == here
    assert [(r["seed"], r["score"]) for r in here[:3]] == [(1000, 6), (1000, 2), (1000, 1)]
    assert len(loads) == 2 and set(loads.values()) == {1}


import dask_episodes  # noqa: E402


def test_episodes_batched_per_task_equal_one_process_and_machines_travel(demo):
    seeds = list(range(12))
    here = dask_episodes.episodes(demo, seeds, 20)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  host="127.0.0.1") as cluster, distributed.Client(cluster) as client:
        client.upload_file(str(ROOT / "examples" / "dask_episodes.py"))
        assert dask_episodes.on_cluster(client, demo, seeds, 20, 5) == here
        m = nurlo.Machine(demo)
        m.start()
        moved, snapshot = client.submit(dask_episodes.go_on, m, ["look under mat"]).result()
    m.step("look under mat")
    assert moved.world_hash() == m.world_hash() and snapshot == m.snapshot()
    assert len({r["world_hash"] for r in here}) > 1 and all(r["steps"] == 20 for r in here)


def test_multiprocessing_example_runs():
    import subprocess
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "multiprocessing_machines.py"), str(DEMO)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("same as here") == 4
