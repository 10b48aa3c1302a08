#!/usr/bin/python3
"""Writes a committed digit recognizer's manifest.json from what its training reported.

  write_manifest.py --training training.json --packages "NAME VERSION\\n..." --out FILE
                    [--description TEXT] [--model-files FILE,FILE...] [--voice]

The manifest holds the checksums of the model's files (model.onnx unless --model-files names
others), the packages that spoke, processed and trained, and the training's report: the data, the
settings, the time and the fingerprint of what the recipe made, which scripts/speech-model.sh
--check compares with what the recipe makes today. evaluate.py --manifest
(streaming_evaluate.py --manifest for the streaming recognizer, evaluate_voice.py --manifest for
the voice) adds the held-out figures. --voice writes the voice's manifest: its description and
the licences of what it is made from.
"""

import argparse
import os

from digits import manifest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--training", required=True)
    parser.add_argument("--packages", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--description", default=manifest.CTC_DESCRIPTION)
    parser.add_argument("--model-files", default="model.onnx",
                        help="the model's files in the manifest's folder, comma-separated")
    parser.add_argument("--voice", action="store_true")
    args = parser.parse_args()
    if args.voice:
        args.description = manifest.VOICE_DESCRIPTION
    record = manifest.make(manifest.read(args.training), manifest.package_versions(args.packages),
                           os.path.dirname(os.path.abspath(args.out)),
                           args.model_files.split(","), args.description)
    if args.voice:
        record["licences"] = manifest.VOICE_LICENCES
    manifest.write(args.out, record)


if __name__ == "__main__":
    main()
