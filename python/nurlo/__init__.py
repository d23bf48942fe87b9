"""Z-machine stories driven by a program: nurlo's library for Python.

Story, Machine, Batch and the errors come from the compiled part
(nurlo._nurlo); Env and VectorEnv, the reinforcement-learning
environments, from nurlo.env.
"""
from . import _nurlo
from ._nurlo import *  # noqa: F401,F403
from ._nurlo import _make_result, _result  # noqa: F401  (pickled Results name them)


def _story(data, identity=None):
    """A pickled Story: its bytes and their hash (None in a pickle of an
    earlier nurlo); one story per distinct image in a process."""
    return _nurlo._story_from(data, identity)


def _machine(story, options, snapshot):
    """A pickled Machine: its story, options and snapshot (None: not started)."""
    return _nurlo._machine_from(story, options, snapshot)


from .env import Env, TextSpace, VectorEnv  # noqa: F401

__doc__ = _nurlo.__doc__ or __doc__

# The compiled classes under the package's name, as users see them.
for _name in ("Story", "Machine", "Result", "ActionResult", "Object", "Batch", "BatchResult"):
    getattr(_nurlo, _name).__module__ = __name__
del _name

from . import _gymnasium  # noqa: E402,F401  (registers the environments where Gymnasium is installed)
