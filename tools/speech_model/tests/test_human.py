"""The recorded speakers in the plan: only the takes training may join, only the speakers a run
keeps, and their words joined with the planned gaps and overlaps."""

import numpy as np
import pytest

from digits import heldout, human, plan, render
from digits.audio import read_wav


def test_plan_joins_training_takes_of_the_speakers_it_keeps_in_every_variation():
    everything = plan.training_plan(plan.DataSettings(utterances=800, human_share=0.5))
    kept = [everything[i] for i in plan.without_speaker(everything, "george")]
    # Leaving a speaker out drops his utterances and nothing else.
    assert [job for job in everything if job not in kept] == [
        job for job in everything if plan.joined_speaker(job) == "george"]
    jobs = [job for job in kept if job.source.kind == "human"]
    assert 200 < len(jobs) < 400
    speakers = {job.source.speaker for job in jobs}
    assert speakers == {"jackson", "lucas"}
    gaps = []
    for job in jobs:
        takes, job_gaps, levels = job.source.takes, job.source.gaps, job.source.levels
        assert [d for d, _ in takes] == job.digits
        assert all(take in human.TRAINING_TAKES for _, take in takes)
        assert len(job_gaps) == len(takes) - 1 and len(levels) == len(takes)
        # The recordings carry nothing above 4 kHz: no band limit is drawn for them.
        assert "band_hz" not in job.effects
        gaps += job_gaps
    assert any(g < 0 for g in gaps) and any(g > 0 for g in gaps)
    assert sum(len(job.digits) == 1 for job in jobs) > len(jobs) * 0.2
    tracts = [job.effects["tract_semitones"] for job in jobs
              if "tract_semitones" in job.effects]
    # Both ways, mostly toward a shorter tract (all three speakers are men).
    assert sum(t > 0 for t in tracts) > 2 * sum(t < 0 for t in tracts) > 0
    assert {key for job in jobs for key in job.effects} == {
        "semitones", "tract_semitones", "speed", "reverb"}
    assert {job.family for job in jobs} == {None, "nanosic", "r22", "cmcc"}
    with pytest.raises(ValueError):
        plan.without_speaker(everything, "nobody")


@pytest.mark.parametrize("gap", [0.1, -0.02])
def test_words_are_joined_with_the_planned_gap_or_overlap(gap):
    takes = ((4, 0), (7, 1))
    first, second = (read_wav(human.take_path(d, "jackson", t)).astype(np.float32)
                     for d, t in takes)
    joined = render.joined_words(plan.JoinedWords("jackson", takes, (gap,), (0.0, -6.0)))
    step = round(gap * human.RATE)
    assert len(joined) == len(first) + step + len(second)
    first *= 1.0 / np.max(np.abs(first))
    second *= 10 ** (-6.0 / 20.0) / np.max(np.abs(second))
    expected = np.zeros(len(joined), np.float32)
    expected[:len(first)] += first
    expected[len(first) + step:] += second
    np.testing.assert_allclose(joined, expected, atol=1e-6)


def test_kept_takes_are_in_no_plan_and_each_speaker_set_is_all_of_one_speaker():
    kept = heldout.kept_takes_jobs()
    assert {take for job in kept for _, take in job.source.takes} == set(human.KEPT_TAKES)
    assert not set(human.KEPT_TAKES) & set(human.TRAINING_TAKES)
    jobs = heldout.speaker_jobs(["lucas"], human.TAKES, heldout.SPEAKER_JOINED)
    isolated = [job for job in jobs if job.band == "isolated"]
    assert len(isolated) == 500 and {job.voice for job in jobs} == {"lucas"}
    assert sum(job.band == "joined" for job in jobs) == heldout.SPEAKER_JOINED
