"""An agent that plays any story by valid_actions alone.

    python3 examples/agent.py STORY [--debug-file F] [--workers N]
        [--expansions N] [--seed S] [--threads]

It searches the worlds the story's commands lead to, best first: the
highest score's worlds, and within a score only a world with some part new
to that score (the room with the things held, an object's holder, its
attributes or a property, a global's value). Of those it expands first the
world whose answer had words no answer had before ("the kettle begins to
whistle"), then that world's descendants, then the room and things held
expanded least. Waiting (the story's no-op, which valid_actions offers
where time alone changes the world) keeps the rank of what started the
wait, so a kettle on a lit stove is waited on until it boils.

Each expansion cuts the candidate lines into slices, one per worker
process (each holds its own copy of the machine, which goes to it pickled
where processes are spawned, and is sent the snapshot to start from); with
--threads the workers are threads, a little slower, as what is new in
each world is read in Python under the interpreter lock. The path found
is cut down (a command whose removal still reaches the score is left out)
and replayed by plain steps on a fresh machine; then it is printed with
the score and what the search cost. The exit status is 0 for a win or the
maximum score.
"""
import argparse
import concurrent.futures
import re
import sys
import threading
import time
from dataclasses import dataclass, field

import nurlo

# Each worker's own machine (a process's, or a thread's with --threads).
local = threading.local()


def init_worker(machine):
    local.m = machine.copy()


def parts_of(m):
    """The parts of the world a novelty is judged by; the cell (the room
    with what the player holds) first."""
    parts = [("cell", m.location()[0], tuple(sorted(m.inventory()[0])))]
    for o in m.objects():
        parts.append(("in", o.number, o.parent))
        bits = sum(1 << a for a in o.attributes)
        parts.extend(("attr", o.number, b, bits >> 8 * b & 255) for b in range(6))
        parts.extend(("prop", o.number, p, v) for p, v in o.properties.items())
    parts.extend(("global", g, m.global_value(g)) for g in range(240))
    return parts


def valid_slice(snapshot, lines):
    """valid_actions over a slice of the candidates, as plain tuples."""
    return [(v.line, v.world_key, v.no_op) for v in local.m.valid_actions(snapshot, lines)]


def tried_slice(snapshot, lines):
    """Each line from the snapshot: the world it leads to, None where it
    leads to none (the story ended or faulted, or the line ran out of
    budget)."""
    m, out = local.m, []
    for a in m.try_actions(lines, snapshot, snapshots=True):
        if a.snapshot is None:
            out.append(None)
            continue
        m.restore(a.snapshot)
        out.append((a.snapshot, m.score or 0, m.game_state(a.text)[0], parts_of(m), len(m.inventory()[0]), a.text))
    return out


def in_slices(pool, n, work, snapshot, lines):
    """work(snapshot, slice) on n slices of the lines at once, merged in order."""
    cuts = [lines[w * len(lines) // n:(w + 1) * len(lines) // n] for w in range(n)]
    # An empty list of candidates means "the story's own" to valid_actions.
    cuts = [c for c in cuts if c]
    return [x for part in pool.map(work, [snapshot] * len(cuts), cuts) for x in part]


@dataclass
class Node:
    state: bytes
    score: int
    parent: int = -1
    line: str = ""
    no_op: bool = False
    depth: int = 0
    cell: tuple = ()
    held: int = 0
    fresh: int = 0  # words of the answer that no answer had before
    lineage: int = 0  # the latest ancestor (itself included) with fresh words
    won: bool = False


@dataclass
class Outcome:
    path: list = field(default_factory=list)  # (line, no_op)
    score: int = 0
    won: bool = False
    expansions: int = 0
    candidates: int = 0
    worlds: int = 1


def search(m, pool, n, bound):
    """Best first from the machine's state to a win or the maximum score,
    or to the bound: the path to the best world found, and the cost."""
    out, target = Outcome(), m.max_score or 0
    parts = parts_of(m)
    nodes = [Node(m.snapshot(), m.score or 0, cell=parts[0])]
    seen_parts = {nodes[0].score: set(parts)}
    seen_worlds, words = {m.world_key()}, set()
    frontier = {nodes[0].score: [0]}  # unexpanded nodes by score
    expanded_in = {}  # expansions by cell
    best, done = 0, False
    while not done and out.expansions < bound:
        queue = next((frontier[s] for s in sorted(frontier, reverse=True) if frontier[s]), None)
        if queue is None:
            break
        pick = max(queue, key=lambda i: (nodes[i].fresh, nodes[i].lineage, -expanded_in.get(nodes[i].cell, 0),
                                          nodes[i].held, -nodes[i].depth))
        queue.remove(pick)
        here = nodes[pick]
        expanded_in[here.cell] = expanded_in.get(here.cell, 0) + 1
        out.expansions += 1
        m.restore(here.state)
        candidates = m.candidate_actions()
        out.candidates += len(candidates)
        worlds = {}  # one line a world; the fewest words name one that several slices reach
        for line, key, no_op in in_slices(pool, n, valid_slice, here.state, candidates):
            if key not in worlds or line.count(" ") < worlds[key][0].count(" "):
                worlds[key] = (line, no_op)
        new = [(line, no_op) for key, (line, no_op) in worlds.items() if key not in seen_worlds]
        seen_worlds.update(worlds)
        tried = in_slices(pool, n, tried_slice, here.state, [line for line, _ in new])
        for (line, no_op), t in zip(new, tried):
            if t is None or t[2] == "died":
                continue
            state, score, status, parts, held, text = t
            said = set(re.findall("[a-z]+", text.lower()))
            fresh = len(said - words)
            words |= said
            if no_op:  # waiting on a process keeps the rank of what started it
                fresh = max(fresh, here.fresh)
            child = Node(state, score, pick, line, no_op, here.depth + 1, parts[0], held, fresh,
                         len(nodes) if fresh else here.lineage, status == "won")
            known = seen_parts.setdefault(score, set())
            before = len(known)
            known.update(parts)
            done = child.won or bool(target and score >= target)
            if len(known) == before and not done:
                continue
            nodes.append(child)
            frontier.setdefault(score, []).append(len(nodes) - 1)
            if score > nodes[best].score or done:
                best = len(nodes) - 1
            if done:
                break
        out.worlds = len(nodes)
        if out.expansions % 25 == 0:
            print(f"{out.expansions} expansions, {len(nodes)} worlds kept, best score {nodes[best].score}",
                  file=sys.stderr, flush=True)
    at = best
    while nodes[at].parent >= 0:
        out.path.append((nodes[at].line, nodes[at].no_op))
        at = nodes[at].parent
    out.path.reverse()
    out.score, out.won = nodes[best].score, nodes[best].won
    return out


def replayed(m, start, path):
    """The path by plain steps from the state: [(line, no_op, score)] and
    the game's state after the last, or None when a line is refused, the
    player dies, the story ends early, faults or runs out of budget."""
    m.restore(start)
    steps, game = [], "playing"
    for line, no_op in path:
        if m.waiting != "line" or game != "playing":
            return None
        try:
            game = m.step(line).game_state
        except nurlo.Error:
            return None
        if game == "died":
            return None
        steps.append((line, no_op, m.score or 0))
    return steps, game


def shortened(m, start, path, score, won):
    """The path without the commands it does not need to reach the score
    (and the win): runs of three, two, then one (a way there and back goes
    as a pair), from the end."""
    for run in (3, 2, 1):
        for i in range(len(path) - run, -1, -1):
            if i + run > len(path):
                continue
            without = path[:i] + path[i + run:]
            r = replayed(m, start, without)
            if r and r[0] and r[0][-1][2] >= score and (not won or r[1] == "won"):
                path = without
    return path


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("story")
    p.add_argument("--debug-file", help="Inform's debugging file: the exact score, location and deadflag")
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--expansions", type=int, default=2000, help="the bound on the search")
    p.add_argument("--seed", type=int, default=1234, help="the story's random seed")
    p.add_argument("--threads", action="store_true", help="workers are threads, not processes")
    args = p.parse_args()

    def fresh():
        # The bound each candidate has by default, on every call.
        m = nurlo.Machine(story, seed=args.seed, debug_file=args.debug_file, budget=5_000_000)
        m.start()
        return m

    t0 = time.perf_counter()
    try:
        story = nurlo.Story(args.story)
        m = fresh()
        target = m.max_score or 0  # the story's facts, the debugging file's among them, are read here
    except nurlo.Error as e:  # no story, or a fault, a loop or a flood before the first prompt
        sys.exit(f"{args.story}: {e}")
    if m.waiting != "line":
        sys.exit(f"{args.story}: the story does not wait for a command at its start ({m.waiting})")
    start = m.snapshot()
    kind = concurrent.futures.ThreadPoolExecutor if args.threads else concurrent.futures.ProcessPoolExecutor
    with kind(args.workers, initializer=init_worker, initargs=(m,)) as pool:
        found = search(m, pool, args.workers, args.expansions)
    path = shortened(m, start, found.path, found.score, found.won)
    seconds = time.perf_counter() - t0

    # The proof: the commands alone, on a machine that never searched.
    check = fresh()
    proof = replayed(check, check.snapshot(), path)
    if proof is None:
        sys.exit("the path found does not replay by plain steps: " + "; ".join(line for line, _ in path))
    steps, game = proof
    score = steps[-1][2] if steps else check.score or 0
    for n, (line, no_op, after) in enumerate(steps, 1):
        print(f"{n:3}  {line:32} score {after}" + ("  (time passes)" if no_op else ""))
    ok = game == "won" or bool(target and score >= target)
    kinds = ("thread", "threads") if args.threads else ("process", "processes")
    verdict = "won" if game == "won" else "maximum score" if ok else "not won"
    print(f"{verdict}: score {score} of {target} in {len(steps)} commands (replayed); {found.expansions}"
          f" expansions, {found.worlds} worlds kept, {found.candidates} candidates, {args.workers}"
          f" {kinds[args.workers != 1]}, {seconds:.1f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
