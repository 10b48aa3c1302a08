#!/usr/bin/python3
"""The held-out utterances of the spoken-digit recognizers (digits/heldout.py): voices no recipe
hears, spoken by Debian's synthesizers. Needs espeak-ng, flite, sox and numpy; not PyTorch.

  speech_data.py heldout --out DIR [--threads N]

writes the held-out set (WAV files, each also limited to a 4 kHz band, and heldout.tsv: file,
voice, digits, band) that the tests and the evaluations use.
"""

import argparse
import sys

from digits import heldout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["heldout"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    heldout.write_heldout(args.out, args.threads)
    print(f"speech-data: held-out set written to {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
