"""A committed model's manifest: what it is, the checksums of its files, the packages that
rendered and trained it, what its training reported (the data, the settings, the time, the
fingerprint of what the recipe made) and, once evaluated, its held-out figures.
Needs no PyTorch."""

import hashlib
import json
import os

from . import fingerprint

CTC_DESCRIPTION = ("spoken English digits for asr_worker's fire_red_ctc kind (FireRedASR CTC "
                   "layout: model.onnx, tokens.txt)")
VOICE_DESCRIPTION = ("a small English voice for matcha_worker (Matcha layout: acoustic.onnx, "
                     "vocoder.onnx of the Vocos kind, lexicon.txt, tokens.txt, rules.fst for "
                     "RULE_FSTS; 16 kHz)")
VOICE_LICENCES = {
    "teacher": "festival's voice cmu_us_slt_arctic_hts (Debian festvox-us-slt-hts), Carnegie "
               "Mellon University, Nagoya Institute of Technology: EST-2003 / EST-2000 (free use, "
               "modification and distribution with the copyright notice kept) and BSD-3-clause "
               "(HTS parts); the voice's weights are trained on its speech",
    "lexicon": "lexicon.txt is the CMU Pronouncing Dictionary as shipped in Debian "
               "pocketsphinx-en-us (cmudict-en-us.dict), Carnegie Mellon University, BSD-2-clause "
               "(redistribution with the copyright notice and disclaimer kept): the first "
               "pronunciation of every word of letters and apostrophes",
    "texts": "composed here (templates of what a voice-control device says, digit strings)",
}
STREAMING_DESCRIPTION = ("spoken English digits for asr_worker's zipformer kind (streaming "
                         "transducer in the streaming Zipformer layout: encoder.onnx, "
                         "decoder.onnx, joiner.onnx, tokens.txt)")


def package_versions(text):
    """{package: version} from lines "NAME VERSION"."""
    pairs = (line.split(" ", 1) for line in text.splitlines() if " " in line)
    return {name: version for name, version in pairs if version}


def read(path):
    with open(path) as f:
        return json.load(f)


def write(path, manifest):
    with open(path, "w") as out:
        json.dump(manifest, out, indent=1)
        out.write("\n")


def make(training, packages, folder, files, description):
    """The manifest of the model files in folder from the training's report."""
    sums = {}
    for name in files:
        with open(os.path.join(folder, name), "rb") as f:
            sums[name] = hashlib.sha256(f.read()).hexdigest()
    manifest = {
        "model": description,
        "model_sha256": sums[files[0]] if len(files) == 1 else sums,
        "packages": packages,
    }
    manifest.update(training)
    return manifest


def check(name, model_dir, retrain, remote_pass, packages, audio=None):
    """(failures, warnings) about a committed model: a failure when the fingerprint its manifest
    records differs from what its recipe makes today (naming what differs), a warning when
    installed packages have other versions than it records."""
    where = os.path.relpath(model_dir, os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    path = os.path.join(model_dir, "manifest.json")
    if not os.path.exists(path):
        return [f"no committed model with a manifest in {where}/"], []
    manifest = read(path)
    if name == "voice":
        current = fingerprint.voice_fingerprint()
        compare = fingerprint.voice_differences
    else:
        current = fingerprint.recipe_fingerprint(name, remote_pass, audio)
        compare = fingerprint.differences
    failures, warnings = [], []
    changed = (compare(manifest["fingerprint"], current)
               if "fingerprint" in manifest else ["its manifest records no fingerprint"])
    if changed:
        failures.append(f"{where} was trained on another recipe than today's: "
                        + "; ".join(changed)
                        + f"; run scripts/speech-model.sh {retrain} and commit {where}/")
    moved = fingerprint.package_differences(manifest.get("packages", {}), packages)
    if moved:
        warnings.append(f"{where} was made with other package versions (the same recipe may "
                        "render or train differently): " + "; ".join(moved))
    return failures, warnings
