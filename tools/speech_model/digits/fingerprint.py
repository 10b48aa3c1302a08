"""What a recipe makes, in a form that a refactor keeps: the fingerprint.

It covers what decides the trained model:
- plan: the digest of the full utterance plan, every job with the commands that render it;
- recordings: when the plan joins recorded words, the digest of the recordings (all of them);
- settings: the recipe's settings (model shape, training, features);
- audio: what the code after the synthesizers does to a fixed signal: finishing it (level,
  silence, both kinds of noise) and each family's encoder and decoder (remote_pass), since the
  training audio passes through our encoders, our decoders and Debian's FFmpeg.
The versions of the packages that render and train are recorded beside it in a manifest and
compared apart: a Debian point update warns but does not change the fingerprint.
"""

import dataclasses
import hashlib
import json
import os
import tempfile

from . import heldout, human, plan, recipes, render, voice_data, voice_fst, voice_text
from .audio import fixed_signal, read_wav, write_wav
from .families import remote_pass_files

# The recipes by name: their settings and the settings of the data they train on.
RECIPES = {
    "ctc": (recipes.CtcSettings(), plan.CTC_DATA),
    "streaming": (recipes.StreamingSettings(), plan.STREAMING_DATA),
}
# Finishing settings for the fixed signal: white noise (even seed) and brown noise (odd seed).
FIXED_FINISHES = (plan.Finish(-6.0, 0.1, 0.2, 20.0, 2), plan.Finish(-12.0, 0.2, 0.1, 30.0, 3))


def digest(value):
    return hashlib.sha256(json.dumps(value, sort_keys=True).encode()).hexdigest()


def job_record(job):
    """A job by its fields' names, its source (kind first) and finish as lists: a held-out job
    with its voice, and its speaker and band where set; a training job with its family, None
    included."""
    record = {"name": job.name, "digits": job.digits, "text": job.text,
              "source": [job.source.kind, *dataclasses.astuple(job.source)],
              "effects": job.effects, "finish": list(dataclasses.astuple(job.finish))}
    if job.voice is None:
        record["family"] = job.family
    for key in ("voice", "speaker", "band"):
        if getattr(job, key) is not None:
            record[key] = getattr(job, key)
    return record


def plan_record(jobs):
    """The plan as it is rendered: every job with the commands that make its audio."""
    return [dict(job_record(job), commands=render.render_commands(job, job.name)[0])
            for job in jobs]


def finishing_digest():
    signal = fixed_signal().astype("float32") / 32768.0
    return digest([render.finish(signal, f).tolist() for f in FIXED_FINISHES])


def families_digests(remote_pass):
    """{family: digest of what remote_pass gives back for the fixed signal}."""
    with tempfile.TemporaryDirectory(prefix="fingerprint-") as scratch:
        source = os.path.join(scratch, "fixed.wav")
        write_wav(source, fixed_signal())
        out = {}
        for family in plan.FAMILIES:
            decoded = os.path.join(scratch, family + ".wav")
            remote_pass_files(remote_pass, family, [(source, decoded)])
            out[family] = digest(read_wav(decoded).tolist())
        return out


def audio_record(remote_pass):
    return {"finish": finishing_digest(), **families_digests(remote_pass)}


def fingerprint(jobs, settings, audio):
    """The fingerprint of a recipe's run on these jobs, with its settings and the audio record."""
    parts = {"plan": digest(plan_record(jobs)), "utterances": len(jobs),
             "settings": recipes.as_record(settings), "audio": audio}
    if plan.uses_recordings(jobs):
        parts["recordings"] = human.recordings_digest()
    return {"digest": digest(parts)[:16], **parts}


def recipe_fingerprint(name, remote_pass, audio=None):
    """The fingerprint of a named recipe as it stands, at full scale."""
    settings, data = RECIPES[name]
    return fingerprint(plan.training_plan(data), settings, audio or audio_record(remote_pass))


def flat(record, prefix=""):
    out = {}
    for key, value in record.items():
        if isinstance(value, dict):
            out.update(flat(value, prefix + key + "."))
        else:
            out[prefix + key] = value
    return out


def differences(recorded, current):
    """What differs between a recorded fingerprint and the current one, in words."""
    if recorded.get("digest") == current["digest"]:
        return []
    found = []
    if (recorded.get("plan"), recorded.get("utterances")) != (current["plan"],
                                                              current["utterances"]):
        found.append(f"the utterance plan ({recorded.get('utterances')} utterances, "
                     f"{str(recorded.get('plan'))[:16]}; now {current['utterances']}, "
                     f"{current['plan'][:16]})")
    if recorded.get("recordings") != current.get("recordings"):
        found.append("the recorded speakers' words (data/human-digits)")
    was, now = flat(recorded.get("settings", {})), flat(current["settings"])
    for key in sorted(set(was) | set(now)):
        if was.get(key) != now.get(key):
            found.append(f"setting {key} ({was.get(key)}; now {now.get(key)})")
    for key, value in current["audio"].items():
        if recorded.get("audio", {}).get(key) != value:
            found.append("the finishing of the audio (level, silence, noise)" if key == "finish"
                         else f"the audio through {key}'s encoder and decoder")
    return found or ["the fingerprint's digest"]


def package_differences(recorded, current):
    """Installed packages whose versions differ from the recorded ones (those not installed here,
    such as PyTorch before a training, are not compared)."""
    return [f"{name} {recorded[name]}, now {current[name]}" for name in sorted(recorded)
            if current.get(name) and current[name] != recorded[name]]


def heldout_key():
    """What decides the held-out set (its plan and the commands that render it, the narrow band
    and the finishing; the recorded speakers' kept takes and the recordings), so that a refactor
    keeps the set that was made."""
    return digest({"plan": plan_record(heldout.heldout_jobs()),
                   "narrow": heldout.narrow_band_command("full", "narrow"),
                   "finish": finishing_digest(),
                   "human": plan_record(heldout.kept_takes_jobs()),
                   "recordings": human.recordings_digest()})[:16]


def voice_fingerprint(settings=recipes.VoiceSettings(), text_settings=voice_text.TextSettings(),
                      count=None):
    """What decides the voice: its training texts and the held-out ones, what the teacher is
    asked and how (the festival voice, the resampling, the lexicon's digest), the rule FST, the
    recipe's settings."""
    jobs = voice_text.training_texts(text_settings, count)
    parts = {"texts": digest([(j["name"], j["text"]) for j in jobs]), "utterances": len(jobs),
             "heldout": digest([t["text"] for t in voice_text.heldout_texts(text_settings)]),
             "teacher": digest(voice_data.key(jobs, settings.mel.hop)),
             "rules": hashlib.sha256(voice_fst.build().serialise()).hexdigest(),
             "settings": recipes.as_record(settings)}
    return {"digest": digest(parts)[:16], **parts}


def voice_differences(recorded, current):
    """What differs between the voice's recorded fingerprint and the current one, in words."""
    if recorded.get("digest") == current["digest"]:
        return []
    names = {"texts": "the training texts", "utterances": "the number of training texts",
             "heldout": "the held-out texts", "teacher": "what the teacher says (texts, voice, "
             "lexicon, frame hop)", "rules": "the rule FST"}
    found = [names[k] for k in names if recorded.get(k) != current[k]]
    was, now = flat(recorded.get("settings", {})), flat(current["settings"])
    found += [f"setting {k} ({was.get(k)}; now {now.get(k)})" for k in sorted(set(was) | set(now))
              if was.get(k) != now.get(k)]
    return found or ["the fingerprint's digest"]
