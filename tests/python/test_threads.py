# Machines on threads: the interpreter lock is let go while a machine runs,
# one machine on two threads is refused, and neither a machine dropped
# while a thread steps it nor a story dropped under its machines crashes.
import gc
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import nurlo
from conftest import DRIVEN, WALKTHROUGH

# The driven story's loop at this budget keeps a thread inside the machine
# for a good fraction of a second.
LONG = 300_000_000


def play(story):
    m = nurlo.Machine(story)
    texts = [m.start().text] + [m.step(line).text for line in WALKTHROUGH]
    return texts, m.world_hash()


def test_four_machines_on_four_threads_play_as_one_alone(demo):
    alone = play(demo)
    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(play, [demo] * 4)) == [alone] * 4


def looping_machine():
    m = nurlo.Machine(nurlo.Story(DRIVEN), budget=LONG)
    m.start()
    return m


def run_loop(m, outcome):
    """Steps the machine into its loop and keeps what the call raised."""
    try:
        m.step("loop")
    except nurlo.Error as e:
        outcome.append(e)


def start_looping(m, outcome):
    entered = threading.Event()

    def body():
        entered.set()
        run_loop(m, outcome)

    thread = threading.Thread(target=body)
    thread.start()
    entered.wait()
    return thread


def test_another_thread_runs_python_while_a_machine_runs(driven_story):
    outcome = []
    thread = start_looping(looping_machine(), outcome)
    # Were the lock held through the step, this thread would get it back
    # only once the step had ended.
    other = nurlo.Machine(driven_story)
    other.start()
    for _ in range(20):
        other.step("hello")
    assert thread.is_alive()
    thread.join()
    assert isinstance(outcome[0], nurlo.BudgetExceeded)


def test_one_machine_on_two_threads_is_refused():
    # Either side may take the machine first: a snapshot that wins makes
    # the looping thread's step the refused call, and the race is run again.
    for _ in range(20):
        m, outcome = looping_machine(), []
        thread = start_looping(m, outcome)
        refused = 0
        while thread.is_alive():
            try:
                m.snapshot()
            except nurlo.Error as e:
                assert "in use on another thread" in str(e)
                refused += 1
                break
        thread.join()
        if isinstance(outcome[0], nurlo.BudgetExceeded):
            break
        assert "in use on another thread" in str(outcome[0])
    assert refused == 1 and isinstance(outcome[0], nurlo.BudgetExceeded)
    with pytest.raises(nurlo.BudgetExceeded):
        m.resume(1000)  # the machine went on as if nothing had happened


def test_machine_dropped_while_a_thread_steps_it():
    outcome = []
    thread = start_looping(looping_machine(), outcome)
    gc.collect()  # the thread's call holds the machine: nothing is freed under it
    thread.join()
    assert isinstance(outcome[0], nurlo.BudgetExceeded)
    assert outcome[0].result.instructions == LONG


def test_story_dropped_while_its_machines_run():
    story = nurlo.Story(DRIVEN)
    m = nurlo.Machine(story, budget=LONG)
    m.start()
    twin = m.copy()
    outcome = []
    thread = start_looping(m, outcome)
    del story, m
    gc.collect()
    assert twin.step("hello").text.startswith("[5] hello")
    thread.join()
    assert isinstance(outcome[0], nurlo.BudgetExceeded)
    assert nurlo.Machine.copy(twin).step("hello").waiting == "line"
