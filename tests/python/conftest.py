# The stories the module's tests play, and the module itself: the one built
# in build-python/python (tests/run_all.sh puts it on PYTHONPATH).
from pathlib import Path

import pytest

import nurlo

ROOT = Path(__file__).resolve().parents[2]
DEMO = ROOT / "demo" / "teatime.z5"
WALKTHROUGH = (ROOT / "demo" / "walkthrough.txt").read_text().splitlines()
# Each line it reads names what it does next: key, loop, deep, bad, save,
# restore, score, poke, peek, quit; any other line is echoed.
DRIVEN = ROOT / "tests" / "stories" / "api" / "driven.z5"


@pytest.fixture(scope="session")
def demo():
    return nurlo.Story(DEMO)


@pytest.fixture(scope="session")
def driven_story():
    return nurlo.Story(DRIVEN)


@pytest.fixture
def tea(demo):
    """A demo machine at its first prompt."""
    m = nurlo.Machine(demo)
    m.start()
    return m


@pytest.fixture
def driven(driven_story):
    """A machine of the driven story at its first prompt, with a budget
    that stops its endless loop quickly."""
    m = nurlo.Machine(driven_story, budget=200_000)
    m.start()
    return m
