#!/usr/bin/python3
"""Has matcha_worker load a voice folder (models/voice's layout) exactly as a host starts it and
say each text; prints the sample rate, the load time and each reply's length and peak. Exits
with status 1 when the worker does not start or a reply is empty.

  voice_check.py --matcha-worker PROGRAM --voice-dir DIR [TEXT...]
"""

import argparse
import sys

import numpy as np

from digits.worker import MatchaWorker, WorkerError, voice_arguments


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--matcha-worker", required=True)
    parser.add_argument("--voice-dir", required=True)
    parser.add_argument("texts", nargs="*", default=["4 0 7", "Set the volume to 12."])
    args = parser.parse_args()
    try:
        with MatchaWorker(args.matcha_worker, voice_arguments(args.voice_dir)) as worker:
            print(f"sample rate {worker.sample_rate}, loaded in {worker.load_seconds:.2f} s")
            for text in args.texts:
                pcm, seconds = worker.say(text)
                print(f"{text!r}: {len(pcm)} samples ({len(pcm) / worker.sample_rate:.2f} s), "
                      f"peak {int(np.max(np.abs(pcm.astype(np.int32))))}, {seconds:.3f} s")
                if len(pcm) == 0:
                    sys.exit(1)
    except WorkerError as e:
        print(e)
        sys.exit(1)


if __name__ == "__main__":
    main()
