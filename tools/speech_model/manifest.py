#!/usr/bin/python3
"""Writes a committed digit recognizer's manifest.json from what training reported.

  manifest.py --training training.json --recipe-hash HASH --packages "NAME VERSION\\n..." --out FILE
              [--description TEXT] [--model-files FILE,FILE...]

The manifest names the recipe by its hash (scripts/speech-model.sh computes it over the files that
make the data and the model), the packages that spoke, processed and trained, the data, the
training time and the checksums of the model's files (model.onnx unless --model-files names
others); evaluate.py --manifest (streaming_evaluate.py --manifest for the streaming recognizer)
adds the held-out figures.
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
    parser.add_argument("--description", default="spoken English digits for asr_worker's "
                        "fire_red_ctc kind (FireRedASR CTC layout: model.onnx, tokens.txt)")
    parser.add_argument("--model-files", default="model.onnx",
                        help="the model's files in the manifest's folder, comma-separated")
    args = parser.parse_args()
    training = json.load(open(args.training))
    folder = os.path.dirname(args.out)
    files = args.model_files.split(",")
    sums = {f: hashlib.sha256(open(os.path.join(folder, f), "rb").read()).hexdigest()
            for f in files}
    manifest = {
        "model": args.description,
        **({"model_sha256": sums[files[0]]} if len(files) == 1 else {"model_sha256": sums}),
        "recipe_hash": args.recipe_hash,
        "packages": dict(line.split(" ", 1) for line in args.packages.splitlines() if line),
    }
    manifest.update(training)
    with open(args.out, "w") as out:
        json.dump(manifest, out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
