#!/usr/bin/python3
"""Writes the committed digit recognizer's manifest.json from what training reported.

  manifest.py --training training.json --recipe-hash HASH --packages "NAME VERSION\\n..." --out FILE

The manifest names the recipe by its hash (scripts/speech-model.sh computes it over the files that
make the data and the model), the packages that spoke, processed and trained, the data, the
training time and the model's checksum; evaluate.py --manifest adds the held-out figures.
"""

import argparse
import hashlib
import json
import os


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--training", required=True)
    parser.add_argument("--recipe-hash", required=True)
    parser.add_argument("--packages", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    training = json.load(open(args.training))
    model = os.path.join(os.path.dirname(args.out), "model.onnx")
    manifest = {
        "model": "spoken English digits for asr_worker's fire_red_ctc kind (FireRedASR CTC "
                 "layout: model.onnx, tokens.txt)",
        "model_sha256": hashlib.sha256(open(model, "rb").read()).hexdigest(),
        "recipe_hash": args.recipe_hash,
        "packages": dict(line.split(" ", 1) for line in args.packages.splitlines() if line),
    }
    manifest.update(training)
    with open(args.out, "w") as out:
        json.dump(manifest, out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
