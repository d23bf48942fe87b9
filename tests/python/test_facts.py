# The world's facts through the module: the same names as the library's.
import pickle
from pathlib import Path

import pytest

import nurlo

WORLD = Path(__file__).resolve().parents[1] / "stories" / "world"


@pytest.fixture(params=["world.z5", "world_g1.z8"])
def world(request):
    m = nurlo.Machine(nurlo.Story(WORLD / request.param))
    m.start()
    return m


def test_player_location_inventory_and_state(world):
    player, basis = world.player()
    assert player and basis
    number, _ = world.location()
    assert world.object_name(number) == "Hall"
    for line in ["take lamp", "north"]:
        world.step(line)
    assert world.object_name(world.location()[0]) == "Garden"
    assert [world.object_name(n) for n in world.inventory()[0]] == ["brass lamp"]
    assert world.max_score == 10 and world.score == 0 and world.moves == 2
    assert world.pending_read()["main_loop"]
    text = world.step("eat mushroom").text
    assert world.game_state(text)[0] == "died" and not world.pending_read()["main_loop"]


def test_dictionary_world_key_and_valid_actions(world):
    words = {e["word"]: e for e in world.dictionary()}
    assert words["crouch"]["verb"] and words["lamp"]["noun"] and words["quit"]["meta"]
    saved, key = world.snapshot(), world.world_key()
    tried = world.try_actions(["take lamp", "look"], saved, snapshots=True)
    assert [a.world_changed for a in tried] == [True, False]
    assert tried[0].snapshot is not None and tried[1].world_key == key
    valid = world.valid_actions(None, ["take lamp", "get lamp", "look", "north"])
    assert [v[0] for v in valid] == ["take lamp", "north"]
    assert world.world_key() == key


def test_valid_actions_mark_the_no_op_while_a_timer_runs():
    """The pot steeps for three turns once the fire burns: waiting changes
    the world then, and valid_actions offers the no-op, marked."""
    m = nurlo.Machine(nurlo.Story(WORLD / "steep.z5"))
    m.start()
    assert all(len(v) == 3 and not v.no_op for v in m.valid_actions())
    m.step("burn fire")
    waits = [v for v in m.valid_actions() if v.no_op]
    assert [v[0] for v in waits] == ["wait"]
    assert waits[0][1] == m.try_actions(["wait"])[0].world_key
    # Callers unpack three fields, as before no_op was added; it travels.
    line, key, text = waits[0]
    assert (line, key, text) == (waits[0].line, waits[0].world_key, waits[0].text)
    again = pickle.loads(pickle.dumps(waits[0]))
    assert again == waits[0] and again.no_op
    for _ in range(3):
        m.step("wait")
    assert not any(v.no_op for v in m.valid_actions())


def test_bad_calls_are_errors(world):
    with pytest.raises(nurlo.Error):
        world.object_name(0)
    with pytest.raises(nurlo.Error):
        world.read_memory(2**31, 10)
    with pytest.raises(nurlo.Error):
        world.global_value(240)
    with pytest.raises(nurlo.Error, match="list of lines"):
        world.valid_actions(None, "look")


@pytest.mark.parametrize("given, why", [
    (WORLD, "is a folder, not a file"),
    (WORLD / "no such file.dbg", "cannot be read"),
    (WORLD / "world.inf", r"is damaged \(not well-formed"),
])
def test_a_debugging_file_that_cannot_serve_is_refused(given, why):
    m = nurlo.Machine(nurlo.Story(WORLD / "world.z5"), debug_file=given)
    m.start()
    with pytest.raises(nurlo.Error, match=why):
        m.location()


def test_objects_is_the_table_as_at_the_call(world):
    table = world.objects()
    assert len(table) == len(list(table)) and table[-1].number == len(table) and table[0].number == 1
    lamp = next(o for o in table if o.name == "brass lamp")
    hall = world.location()[0]
    assert table.parent(lamp.number) == lamp.parent == hall
    assert table.has(lamp.number, 0) == (0 in lamp.attributes)
    world.step("take lamp")
    assert table.parent(lamp.number) == hall  # as at the call
    assert world.objects().parent(lamp.number) == world.player()[0]
    with pytest.raises(IndexError):
        table[len(table)]
    with pytest.raises(nurlo.Error, match="not an object"):
        table.parent(0)


def test_every_result_carries_the_game_state(world):
    import pickle

    assert world.step("north").game_state == "playing"
    died = world.step("eat mushroom")
    assert died.game_state == "died"
    assert pickle.loads(pickle.dumps(died)).game_state == "died"
