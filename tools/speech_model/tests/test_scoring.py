"""The digit alignment behind every error rate and every latency."""

import pytest

from digits import scoring

# spoken, heard, edits, spoken digits missed (from the end), matched (spoken, heard) positions
CASES = [
    ("123", "123", 0, [], [(0, 0), (1, 1), (2, 2)]),
    ("123", "", 3, ["3", "2", "1"], []),
    ("", "45", 2, [], []),
    ("123", "13", 1, ["2"], [(0, 0), (2, 1)]),
    ("13", "123", 1, [], [(0, 0), (1, 2)]),
    ("123", "193", 1, ["2"], [(0, 0), (2, 2)]),
    ("5555", "555", 1, ["5"], [(1, 0), (2, 1), (3, 2)]),
    ("314", "413", 2, ["4", "3"], [(1, 1)]),
    # A tie: the last "0" deleted and a "0" inserted in front, not the other way round.
    ("2020", "0202", 2, ["0"], [(0, 1), (1, 2), (2, 3)]),
]


@pytest.mark.parametrize("ref, hyp, edits, missed, matched", CASES)
def test_alignment_counts_edits_misses_and_matches(ref, hyp, edits, missed, matched):
    assert scoring.alignment_errors(ref, hyp) == (edits, missed)
    assert sorted(scoring.matched_positions(ref, hyp)) == matched
    # Every step of the alignment is a substitution, a match, a deletion or an insertion, and
    # together they cover both strings once.
    _, steps = scoring.alignment(ref, hyp)
    assert sorted(i for i, _ in steps if i is not None) == list(range(len(ref)))
    assert sorted(j for _, j in steps if j is not None) == list(range(len(hyp)))


def test_tally_rates_are_edits_per_spoken_digit_and_exact_sequences():
    tally = scoring.Tally()
    for ref, hyp in (("1234", "1234"), ("1234", "124"), ("99", "990")):
        tally.add(ref, hyp)
    assert (tally.edits, tally.digits, tally.utterances, tally.exact) == (2, 10, 3, 1)
    assert tally.figures() == {"digit_error_percent": 20.0, "sequence_accuracy_percent": 33.3}
    assert tally.missed == {"3": 1}
