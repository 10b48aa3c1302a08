#!/usr/bin/python3
"""The fingerprint of what each recipe makes (digits/fingerprint.py), and the committed models'
check against it. Needs no PyTorch.

  fingerprint.py check --remote-pass PROGRAM [--packages "NAME VERSION\\n..."] [--models DIR]
  fingerprint.py show ctc|streaming --remote-pass PROGRAM
  fingerprint.py heldout-key

check prints one line per warning about the committed models (DIR/spoken-digits and
DIR/streaming-digits, the repository's models/ by default): what differs between the fingerprint
a manifest records and the one its recipe makes today (the utterance plan, a setting, the audio
through a family), and the installed packages whose versions differ from the manifest's. show
prints a recipe's fingerprint as JSON; heldout-key the key of the held-out set's plan.
"""

import argparse
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from digits import fingerprint, manifest  # noqa: E402

# The committed models: recipe, folder under models/, the option that trains it again.
COMMITTED = [("ctc", "spoken-digits", "--train"),
             ("streaming", "streaming-digits", "--train-streaming")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["check", "show", "heldout-key"])
    parser.add_argument("recipe", nargs="?", choices=sorted(fingerprint.RECIPES))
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
        print(json.dumps(fingerprint.recipe_fingerprint(args.recipe, args.remote_pass), indent=1))
        return
    audio = fingerprint.audio_record(args.remote_pass)
    packages = manifest.package_versions(args.packages)
    for name, folder, retrain in COMMITTED:
        for warning in manifest.check(name, os.path.join(args.models, folder), retrain,
                                      args.remote_pass, packages, audio):
            print(warning)


if __name__ == "__main__":
    main()
