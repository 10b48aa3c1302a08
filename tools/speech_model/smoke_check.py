#!/usr/bin/python3
"""Checks that a freshly trained recognizer loads in asr_worker and decodes one utterance on every
path (directly as PCM and through each remote family's encoder and decoder); what it hears after a
smoke-scale training does not matter.

  smoke_check.py --worker ASR_WORKER --remote-pass REMOTE_PASS --model-dir DIR --wav FILE
                 [--streaming]

Without --streaming DIR holds model.onnx and tokens.txt (fire_red_ctc), sent in chunks of 32000
bytes; with it encoder.onnx, decoder.onnx, joiner.onnx and tokens.txt (zipformer), sent in chunks
of 0.1 s with modified beam search. Prints what it heard on each path; exit status 1 when the
worker did not start or failed on a path.
"""

import argparse
import sys
import tempfile

from digits.families import PATHS, route_files
from digits.worker import (WorkerError, ctc_model, recognise_tasks,
                           transducer_model)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", required=True)
    parser.add_argument("--remote-pass", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--wav", required=True)
    parser.add_argument("--streaming", action="store_true")
    args = parser.parse_args()
    if args.streaming:
        model, task = transducer_model(args.model_dir), ("modified_beam_search", 1600)
    else:
        model, task = ctc_model(args.model_dir), ("greedy_search", 16000)
    with tempfile.TemporaryDirectory(prefix="smoke-check-") as scratch:
        routed = route_files(args.remote_pass, [args.wav], scratch)
        try:
            results = recognise_tasks(args.worker, model, [task + ([routed[path][args.wav]],)
                                                           for path in PATHS], 1)
        except WorkerError as failure:
            sys.exit(f"smoke_check: {failure}")
    for path, [(_, final)] in zip(PATHS, results):
        print(f"{path}: heard \"{final}\"")


if __name__ == "__main__":
    main()
