"""Reinforcement-learning environments over nurlo machines, in the shape of
Gymnasium's (which they subclass where it is installed; nothing needs it).

    env = nurlo.Env("teatime.z5", seed=1, max_steps=100)
    observation, info = env.reset()
    observation, reward, terminated, truncated, info = env.step("north")

The story's start-up (up to its first prompt) runs once, with the machine
options' seed; each reset restores that state and seeds the random
generator for the episode: reset(seed=s) alike every time, later resets
from seeds drawn from s. An observation is the story's text with plain
newlines and without the prompt (console=True: the console's bytes). The
reward is the change of score; an episode terminates when the game is
over, won or quit (or the story faults: info["fault"]), and is truncated
at max_steps or when a step runs its budget of instructions out. Where
the story waits for a key, the action's first character is the key (an
empty action: Enter).
"""
import random
import string

from . import _nurlo

try:
    import gymnasium
    from gymnasium.spaces import Text as _GymText
except ImportError:
    gymnasium = None
    _GymText = None

try:
    import numpy
except ImportError:
    numpy = None

LONGEST_ACTION = 1022  # the longest line a machine takes
LONGEST_OBSERVATION = 1 << 20
ACTION_CHARACTERS = string.ascii_letters + string.digits + string.punctuation + " "
# What an observation may hold: ASCII, accented letters (the utf8 option),
# and the lone surrogates that stand for any other byte.
OBSERVATION_CHARACTERS = ("\n\r\t" + "".join(map(chr, range(32, 127))) + "".join(map(chr, range(0xA0, 0x250)))
                          + "\u2018\u2019\u201c\u201d" + "".join(map(chr, range(0xDC80, 0xDD00))))
INFO_KEYS = ("location", "inventory", "world_changed", "valid_actions")


class TextSpace:
    """A space of strings, as Gymnasium's Text: sample() and contains()."""

    def __init__(self, max_length, *, min_length=0, charset=ACTION_CHARACTERS, seed=None):
        self.max_length, self.min_length = max_length, min_length
        self.characters = "".join(dict.fromkeys(charset))
        self.character_set = frozenset(self.characters)
        self.shape, self.dtype = None, str
        self._random = random.Random(seed)

    def seed(self, seed=None):
        self._random = random.Random(seed)
        return [seed]

    def sample(self, mask=None):
        length = self._random.randint(self.min_length, min(self.max_length, 64))
        return "".join(self._random.choice(self.characters) for _ in range(length))

    def contains(self, x):
        return (isinstance(x, str) and self.min_length <= len(x) <= self.max_length
                and all(c in self.character_set for c in x))

    __contains__ = contains

    def __eq__(self, other):
        return (isinstance(other, TextSpace) and (self.min_length, self.max_length, self.character_set)
                == (other.min_length, other.max_length, other.character_set))

    def __repr__(self):
        return f"TextSpace({self.min_length}, {self.max_length}, characters={self.characters[:20]!r}...)"


def text_space(max_length, charset, seed=None):
    if _GymText is not None:
        return _GymText(max_length, min_length=0, charset=charset, seed=seed)
    return TextSpace(max_length, charset=charset, seed=seed)


def _story(story):
    return story if isinstance(story, _nurlo.Story) else _nurlo.Story(story)


def machine_seed(seed):
    """A machine's fixed seed (1000-65535) for any whole number."""
    return 1000 + int(seed) % 64536


def _check_action(action):
    if not isinstance(action, str):
        raise _nurlo.Error(f"step: an action is text (str), not {type(action).__name__}")


_Base = gymnasium.Env if gymnasium is not None else object


class Env(_Base):
    """One machine as an environment (see the module's help)."""

    metadata = {"render_modes": ["ansi"], "render_fps": 4}

    def __init__(self, story, seed=None, max_steps=None, budget=None, info_keys=(), console=False,
                 render_mode=None, **machine_options):
        unknown = set(info_keys) - set(INFO_KEYS)
        if unknown:
            raise _nurlo.Error(f"Env: no info key {sorted(unknown)[0]!r} ({', '.join(INFO_KEYS)})")
        if max_steps is not None and (not isinstance(max_steps, int) or max_steps < 1):
            raise _nurlo.Error("Env: max_steps is None or a whole number from 1")
        self.story = _story(story)
        self.max_steps, self.info_keys, self.console = max_steps, tuple(info_keys), console
        self.render_mode = render_mode
        self._seed = seed
        self.machine = _nurlo.Machine(self.story, budget=budget, **machine_options)
        start = self.machine.start()
        self._start = self.machine.snapshot()
        self._start_observation = _nurlo._observe(start, console)
        self._random = None
        self._done = True
        self._text = ""
        self.action_space = text_space(LONGEST_ACTION, ACTION_CHARACTERS)
        self.observation_space = text_space(LONGEST_OBSERVATION, OBSERVATION_CHARACTERS)

    def _info(self, score, moves, before_key=None):
        info = {"score": score, "moves": moves}
        if self.info_keys:
            m = self.machine
            keys = self.info_keys
            if m.waiting in ("line", "key"):
                if "location" in keys:
                    where = m.location()[0]
                    info["location"] = m.object_name(where) if where else None
                if "inventory" in keys:
                    info["inventory"] = [m.object_name(n) for n in m.inventory()[0]]
                if "world_changed" in keys:
                    key = m.world_key()
                    info["world_changed"] = before_key is not None and key != before_key
                    self._world_key = key
                if "valid_actions" in keys:
                    info["valid_actions"] = [line for line, _, _ in m.valid_actions()] if m.waiting == "line" else []
        return info

    def reset(self, seed=None, options=None):
        if gymnasium is not None:
            super().reset(seed=seed)
        if seed is None and self._random is None:
            seed = self._seed if self._seed is not None else 0
        if seed is not None:
            self._random = random.Random(seed)
            episode_seed = machine_seed(seed)
        else:
            episode_seed = self._random.randrange(1000, 65536)
        m = self.machine
        m.restore(self._start)
        m.reseed(episode_seed)
        self._steps, self._done = 0, False
        self._score = m.score or 0
        self._text = self._start_observation
        self._world_key = m.world_key() if "world_changed" in self.info_keys else None
        return self._text, self._info(m.score, m.moves, None)

    def step(self, action):
        _check_action(action)
        if self._done:
            raise _nurlo.Error("step: the episode is over; reset first")
        fault = None
        try:
            text, waiting, score, moves, status = self.machine._act(action, self.console)
        except _nurlo.StoryFault as e:
            text = _nurlo._observe(e.result, self.console)
            waiting, score, moves, status, fault = "dead", self._score, None, "finished", str(e)
        self._steps += 1
        reward = (score or 0) - self._score
        self._score = score or 0
        terminated = status != "playing" or waiting == "finished" or fault is not None
        truncated = not terminated and (waiting == "budget" or (self.max_steps is not None
                                                                and self._steps >= self.max_steps))
        self._done = terminated or truncated
        self._text = text
        info = self._info(score, moves, self._world_key) if fault is None else {"score": score, "moves": moves}
        if fault is not None:
            info["fault"] = fault
        return text, reward, terminated, truncated, info

    def render(self):
        """The last observation."""
        return self._text

    def close(self):
        self.machine = None


class VectorEnv:
    """n environments on a Batch, stepped together with the interpreter lock
    released once a step; machine i's episodes are seeded from seed + i. An
    environment whose episode ended is reset on the following step (its
    final observation in that step's info, "final_observation")."""

    metadata = {"render_modes": ["ansi"], "autoreset_mode": "NextStep"}

    def __init__(self, story, n=None, threads=None, seed=None, max_steps=None, budget=None, console=False,
                 render_mode=None, num_envs=None, **machine_options):
        n = n if n is not None else num_envs
        if not isinstance(n, int) or n < 1:
            raise _nurlo.Error("VectorEnv: n is a whole number from 1")
        self.story = _story(story)
        self.num_envs, self.max_steps, self.console, self.render_mode = n, max_steps, console, render_mode
        self._seed = seed
        self.batch = _nurlo.Batch(self.story, n, threads, budget=budget, **machine_options)
        results = self.batch.start()
        for r in results:
            if r.faulted or r.waiting not in ("line", "key"):
                raise _nurlo.Error(f"VectorEnv: the story did not reach its first prompt ({r.waiting})")
        self._starts = self.batch.snapshots()
        self._start_observations = [_nurlo._observe(r.result, console) for r in results]
        self._randoms = None
        self.single_action_space = text_space(LONGEST_ACTION, ACTION_CHARACTERS)
        self.single_observation_space = text_space(LONGEST_OBSERVATION, OBSERVATION_CHARACTERS)
        if gymnasium is not None:
            from gymnasium.vector.utils import batch_space
            self.action_space = batch_space(self.single_action_space, n)
            self.observation_space = batch_space(self.single_observation_space, n)
            try:
                from gymnasium.vector import AutoresetMode
                self.metadata = dict(self.metadata, autoreset_mode=AutoresetMode.NEXT_STEP)
            except ImportError:
                pass
        else:
            self.action_space = self.single_action_space
            self.observation_space = self.single_observation_space
        self._last = [""] * n

    def _array(self, values, kind):
        return numpy.array(values, dtype=kind) if numpy is not None else list(values)

    def _infos(self, scores, moves):
        everywhere = self._array([True] * self.num_envs, bool)
        return {"score": self._array([s or 0 for s in scores], numpy.int64 if numpy else int), "_score": everywhere,
                "moves": self._array([m or 0 for m in moves], numpy.int64 if numpy else int), "_moves": everywhere}

    def _restart(self, which, seeds):
        """Brings machines which back to their start, each seeded anew."""
        self.batch.restore([self._starts[i] if which[i] else None for i in range(self.num_envs)])
        self.batch.reseed([seeds[i] if which[i] else 0 for i in range(self.num_envs)], which)
        for i in range(self.num_envs):
            if which[i]:
                self._steps[i], self._scores[i], self._done[i] = 0, None, False
                self._last[i] = self._start_observations[i]

    def reset(self, seed=None, options=None):
        n = self.num_envs
        if seed is None and self._randoms is None:
            seed = self._seed if self._seed is not None else 0
        if seed is not None:
            seeds = list(seed) if isinstance(seed, (list, tuple)) else [seed + i for i in range(n)]
            if len(seeds) != n:
                raise _nurlo.Error(f"reset: {len(seeds)} seeds for {n} environments")
            self._randoms = [random.Random(s) for s in seeds]
            machine_seeds = [machine_seed(s) for s in seeds]
        else:
            machine_seeds = [r.randrange(1000, 65536) for r in self._randoms]
        self._steps, self._scores, self._done = [0] * n, [None] * n, [False] * n
        self._restart([True] * n, machine_seeds)
        scores, moves = map(list, zip(*self.batch.scores()))
        self._scores = list(scores)
        return tuple(self._last), self._infos(scores, moves)

    def step(self, actions):
        n = self.num_envs
        if isinstance(actions, str) or len(actions) != n:
            raise _nurlo.Error(f"step: {n} actions, one for each environment, not {actions!r:.40}")
        for a in actions:
            _check_action(a)
        ended = list(self._done)
        finals = None
        if any(ended):
            finals = [self._last[i] if ended[i] else None for i in range(n)]
            self._restart(ended, [r.randrange(1000, 65536) for r in self._randoms])
        live = [not e for e in ended]
        obs, waiting, scores, moves, status, faults = self.batch._act(list(actions), live, self.console)
        if finals is not None:
            now = self.batch.scores()
        rewards, terminated, truncated = [0] * n, [False] * n, [False] * n
        for i in range(n):
            if ended[i]:
                obs[i] = self._last[i]
                scores[i], moves[i] = now[i]
                continue
            before = self._scores[i] or 0
            rewards[i] = (scores[i] or 0) - before
            self._scores[i] = scores[i]
            self._steps[i] += 1
            terminated[i] = status[i] != "playing" or waiting[i] == "finished" or faults[i] is not None
            truncated[i] = not terminated[i] and (waiting[i] == "budget" or (self.max_steps is not None and
                                                                             self._steps[i] >= self.max_steps))
            self._done[i] = terminated[i] or truncated[i]
            self._last[i] = obs[i]
        infos = self._infos(scores, moves)
        if finals is not None:
            infos["final_observation"] = tuple(finals)
            infos["_final_observation"] = self._array(ended, bool)
        if any(f is not None for f in faults):
            infos["fault"] = tuple(faults)
            infos["_fault"] = self._array([f is not None for f in faults], bool)
        return (tuple(obs), self._array(rewards, numpy.int64 if numpy else int), self._array(terminated, bool),
                self._array(truncated, bool), infos)

    def render(self):
        return tuple(self._last)

    def close(self):
        self.batch = None
