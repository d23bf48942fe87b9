# examples/agent.py wins the little stories, and its printed path is the
# proof: replayed on a machine of this process, it wins. Its workers may be
# forked, spawned (the machine goes to them pickled) or threads.
import concurrent.futures
import multiprocessing
import re
import subprocess
import sys

import pytest

import nurlo

from conftest import ROOT

AGENT = ROOT / "examples" / "agent.py"
WORLD = ROOT / "tests" / "stories" / "world"
sys.path.insert(0, str(ROOT / "examples"))
import agent  # noqa: E402

STEP = re.compile(r"^ *(\d+)  (.+?) +score (-?\d+)(  \(time passes\))?$")


def run_agent(story, *options):
    """The agent's exit status, its commands with the score it printed
    after each, and its last line."""
    done = subprocess.run([sys.executable, str(AGENT), str(story), "--seed", "7", *options],
                          capture_output=True, text=True, timeout=120)
    lines = done.stdout.splitlines()
    assert lines, done.stderr
    steps = [STEP.match(line) for line in lines[:-1]]
    assert all(steps), lines
    assert [int(s[1]) for s in steps] == list(range(1, len(steps) + 1))
    return done.returncode, [(s[2], int(s[3]), bool(s[4])) for s in steps], lines[-1]


def replay(story, commands):
    """Each command's score and the game's state after the last, by plain
    steps from the start."""
    m = nurlo.Machine(nurlo.Story(story), seed=7)
    m.start()
    scores, game = [], "playing"
    for line in commands:
        game = m.step(line).game_state
        scores.append(m.score)
    return scores, game


def check_win(story, steps):
    """The printed path wins by plain steps, with the scores printed."""
    scores, game = replay(story, [line for line, _, _ in steps])
    assert game == "won"
    assert scores == [score for _, score, _ in steps]


# steep.z5 is won only by letting the tea brew for three turns, which only
# the no-op passes.
@pytest.mark.parametrize("options", [["--workers", "2"], ["--workers", "1", "--threads"]])
def test_agent_waits_for_the_tea(options):
    status, steps, last = run_agent(WORLD / "steep.z5", *options)
    assert status == 0 and last.startswith("won: score 2 of 2") and "(replayed)" in last, last
    check_win(WORLD / "steep.z5", steps)
    assert steps[0][0] == "burn fire" and [no_op for _, _, no_op in steps].count(True) >= 2


# world.z5 takes several rooms' worth of steps; the slices are merged in
# order, so processes and threads, four or two, find the same path.
def test_agent_wins_the_world_the_same_way_on_processes_and_threads():
    runs = [run_agent(WORLD / "world.z5", *options)
            for options in (["--workers", "4"], ["--workers", "2", "--threads"])]
    for status, steps, last in runs:
        assert status == 0 and last.startswith("won: ") and "(replayed)" in last, last
    assert runs[0][1] == runs[1][1]
    check_win(WORLD / "world.z5", runs[0][1])


def test_bound_reached_gives_the_best_path_and_status_1():
    # One expansion lights the fire (a point) but cannot wait for the tea.
    status, steps, last = run_agent(WORLD / "steep.z5", "--expansions", "1")
    assert status == 1 and last.startswith("not won: score 1 of 2 in 1 commands"), last
    assert replay(WORLD / "steep.z5", [line for line, _, _ in steps]) == ([1], "playing")


def test_spawned_workers_take_the_machine_pickled_and_search_the_same():
    # A spawned process (the default on some systems) starts with nothing
    # of its parent's: its machine comes as a pickle.
    m = nurlo.Machine(nurlo.Story(WORLD / "steep.z5"), seed=7, budget=5_000_000)
    m.start()
    start = m.snapshot()
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn"),
                                                initializer=agent.init_worker, initargs=(m,)) as pool:
        found = agent.search(m, pool, 2, 100)
    assert found.won
    path = agent.shortened(m, start, found.path, found.score, found.won)
    _, steps, _ = run_agent(WORLD / "steep.z5", "--workers", "2")
    assert path == [(line, no_op) for line, _, no_op in steps]
