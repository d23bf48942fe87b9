#!/usr/bin/env python3
"""Expected checksums of the CPU-bound benchmark stories, worked out here
from each story's arithmetic in 16-bit words, without running the stories.
Prints the line each story prints; with a folder argument, writes the
expected stdout of the tests/e2e/cases/bench_* cases there."""
import sys

M = 0xFFFF


def s16(v):
    v &= M
    return v - 0x10000 if v & 0x8000 else v


def tdiv(a, b):  # division truncated towards zero
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def tmod(a, b):
    return a - b * tdiv(a, b)


def lcg(seed):
    return (seed * 31421 + 6927) & M


def calls():
    def fib(n):
        a, b = 0, 1
        for _ in range(n):
            a, b = b, a + b
        return a

    count = 0

    def tak(x, y, z):
        nonlocal count
        count += 1
        if y >= x:
            return z
        return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))

    s = fib(25)
    s += tak(18, 12, 6) * 7
    s += count
    s += 2000 * (200 * 201 // 2)
    for j in range(5):
        for i in range(20000):
            s += i + 2 * j + 3 * 2 + 4 * 3 + 5 * 4 + 6 * 5 + 7 * 6  # Seven(i, j, 2, ..., 6)
    return "calls checksum %d" % s16(s)


def arith():
    seed, s, t = 12345, 0, 0
    for j in range(40):
        for i in range(1, 10001):
            seed = lcg(seed)
            x = seed & 0x7FFF
            s = (s + x // i) & M
            t = (t + tmod(s16(seed), j + 3)) & M
            s = (s + 3 if s16(seed) < 0 else s - 1) & M
            if x > 16000:
                t = (t + 1) & M
            s = (s + (seed | i) - (seed & j)) & M
            s = (s + (x >> 3)) & M
            t = (t + (s16(seed) >> 2)) & M
            if i % 7 == 0 and x < 9000:
                t = (t * 3) & M
            s = (s * 5 + (t ^ M)) & M
    return "arith checksum %d %d" % (s16(s), s16(t))


def tables():
    seed, s = 7, 0
    for rnd in range(12):
        words = []
        for _ in range(400):
            seed = lcg(seed)
            words.append(seed & 0x3FFF)
        words.sort()  # the story's insertion sort is stable and ascending
        for i in range(0, 400, 5):
            s += words.index(words[i]) + i
        s -= 1  # 20000 is never drawn
        b = [(i * 7 + rnd) & 255 for i in range(1024)]
        b[1:601] = b[0:600]
        b[0:600] = b[5:605]
        for i in range(300):  # lowest first: the copy smears
            b[2 + i] = b[i]
        b[900:916] = [0] * 16
        for v in range(0, 256, 3):
            s += b.index(v) if v in b else -1
        s &= M
        for v in b:
            s = (s * 3 + v) & M
        s = (s + sum(words)) & M
    return "tables checksum %d" % s16(s)


def objects():
    seed, s = 99, 0

    def rand(n):
        nonlocal seed
        seed = lcg(seed)
        return (seed & 0x7FFF) % n

    weight = list(range(24))
    heavy = [False] * 24
    parent = [None] * 24
    children = [[] for _ in range(4)]
    for _ in range(8000):
        for k in range(24):
            b = rand(4)
            if parent[k] is not None:
                children[parent[k]].remove(k)
            children[b].insert(0, k)  # a moved object becomes the first child
            parent[k] = b
            heavy[k] = not heavy[k]
            weight[k] = (weight[k] + k) & M
            if rand(9) == 0:
                children[b].remove(k)
                parent[k] = None
        for k in range(4):
            for x in children[k]:
                s += weight[x] + k
                s += heavy[x] + 2 * (x % 4 == 0) + 1
                if x % 3 == 0:
                    s += 6 + x + 2  # tag x x+1 x+2: six bytes, third word
            if children[k]:
                s += children[k][0] % 5
        for k in range(24):
            s += 5 * (parent[k] is None) + (3 if k % 3 == 0 else 1)
        s &= M
    return "objects checksum %d" % s16(s)


def strings():
    def emit(r):
        return ("The quick brown fox jumps over the lazy dog. "
                "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS!\r"
                "Digits 0123456789, marks .,!?_#'\"/\\-:() and more.\r"
                "Escapes {braces} [brackets] <angles> |bar| =+&%%$*;@\r"
                "the thing and the string and the ring, singing along "
                "brass lamp beside Old Kettle: "
                "%d %d %d\r"
                "A packed string, printed through its address.\r") % (r, s16(-r), s16(r * 37))

    h = 0
    for rnd in range(1500):
        text = "".join(emit(rnd + i) for i in range(3))
        for c in text:
            h = (h * 31 + ord(c)) & M
        h = (h + len(text)) & M
    return "strings checksum %d" % s16(h)


def tokenise():
    known = ["take", "lamp", "north", "open", "door", "with", "key", "the",
             "look", "under", "mat", "kettle", "granny", "examine", "fill", "south"]
    lines = ["take the lamp",
             "Open the DOOR with the key, then look under the mat.",
             "examine granny   north south  fill kettle",
             "teapotlike xyzzy, plugh. ?what words",
             "look.look,look take lamp north open door with key"]
    separators = ".,\""

    def split(line):
        words, start, word = [], 0, ""
        for i, c in enumerate(line.lower() + " "):
            if c == " " or c in separators:
                if word:
                    words.append((word, start))
                if c != " ":
                    words.append((c, i))
                word, start = "", i + 1
            else:
                word += c
        return words

    s = 0
    for rnd in range(4000):
        k = rnd % 5
        words = split(lines[k])
        s += len(words) * 100 + k
        for word, start in words:
            index = known.index(word) + 1 if word in known else 0
            s += index * 7 + len(word) * 3 + start + 2
        s &= M
    return "tokenise checksum %d" % s16(s)


stories = {"calls": calls, "arith": arith, "tables": tables, "objects": objects,
           "strings": strings, "tokenise": tokenise}

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else None
    for name, story in stories.items():
        line = story()
        print(line)
        if out:
            import os
            for v in (5, 8):
                case = os.path.join(out, "bench_%s_v%d" % (name, v))
                os.makedirs(case, exist_ok=True)
                with open(os.path.join(case, "args"), "w") as f:
                    f.write("$SRC/bench/%s.z%d\n" % (name, v))
                with open(os.path.join(case, "stdout"), "w") as f:
                    f.write("\n" + line + "\r\n")  # the story ends its line with 13, then the newline
