# Bad input from Python: each comes back as one of the module's exceptions,
# with the machine as it was and the interpreter alive.
import pytest

import nurlo
from conftest import DEMO


@pytest.fixture(scope="module")
def other_snapshot():
    m = nurlo.Machine(nurlo.Story(DEMO))
    m.start()
    return m.snapshot()


def damaged(snapshot, how):
    if how == "truncated":
        return snapshot[:-1]
    if how == "extended":
        return snapshot + b"\0"
    flipped = bytearray(snapshot)
    flipped[len(flipped) // 2] ^= 0x10
    return bytes(flipped)


MACHINE_CASES = [
    ("a line of 100,000 characters", lambda m: m.step("x" * 100_000), nurlo.Error, "at most 1022 bytes"),
    ("a newline inside a line", lambda m: m.step("one\ntwo"), nurlo.Error, "byte 10 at offset 3"),
    ("a line that is a number", lambda m: m.step(5), nurlo.Error, "str or bytes, not int"),
    ("a line UTF-8 cannot carry", lambda m: m.step("\ud800"), nurlo.Error, "UTF-8"),
    ("a key while a line is wanted", lambda m: m.key(65), nurlo.Error, "waits for a line"),
    ("a key that is a str", lambda m: m.key("a"), nurlo.Error, "whole number, not str"),
    ("a negative budget", lambda m: m.resume(-5), nurlo.Error, "below 0"),
    ("resume with no budget stop", lambda m: m.resume(), nurlo.Error, "resume:"),
    ("start twice", lambda m: m.start(), nurlo.Error, "already started"),
    ("an empty snapshot", lambda m: m.restore(b""), nurlo.BadSnapshot, "cut short"),
    ("a snapshot that is a str", lambda m: m.restore("abc"), nurlo.Error, "bytes, not str"),
    ("try_actions given one str", lambda m: m.try_actions("look"), nurlo.Error, "list of lines, not str"),
    ("try_actions given a number", lambda m: m.try_actions([1]), nurlo.Error, "str or bytes, not int"),
    ("try_actions from a cut snapshot", lambda m: m.try_actions(["look"], b"x" * 100), nurlo.BadSnapshot, ""),
    ("object 0", lambda m: m.object(0), nurlo.Error, "not an object"),
    ("object 10**6", lambda m: m.object(10**6), nurlo.Error, "not an object"),
    ("changes since a damaged snapshot", lambda m: m.changes_since(b"\0" * 64), nurlo.BadSnapshot, ""),
]


@pytest.mark.parametrize("call, kind, message", [c[1:] for c in MACHINE_CASES], ids=[c[0] for c in MACHINE_CASES])
def test_bad_call_leaves_the_machine_as_it_was(driven, call, kind, message):
    before = driven.world_hash()
    with pytest.raises(kind, match=message):
        call(driven)
    assert driven.world_hash() == before
    assert driven.step("hello").text.startswith("[5] hello")


@pytest.mark.parametrize("how, message", [("truncated", "cut short"), ("extended", "past its end"),
                                          ("bit-flipped", "checksum"), ("of another story", "another story")])
def test_damaged_snapshot_is_refused_with_the_machine_unchanged(driven, other_snapshot, how, message):
    driven.step("score")
    saved = driven.snapshot()
    driven.step("score")
    before = driven.world_hash()
    bad = other_snapshot if how == "of another story" else damaged(saved, how)
    with pytest.raises(nurlo.BadSnapshot, match=message):
        driven.restore(bad)
    assert driven.world_hash() == before
    driven.restore(bytearray(saved))  # any bytes-like value does
    assert driven.step("score").text.startswith("Score 2.")


@pytest.mark.parametrize("code, message", [(300, "not a key code"), (9, "not a key code"), (-1, "below 0"),
                                           (2**70, "too large"), (True, "whole number")])
def test_key_code_out_of_range(driven, code, message):
    driven.step("key")
    with pytest.raises(nurlo.Error, match=message):
        driven.key(code)
    assert driven.key(13).waiting == "line"


def test_bytes_0_to_255_in_a_line(driven):
    line = bytes(b for b in range(256) if b != 10)
    assert driven.step(line).waiting == "line"
    assert driven.step(line[:200]).waiting == "line"
    assert driven.step("hello").text.startswith("[5] hello")


CONSTRUCTOR_CASES = [
    ("Machine of a path", lambda s: nurlo.Machine(str(DEMO)), "a nurlo.Story, not str"),
    ("a misspelt option", lambda s: nurlo.Machine(s, sedd=1), "no option 'sedd'"),
    ("a seed above 65535", lambda s: nurlo.Machine(s, seed=70000), "above 65535"),
    ("a negative seed", lambda s: nurlo.Machine(s, seed=-1), "below 0"),
    ("a flag that is a number", lambda s: nurlo.Machine(s, undo=1), "True or False"),
    ("a budget that is a str", lambda s: nurlo.Machine(s, budget="x"), "whole number"),
    ("a story file that is not there", lambda s: nurlo.Story("/nonexistent/story.z5"), "Unable to load"),
    ("a story that is a folder", lambda s: nurlo.Story(str(DEMO.parent)), "^Unable to load story file: .*/demo$"),
    ("a story of no bytes", lambda s: nurlo.Story(b""), "Unsupported Z-machine version: 0"),
    ("a story of version 6", lambda s: nurlo.Story(bytes([6]) + bytes(1023)), "version: 6"),
    ("a story that is a number", lambda s: nurlo.Story(123), "a path, not int"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in CONSTRUCTOR_CASES], ids=[c[0] for c in CONSTRUCTOR_CASES])
def test_bad_story_or_options(driven_story, call, message):
    with pytest.raises(nurlo.Error, match=message):
        call(driven_story)
    assert nurlo.Machine(driven_story).start().waiting == "line"



UNMADE_CASES = [
    ("a machine made by __new__ alone", lambda s: nurlo.Machine.__new__(nurlo.Machine).step("look"), "without __init__"),
    ("a story made by __new__ alone", lambda s: nurlo.Machine(nurlo.Story.__new__(nurlo.Story)), "without __init__"),
    ("a method given another self", lambda s: nurlo.Machine.step(5, "look"), "self is a int"),
    ("an empty Result", lambda s: nurlo.Result.__new__(nurlo.Result), "come from the module's calls"),
    ("an empty Object", lambda s: nurlo.Object(), "come from the module's calls"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in UNMADE_CASES], ids=[c[0] for c in UNMADE_CASES])
def test_objects_python_makes_without_their_values(driven_story, call, message):
    with pytest.raises(nurlo.Error, match=message):
        call(driven_story)
