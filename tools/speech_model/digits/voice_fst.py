"""The voice's text-normalisation rule as an OpenFst binary FST (arc type "standard", type
"vector"), the form sherpa-onnx reads for rule_fsts: a byte transducer that the engine composes
with the text and whose single shortest path's output it speaks. It makes of a text what
voice_lexicon.normalise() does. Standard library only.

Labels are the bytes of the UTF-8 text (0 is epsilon). States: S (between words), W (inside a
word of letters), E (just after a number), D (inside a run spoken digit by digit) and the states
of the number branches. A run of digits enters two branches at once: the number (1 to 3 digits,
no leading zero; weight 0) and digit by digit (weight 1 per digit); composition keeps the
branches that read the whole run, and the shortest path prefers the number.
"""

import struct

from . import voice_lexicon as lex

MAGIC = 2125659606
INFINITY = float("inf")
DIGITS = [ord(str(d)) for d in range(10)]


class Builder:
    def __init__(self):
        self.finals = []
        self.arcs = []

    def state(self, final=False):
        self.finals.append(0.0 if final else INFINITY)
        self.arcs.append([])
        return len(self.finals) - 1

    def arc(self, source, ilabel, olabel, target, weight=0.0):
        self.arcs[source].append((ilabel, olabel, weight, target))

    def emit(self, source, ilabel, text, target, weight=0.0):
        """Reads ilabel (0: nothing) and writes text, through a chain of states."""
        out = list(text.encode())
        if not out:
            self.arc(source, ilabel, 0, target, weight)
            return
        at = source
        for k, byte in enumerate(out):
            nxt = target if k == len(out) - 1 else self.state()
            self.arc(at, ilabel if k == 0 else 0, byte, nxt, weight if k == 0 else 0.0)
            at = nxt

    def serialise(self, start=0):
        def string(s):
            return struct.pack("<i", len(s)) + s.encode()
        count = sum(len(a) for a in self.arcs)
        data = [struct.pack("<i", MAGIC), string("vector"), string("standard"),
                struct.pack("<iiQqqq", 2, 0, 3, start, len(self.finals), count)]
        for final, arcs in zip(self.finals, self.arcs):
            data.append(struct.pack("<fq", final, len(arcs)))
            for ilabel, olabel, weight, target in arcs:
                data.append(struct.pack("<iifi", ilabel, olabel, weight, target))
        return b"".join(data)


def outside_numbers(fst, source, states):
    """The arcs of a byte that is not a digit, from source: a letter goes into W in lower case
    (after a number with a space before it), a symbol is spelled, anything else is copied and
    leads to S."""
    s, w = states["S"], states["W"]
    after_number = source not in (s, w)
    for byte in range(1, 256):
        if byte in DIGITS:
            continue
        ch = chr(byte)
        if byte < 128 and (ch.isalpha() or ch == "'"):
            lead = " " if after_number else ""
            fst.emit(source, byte, lead + ch.lower(), w)
        elif ch in lex.SYMBOLS:
            fst.emit(source, byte, " " + lex.SYMBOLS[ch] + " ", s)
        else:
            fst.arc(source, byte, byte, s)


def build():
    fst = Builder()
    states = {"S": fst.state(True), "W": fst.state(True), "E": fst.state(True),
              "D": fst.state(True)}
    entry = fst.state()
    for name in ("S", "W", "E", "D"):
        outside_numbers(fst, states[name], states)
    fst.arc(states["S"], 0, 0, entry)
    fst.emit(states["W"], 0, " ", entry)
    e, d = states["E"], states["D"]
    # Digit by digit: every digit a word, one point each.
    for k, byte in enumerate(DIGITS):
        fst.emit(entry, byte, " " + lex.ONES[k] + " ", d, 1.0)
        fst.emit(d, byte, lex.ONES[k] + " ", d, 1.0)
    # A number of one digit.
    for k, byte in enumerate(DIGITS):
        fst.emit(entry, byte, " " + lex.ONES[k] + " ", e)
    # Two digits: the first chooses a state, the second says the number.
    for k1 in range(1, 10):
        tens = fst.state()
        fst.arc(entry, DIGITS[k1], 0, tens)
        for k2, byte in enumerate(DIGITS):
            fst.emit(tens, byte, " " + lex.cardinal(10 * k1 + k2) + " ", e)
    # Three digits: "N hundred", then the rest as a number (nothing for 00).
    hundred = fst.state()
    for k1 in range(1, 10):
        fst.emit(entry, DIGITS[k1], " " + lex.ONES[k1] + " hundred", hundred)
    for k2 in range(10):
        second = fst.state()
        fst.arc(hundred, DIGITS[k2], 0, second)
        for k3, byte in enumerate(DIGITS):
            rest = 10 * k2 + k3
            fst.emit(second, byte, (" " + lex.cardinal(rest) if rest else "") + " ", e)
    return fst


def write(path):
    with open(path, "wb") as out:
        out.write(build().serialise())


def apply(fst, text):
    """The output of the shortest path of the text through the FST (what the engine computes),
    by a shortest-distance search over (state, position); None when the FST does not accept the
    text. For the tests."""
    import heapq
    data = text.encode()
    best = {(0, 0): 0.0}
    back = {}
    queue = [(0.0, 0, 0)]
    done = set()
    goal = None
    while queue:
        cost, state, at = heapq.heappop(queue)
        if (state, at) in done:
            continue
        done.add((state, at))
        if at == len(data) and fst.finals[state] != INFINITY:
            goal = (state, at)
            break
        for ilabel, olabel, weight, target in fst.arcs[state]:
            if ilabel == 0:
                nxt = (target, at)
            elif at < len(data) and data[at] == ilabel:
                nxt = (target, at + 1)
            else:
                continue
            c = cost + weight
            if c < best.get(nxt, INFINITY):
                best[nxt] = c
                back[nxt] = ((state, at), olabel)
                heapq.heappush(queue, (c, nxt[0], nxt[1]))
    if goal is None:
        return None
    out = []
    node = goal
    while node in back:
        node, olabel = back[node]
        if olabel:
            out.append(olabel)
    return bytes(reversed(out)).decode()
