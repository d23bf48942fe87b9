# The module's calls on the demo story and on the driven story, which
# reaches every way a step ends.
import copy
import pickle

import pytest

import nurlo
from conftest import DEMO, DRIVEN, WALKTHROUGH


def test_walkthrough_wins_with_score_and_moves(tea):
    for line in WALKTHROUGH:
        r = tea.step(line)
        assert r.waiting == "line" and r.instructions > 0 and r.errors == ""
    assert "You have won" in r.text
    assert (tea.score, tea.moves) == (6, len(WALKTHROUGH))


def test_story_from_bytes_plays_as_from_path(demo):
    by_path, by_bytes = nurlo.Machine(demo), nurlo.Machine(nurlo.Story(DEMO.read_bytes()))
    assert by_path.start().text == by_bytes.start().text
    assert by_path.step("look under mat").text == by_bytes.step("look under mat").text
    assert nurlo.Story.from_bytes(bytearray(DEMO.read_bytes())).serial == demo.serial == "261221"


def test_snapshot_restore_and_copy_are_independent(tea):
    tea.step("look under mat")
    saved = tea.snapshot()
    assert isinstance(saved, bytes)
    before = tea.world_hash()
    twin, shallow, deep = tea.copy(), copy.copy(tea), copy.deepcopy(tea)
    first = tea.step("unlock door with key").text
    assert "unlock" in first and tea.world_hash() != before
    for other in (twin, shallow, deep):
        assert other.world_hash() == before
        assert other.step("unlock door with key").text == first
    tea.restore(saved)
    assert tea.world_hash() == before
    assert tea.step("unlock door with key").text == first
    changes = tea.changes_since(saved)
    assert changes and all(old != new for _, old, new in changes)


def test_try_actions_from_a_snapshot_or_the_current_state(tea):
    for line in WALKTHROUGH[:8]:
        tea.step(line)
    saved, before = tea.snapshot(), tea.world_hash()
    lines = ["fill kettle", "drink water", b"inventory"]
    given, current = tea.try_actions(lines, saved), tea.try_actions(lines)
    for results in (given, current):
        assert [a.score_change for a in results] == [1, 0, 0]
        assert "fill the kettle" in results[0].text and "copper kettle" in results[2].step.text
        assert not any(a.faulted for a in results)
    assert tea.world_hash() == before and tea.score == 1
    tea.step("south")  # away from the snapshot: trying from it comes back to it
    assert tea.world_hash() != before
    assert [a.text for a in tea.try_actions(lines, saved)] == [a.text for a in given]
    assert tea.world_hash() == before


def test_key_finished_and_exit_status(driven):
    assert driven.step("key").waiting == "key"
    r = driven.key(65)
    assert r.text.startswith("65") and r.waiting == "line"
    r = driven.step("quit")
    assert (r.waiting, r.exit_status, driven.waiting) == ("finished", 0, "finished")
    with pytest.raises(nurlo.Error, match="finished"):
        driven.step("hello")


def test_score_world_and_objects(driven, tea):
    assert driven.try_actions(["score", "hello"])[0].score_change == 1
    assert [(a.score_change, a.memory_changed) for a in driven.try_actions(["score"])] == [(1, True)]
    objects = tea.objects()
    assert [o.number for o in objects] == list(range(1, len(objects) + 1))
    by_name = {o.name: o for o in objects}
    mat, garden = by_name["doormat"], by_name["Front Garden"]
    assert mat.parent == garden.number and tea.object(mat.number).name == "doormat"
    assert all(isinstance(v, bytes) for v in mat.properties.values())
    assert "doormat" in tea.dictionary_words()


def test_budget_stops_a_loop_and_resume_goes_on(driven, driven_story):
    saved = driven.snapshot()
    with pytest.raises(nurlo.BudgetExceeded) as stop:
        driven.step("loop")
    assert isinstance(stop.value, nurlo.Error)
    assert stop.value.result.waiting == "budget" and stop.value.result.instructions == 200_000
    assert driven.waiting == "budget"
    with pytest.raises(nurlo.BudgetExceeded) as again:
        driven.resume(1000)
    assert again.value.result.instructions == 1000
    with pytest.raises(nurlo.Error, match="budget"):
        driven.step("hello")
    assert driven.try_actions(["loop"], saved)[0].step.waiting == "budget"
    driven.restore(saved)
    assert driven.step("hello").text.startswith("[5] hello")
    unbounded = nurlo.Machine(driven_story, budget=None)
    assert unbounded.start().waiting == "line"


@pytest.mark.parametrize(
    "line, message, kind", [("bad", "nvalid", "invalid_instruction"), ("deep", "", "call_stack_overflow")]
)
def test_story_fault_leaves_the_machine_dead_until_restored(driven, line, message, kind):
    saved = driven.snapshot()
    with pytest.raises(nurlo.StoryFault, match=message) as fault:
        driven.step(line)
    assert isinstance(fault.value, nurlo.Error) and fault.value.result.waiting == "line"
    assert fault.value.kind == kind
    assert f"(near {fault.value.pc:06X})" in str(fault.value)
    with pytest.raises(nurlo.Error, match="dead"):
        driven.step("hello")
    (tried,) = driven.try_actions([line], saved)
    assert tried.faulted
    driven.restore(saved)
    assert driven.step("hello").text.startswith("[5] hello")


def test_result_pickles():
    m = nurlo.Machine(nurlo.Story(DRIVEN))
    r = m.start()
    back = pickle.loads(pickle.dumps(r))
    assert (back.text, back.errors, back.waiting, back.instructions) == (r.text, r.errors, r.waiting, r.instructions)
    assert "Driven." in repr(back)


FLOOD = DRIVEN.parent / "flood.z5"  # prints about 32 KB an instruction for ever


def test_output_limit_stops_a_call_and_resume_goes_on():
    m = nurlo.Machine(nurlo.Story(FLOOD), output_limit=100_000)
    with pytest.raises(nurlo.BudgetExceeded, match="output limit") as stop:
        m.start()
    first = stop.value.result
    assert first.waiting == "output_limit" and len(first.text) >= 100_000
    assert m.waiting == "output_limit"
    with pytest.raises(nurlo.BudgetExceeded) as again:
        m.resume()
    # One call of the same instructions with no limit prints the same text.
    whole = nurlo.Machine(nurlo.Story(FLOOD), output_limit=None,
                          budget=first.instructions + again.value.result.instructions)
    with pytest.raises(nurlo.BudgetExceeded) as once:
        whole.start()
    assert once.value.result.waiting == "budget"
    assert once.value.result.text == first.text + again.value.result.text


def test_ctrl_c_stops_an_endless_step_where_resume_goes_on(driven_story):
    import _thread
    import signal
    import threading

    driven = nurlo.Machine(driven_story)
    driven.start()
    # A process started in the background by a shell without job control
    # inherits SIGINT ignored, and interrupt_main then does nothing.
    inherited = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            driven.step("loop")  # no budget: only the interrupt ends it
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, inherited)
    assert driven.waiting == "budget"
    with pytest.raises(nurlo.BudgetExceeded) as stop:
        driven.resume(1000)
    assert stop.value.result.instructions == 1000


def test_a_second_init_is_refused(driven_story):
    m = nurlo.Machine(driven_story)
    m.start()
    with pytest.raises(nurlo.Error, match="once"):
        m.__init__(driven_story)
    assert m.step("hello").text.startswith("[5] hello")
