"""The utterance plan: the same for a seed, and its digest moved by any change to one job."""

import copy
import dataclasses
import random

from digits import fingerprint, plan


def test_plan_is_the_same_for_a_seed_and_another_for_another_seed():
    data = plan.DataSettings(utterances=300)
    first = plan.training_plan(data)
    assert first == plan.training_plan(data)
    assert first != plan.training_plan(plan.DataSettings(seed=data.seed + 1, utterances=300))
    # A shorter plan is the start of a longer one: the smoke scale renders the same utterances.
    assert plan.training_plan(plan.DataSettings(utterances=50)) == first[:50]
    # Every kind of voice, variation and family is drawn.
    assert {job.source.kind for job in first} == {"espeak", "flite"}
    assert {key for job in first for key in job.effects} == {
        "semitones", "tract_semitones", "speed", "reverb", "band_hz"}
    assert {job.family for job in first} == {None, "nanosic", "r22", "cmcc"}


def with_last_field_moved(source):
    """The voice one step higher in its last field (its pitch)."""
    last = dataclasses.fields(source)[-1].name
    return dataclasses.replace(source, **{last: getattr(source, last) + 1})


def test_plan_digest_changes_when_one_job_changes():
    jobs = plan.training_plan(plan.DataSettings(utterances=200))
    base = fingerprint.digest(fingerprint.plan_record(jobs))
    rng = random.Random(1)
    changes = [
        lambda job: dataclasses.replace(job, text=job.text + " one"),
        lambda job: dataclasses.replace(job, finish=dataclasses.replace(
            job.finish, noise_seed=job.finish.noise_seed + 1)),
        lambda job: dataclasses.replace(job, family="cmcc" if job.family != "cmcc" else "r22"),
        lambda job: dataclasses.replace(job, effects=dict(job.effects, speed=1.01)),
        lambda job: dataclasses.replace(job, source=with_last_field_moved(job.source)),
    ]
    for change in changes:
        changed = copy.deepcopy(jobs)
        k = rng.randrange(len(changed))
        changed[k] = change(changed[k])
        assert fingerprint.digest(fingerprint.plan_record(changed)) != base
    assert fingerprint.digest(fingerprint.plan_record(copy.deepcopy(jobs))) == base


def test_plan_digest_covers_the_commands_that_render_a_job(monkeypatch):
    jobs = plan.training_plan(plan.DataSettings(utterances=200))
    base = fingerprint.digest(fingerprint.plan_record(jobs))
    monkeypatch.setattr(fingerprint.render, "SAMPLE_RATE", 22050)
    assert fingerprint.digest(fingerprint.plan_record(jobs)) != base
