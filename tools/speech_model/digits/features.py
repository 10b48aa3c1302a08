"""Filter banks of 16-bit samples as sherpa-onnx computes them for a recognizer kind, and the
training features kept between runs. Needs PyTorch and torchaudio."""

import hashlib
import json
import os

import numpy as np
import torch
import torchaudio.compliance.kaldi as kaldi

from .recipes import as_record


def fbank(pcm16, settings):
    """(frames, bins) filter banks of int16 samples under FeatureSettings."""
    samples = pcm16.astype(np.float32) / settings.divisor
    if settings.tail_samples:
        samples = np.concatenate([samples, np.zeros(settings.tail_samples, np.float32)])
    return kaldi.fbank(torch.from_numpy(samples).unsqueeze(0), **settings.fbank_options())


def audio_minutes(features):
    """Minutes of audio in a list of 10 ms feature frames."""
    return round(sum(x.shape[0] for x in features) / 100 / 60, 1)


def cache_path(folder, fingerprint, settings):
    """Where the features of a plan are kept in folder: named after the plan, the coded audio and
    the feature settings, so that runs which differ only in training share them."""
    if not folder:
        return None
    key = json.dumps({"plan": fingerprint["plan"], "audio": fingerprint["audio"],
                      "features": as_record(settings)}, sort_keys=True)
    return os.path.join(folder, f"features-{hashlib.sha256(key.encode()).hexdigest()[:16]}.pt")


def load_cached(path):
    return torch.load(path) if path and os.path.exists(path) else None


def keep_cached(path, features):
    """Keeps these features at path, the only set in its folder: an earlier recipe's would only
    take up room."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    torch.save(features, path + ".partial")
    os.replace(path + ".partial", path)
    for name in os.listdir(folder):
        if name.startswith("features-") and name != os.path.basename(path):
            os.remove(os.path.join(folder, name))
