"""The voice's utterances said by the teacher, kept in a cache folder keyed by what decides them
(the texts, the lexicon, the teacher's command, the frame hop), so that a second training
renders nothing. Needs numpy (and festival and sox when the cache is cold)."""

import hashlib
import json
import os

import numpy as np

from . import teacher
from . import voice_lexicon as lex


def key(jobs, hop):
    record = {"texts": [(j["name"], j["text"]) for j in jobs],
              "teacher": teacher.festival_command(), "hop": hop,
              "lexicon": hashlib.sha256(open(lex.CMUDICT, "rb").read()).hexdigest()}
    return hashlib.sha256(json.dumps(record, sort_keys=True).encode()).hexdigest()[:16]


def save(path, utterances):
    names = sorted(utterances)
    samples = [utterances[n]["samples"] for n in names]
    ids = [utterances[n]["ids"] for n in names]
    durations = [utterances[n]["durations"] for n in names]
    np.savez(path, names=np.array(names), samples=np.concatenate(samples),
             sample_counts=np.array([len(s) for s in samples]), ids=np.concatenate(ids),
             id_counts=np.array([len(i) for i in ids]), durations=np.concatenate(durations))


def load(path):
    with np.load(path) as stored:
        data = {k: stored[k] for k in stored.files}
    out = {}
    s_at = i_at = 0
    for name, ns, ni in zip(data["names"], data["sample_counts"], data["id_counts"]):
        out[str(name)] = {"samples": data["samples"][s_at:s_at + ns],
                          "ids": data["ids"][i_at:i_at + ni],
                          "durations": data["durations"][i_at:i_at + ni]}
        s_at += ns
        i_at += ni
    return out


def utterances(jobs, hop, threads, cache=None, progress=None):
    """{name: {samples, ids, durations}} of the jobs festival said as planned."""
    path = os.path.join(cache, key(jobs, hop) + ".npz") if cache else None
    if path and os.path.exists(path):
        return load(path)
    made = teacher.render(jobs, lex.read_cmudict(), hop, threads, progress=progress)
    if path:
        os.makedirs(cache, exist_ok=True)
        save(path + ".part.npz", made)
        os.replace(path + ".part.npz", path)
    return made
