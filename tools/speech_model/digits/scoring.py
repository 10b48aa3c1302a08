"""Scoring heard digits against spoken ones: one Levenshtein alignment, the tallies of errors and
exact sequences, and the figures and table rows made from them."""

import collections
import dataclasses
import re


def digits_only(text):
    return re.sub(r"[^0-9]", "", text)


def alignment(ref, hyp):
    """Levenshtein alignment of two digit strings: (edits, steps), the steps from the end backwards,
    each (i, j) for ref[i] set against hyp[j], (i, None) for ref[i] deleted or (None, j) for hyp[j]
    inserted."""
    n, m = len(ref), len(hyp)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]))
    steps = []
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]):
            steps.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            steps.append((i - 1, None))
            i -= 1
        else:
            steps.append((None, j - 1))
            j -= 1
    return cost[n][m], steps


def alignment_errors(ref, hyp):
    """(edits, the spoken digits that were substituted or deleted)."""
    edits, steps = alignment(ref, hyp)
    return edits, [ref[i] for i, j in steps if i is not None and (j is None or ref[i] != hyp[j])]


def matched_positions(ref, hyp):
    """Pairs (i, j) of the alignment where ref[i] == hyp[j]."""
    return [(i, j) for i, j in alignment(ref, hyp)[1]
            if i is not None and j is not None and ref[i] == hyp[j]]


def percent(part, whole):
    """part per cent of whole; 0 of nothing is 0."""
    return 100.0 * part / whole if whole else 0.0


@dataclasses.dataclass
class Tally:
    """Edits and spoken digits, utterances and those heard exactly, and which spoken digits were
    missed (substituted or deleted)."""
    edits: int = 0
    digits: int = 0
    utterances: int = 0
    exact: int = 0
    missed: collections.Counter = dataclasses.field(default_factory=collections.Counter)

    def add(self, ref, hyp):
        edits, wrong = alignment_errors(ref, hyp)
        self.edits += edits
        self.digits += len(ref)
        self.utterances += 1
        self.exact += hyp == ref
        self.missed.update(wrong)

    def error_rate(self):
        """Digit error rate, per cent: edits per spoken digit."""
        return percent(self.edits, self.digits)

    def accuracy(self):
        """Whole-sequence accuracy, per cent."""
        return percent(self.exact, self.utterances)

    def figures(self):
        return {"digit_error_percent": round(self.error_rate(), 2),
                "sequence_accuracy_percent": round(self.accuracy(), 1)}


def tallies():
    """Tallies by key, made as they are first counted into."""
    return collections.defaultdict(Tally)


def count(totals, keys, ref, hyp):
    """Counts one utterance into the tally of every key."""
    for key in keys:
        totals[key].add(ref, hyp)


def row(*cells):
    """One row of a Markdown table."""
    return "| " + " | ".join(str(c) for c in cells) + " |"


def rule(left, right):
    """The rule under a table's header: left-aligned then right-aligned columns."""
    return "|" + "---|" * left + "---:|" * right
