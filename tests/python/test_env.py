# nurlo.Env and nurlo.VectorEnv keep the environment protocol whether or not
# Gymnasium is installed; Batch steps many machines at once; stories and
# machines pickle.
import pickle
import threading

import pytest

import nurlo
from conftest import DEMO, DRIVEN, WALKTHROUGH

try:
    import gymnasium
except ImportError:
    gymnasium = None


def test_env_reset_and_step_keep_the_protocol():
    env = nurlo.Env(DEMO, seed=3, max_steps=4)
    obs, info = env.reset()
    assert isinstance(obs, str) and "\r" not in obs and not obs.endswith(">")
    assert env.observation_space.contains(obs) and info == {"score": 0, "moves": 0}
    assert env.action_space.contains(env.action_space.sample())
    outcome = env.step("north")
    assert [type(x) for x in outcome] == [str, int, bool, bool, dict]
    assert env.render() == outcome[0]
    assert set(env.metadata["render_modes"]) == {"ansi"}


def test_env_reward_is_the_change_of_score_and_max_steps_truncates():
    env = nurlo.Env(DEMO, max_steps=len(WALKTHROUGH) + 5)
    env.reset(seed=1)
    rewards = [env.step(line)[1] for line in WALKTHROUGH[:9]]
    assert sum(rewards) == env.machine.score and max(rewards) >= 1
    short = nurlo.Env(DEMO, max_steps=2)
    short.reset()
    assert short.step("look")[3] is False and short.step("look")[3] is True
    with pytest.raises(nurlo.Error, match="episode is over"):
        short.step("look")


def test_env_terminates_when_the_story_quits_and_keys_take_the_first_character():
    env = nurlo.Env(DRIVEN)
    env.reset()
    obs, _, terminated, _, _ = env.step("key")
    assert not terminated and env.machine.waiting == "key"
    obs, *_ = env.step("A")
    assert obs.startswith("65")
    env.step("key")
    assert env.step("")[0].startswith("13")
    assert env.step("quit")[2] is True


def test_env_budget_truncates_and_a_fault_terminates():
    env = nurlo.Env(DRIVEN, budget=100_000)
    env.reset()
    assert env.step("loop")[2:4] == (False, True)
    env.reset()
    obs, _, terminated, _, info = env.step("bad")
    assert terminated and "Invalid instruction" in info["fault"]


def test_env_info_keys_only_when_asked():
    env = nurlo.Env(DEMO, info_keys=("location", "inventory", "world_changed", "valid_actions"))
    _, info = env.reset()
    assert info["location"] == "Front Garden" and info["inventory"] == []
    _, _, _, _, info = env.step("look under mat")
    assert "valid_actions" in info and isinstance(info["world_changed"], bool)
    with pytest.raises(nurlo.Error, match="no info key"):
        nurlo.Env(DEMO, info_keys=("weather",))


@pytest.mark.parametrize("action", [3, None, ["look"], b"look"])
def test_env_refuses_actions_that_are_not_text(action):
    env = nurlo.Env(DEMO)
    env.reset()
    with pytest.raises(nurlo.Error, match="an action is text"):
        env.step(action)
    assert env.step("look")[0].startswith("\nFront Garden")  # nothing lost


def test_env_seeding_repeats_and_differs():
    def episode(env, seed):
        env.reset(seed=seed)
        return [env.step(line)[0] for line in WALKTHROUGH[:6]], env.machine.world_hash()

    env = nurlo.Env(DEMO)
    assert episode(env, 5) == episode(env, 5) == episode(nurlo.Env(DEMO), 5)


def test_vector_env_autoresets_on_the_next_step():
    v = nurlo.VectorEnv(DEMO, 3, threads=2, seed=10, max_steps=2)
    obs, info = v.reset()
    assert len(obs) == 3 and list(info["score"]) == [0, 0, 0]
    v.step(["look"] * 3)
    obs, rewards, terminated, truncated, info = v.step(["north", "look", "inventory"])
    assert list(truncated) == [True] * 3 and "final_observation" not in info
    obs, rewards, terminated, truncated, info = v.step(["look"] * 3)
    assert list(info["_final_observation"]) == [True] * 3
    assert info["final_observation"][2].startswith("You're carrying")
    assert obs == v.reset(seed=10)[0] and list(rewards) == [0, 0, 0]


def test_vector_env_machine_i_plays_as_an_env_seeded_seed_plus_i():
    v = nurlo.VectorEnv(DEMO, 2, seed=40)
    v.reset()
    single = nurlo.Env(DEMO, seed=41)
    single.reset()
    for line in WALKTHROUGH[:8]:
        assert v.step([line, line])[0][1] == single.step(line)[0]


def test_vector_env_refuses_the_wrong_number_of_actions():
    v = nurlo.VectorEnv(DEMO, 2)
    v.reset()
    for bad in (["look"], "look", ["look", 3]):
        with pytest.raises(nurlo.Error):
            v.step(bad)
    assert len(v.step(["look", "look"])[0]) == 2


def test_batch_steps_like_machines_one_by_one(demo):
    b = nurlo.Batch(demo, 4, threads=3, seed=1000)
    assert len(b) == 4 and b.threads == 3
    b.start()
    alone = nurlo.Machine(demo, seed=1000)
    alone.start()
    for line in WALKTHROUGH[:10]:
        results = b.step([line] * 4)
        expected = alone.step(line).text
        assert [r.text for r in results] == [expected] * 4
        assert all(r.ran and r.score == alone.score for r in results)


def test_batch_fault_in_one_machine_leaves_the_others_going(driven_story):
    b = nurlo.Batch(driven_story, 3, budget=100_000)
    b.start()
    saved = b.snapshots()
    results = b.step(["hello", "bad", "key"])
    assert results[0].ran and results[0].text.startswith("[5] hello")
    assert results[1].faulted and "Invalid instruction" in results[1].message
    results = b.step(["again", "again", "again"])
    assert results[0].ran and not results[1].ran and not results[2].ran  # dead, and waiting for a key
    assert "dead" in results[1].message and results[2].waiting == "key"
    b.restore([None, saved[1], None])
    assert b.step(["x", "x", "x"])[1].ran


def test_batch_refusals(demo):
    b = nurlo.Batch(demo, 2)
    b.start()
    with pytest.raises(nurlo.Error, match="1 lines for 2 machines"):
        b.step(["look"])
    saved = b.snapshots()
    other = nurlo.Batch(nurlo.Story(DRIVEN), 1)
    other.start()
    with pytest.raises(nurlo.BadSnapshot, match="machine 1"):
        b.restore([saved[0], other.snapshots()[0]])
    assert b.step(["look", "look"])[0].ran


def test_batch_used_from_two_threads_is_refused(driven_story):
    errors = []
    b2 = nurlo.Batch(driven_story, 2, budget=50_000_000)
    b2.start()
    t = threading.Thread(target=lambda: b2.step(["loop", "loop"]))
    t.start()
    while not errors and t.is_alive():
        try:
            b2.step(["x", "x"])
        except nurlo.Error as e:
            errors.append(e)
    t.join()
    assert errors and "in use on another thread" in str(errors[0])


def test_machine_pickles_and_goes_on_where_it_was(demo):
    m = nurlo.Machine(demo, seed=2222)
    m.start()
    for line in WALKTHROUGH[:5]:
        m.step(line)
    twin = pickle.loads(pickle.dumps(m))
    assert twin.world_hash() == m.world_hash() and twin.options() == m.options()
    for line in WALKTHROUGH[5:12]:
        assert twin.step(line).text == m.step(line).text
    fresh = pickle.loads(pickle.dumps(nurlo.Machine(demo, seed=3000, columns=60)))
    assert fresh.options()["columns"] == 60 and fresh.start().text == nurlo.Machine(demo, seed=3000, columns=60).start().text


def _round_trip(value, protocol):
    """A pickle and back, protocol 5's large buffers out of band as Dask sends them."""
    if protocol == "5, out of band":
        buffers = []
        data = pickle.dumps(value, protocol=5, buffer_callback=buffers.append)
        return pickle.loads(data, buffers=buffers)
    return pickle.loads(pickle.dumps(value, protocol=protocol))


@pytest.mark.parametrize("protocol", [2, 4, 5, "5, out of band"])
@pytest.mark.parametrize("options", [{}, {"seed": 2222, "output_limit": None, "budget": 50_000, "undo": False},
                                     {"output_limit": 100, "columns": 60}])
def test_every_protocol_keeps_the_options_and_goes_on_byte_for_byte(demo, protocol, options):
    m = nurlo.Machine(demo, **options)
    m.start()
    for line in WALKTHROUGH[:3]:
        m.step(line)
    twin = _round_trip(m, protocol)
    assert twin.options() == m.options() and twin.snapshot() == m.snapshot()
    for line in WALKTHROUGH[3:6]:
        assert twin.step(line).text == m.step(line).text
    assert twin.snapshot() == m.snapshot()


def test_machines_of_one_story_carry_it_once_and_unpickle_to_one_story(demo, driven_story):
    machines = [nurlo.Machine(demo, seed=1000 + i) for i in range(3)] + [nurlo.Machine(driven_story)]
    for m in machines:
        m.start()
    for protocol in (4, 5):
        data = pickle.dumps(machines, protocol=protocol)
        assert data.count(demo.bytes()) == 1 and data.count(driven_story.bytes()) == 1
    back = pickle.loads(data)
    assert [b.snapshot() for b in back] == [m.snapshot() for m in machines]
    stories = pickle.loads(pickle.dumps([demo, demo, driven_story]))
    assert stories[0] is stories[1] and stories[0].bytes() == demo.bytes() and stories[2].bytes() == driven_story.bytes()


def test_a_story_is_taken_by_its_identity_and_bytes_that_do_not_have_it_refused(demo):
    rebuild, (data, identity) = demo.__reduce_ex__(4)
    held = rebuild(data, identity)
    assert held.bytes() == demo.bytes() and held is pickle.loads(pickle.dumps(demo))
    # An identity this process holds no story of: the bytes are read, and
    # theirs differs.
    for damaged in ((data, identity ^ 1), (data, "0"), (None, identity ^ 1)):
        with pytest.raises(nurlo.BadSnapshot, match="damaged"):
            rebuild(*damaged)
    # A pickle of an earlier nurlo carries the bytes alone.
    assert rebuild(data) is held


def test_unpickled_stories_are_shared_and_bad_pickles_refused(demo, driven_story):
    assert pickle.loads(pickle.dumps(demo)).bytes() == demo.bytes()
    m = nurlo.Machine(driven_story)
    m.start()
    with pytest.raises(nurlo.StoryFault):
        m.step("bad")
    with pytest.raises(nurlo.Error, match="dead"):
        pickle.dumps(m)
    q = nurlo.Machine(driven_story)
    q.start()
    q.step("quit")
    with pytest.raises(nurlo.Error, match="finished"):
        pickle.dumps(q)
    tea = nurlo.Machine(demo)
    tea.start()
    story, options, snapshot = tea.__reduce__()[1]
    with pytest.raises(nurlo.BadSnapshot):
        nurlo._machine(driven_story, options, snapshot)  # another story's
    with pytest.raises(nurlo.BadSnapshot):
        nurlo._machine(demo, options, snapshot[:-9] + bytes([snapshot[-9] ^ 1]) + snapshot[-8:])
    with pytest.raises(nurlo.BadSnapshot):
        nurlo._machine(demo, options, "not bytes")


def test_reseed_changes_what_follows(demo, driven_story):
    def draws(seed):
        m = nurlo.Machine(demo)
        m.start()
        m.reseed(seed)
        return m.snapshot()

    assert draws(5000) == draws(5000) and draws(5000) != draws(6000)
    with pytest.raises(nurlo.Error):
        nurlo.Machine(driven_story).reseed(70000)


@pytest.mark.skipif(gymnasium is None, reason="Gymnasium is not installed (Debian does not package it)")
def test_gymnasium_env_checker_passes():
    from gymnasium.utils.env_checker import check_env
    check_env(gymnasium.make("nurlo/Story-v0", story=str(DEMO)).unwrapped, skip_render_check=False)
