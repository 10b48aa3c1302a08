#!/usr/bin/python3
"""The fingerprint of what each recipe makes (digits/fingerprint.py), and the committed models'
check against it. Needs no PyTorch.

  check_models.py check --remote-pass PROGRAM [--packages "NAME VERSION\\n..."] [--models DIR]
  check_models.py show ctc|streaming|voice --remote-pass PROGRAM
  check_models.py heldout-key

check looks at the committed models (DIR/spoken-digits, DIR/streaming-digits and DIR/voice, the
repository's models/ by default) and prints one line per finding: "mismatch: " and what differs
between the fingerprint a manifest records and the one its recipe makes today (the utterance
plan, the recordings, a setting, the audio through a family), "warning: " and the installed
packages whose versions differ from the manifest's. It exits with status 1 when there is a
mismatch, 0 otherwise. show prints a recipe's fingerprint as JSON; heldout-key the key of the
held-out set's plan.
"""

import argparse
import json
import os
import sys

from digits import fingerprint, manifest

here = os.path.dirname(os.path.abspath(__file__))

# The committed models: recipe, folder under models/, the option that trains it again.
COMMITTED = [("ctc", "spoken-digits", "--train"),
             ("streaming", "streaming-digits", "--train-streaming"),
             ("voice", "voice", "--train-voice")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["check", "show", "heldout-key"])
    parser.add_argument("recipe", nargs="?", choices=sorted(fingerprint.RECIPES) + ["voice"])
    parser.add_argument("--remote-pass")
    parser.add_argument("--packages", default="")
    parser.add_argument("--models", default=os.path.join(here, "..", "..", "models"))
    args = parser.parse_args()
    if args.what == "heldout-key":
        print(fingerprint.heldout_key())
        return
    if not args.remote_pass:
        parser.error("check and show need --remote-pass")
    if args.what == "show":
        if not args.recipe:
            parser.error("show needs a recipe")
        print(json.dumps(fingerprint.voice_fingerprint() if args.recipe == "voice" else
                         fingerprint.recipe_fingerprint(args.recipe, args.remote_pass), indent=1))
        return
    audio = fingerprint.audio_record(args.remote_pass)
    packages = manifest.package_versions(args.packages)
    mismatched = False
    for name, folder, retrain in COMMITTED:
        failures, warnings = manifest.check(name, os.path.join(args.models, folder), retrain,
                                            args.remote_pass, packages, audio)
        for failure in failures:
            print(f"mismatch: {failure}")
        for warning in warnings:
            print(f"warning: {warning}")
        mismatched = mismatched or bool(failures)
    sys.exit(1 if mismatched else 0)


if __name__ == "__main__":
    main()
