#!/usr/bin/python3
"""Trains the small recognizer of spoken English digits (digits/ctc.py) for asr_worker's
fire_red_ctc kind, on the seeded utterance plan (digits/plan.py) made by Debian's speech
synthesizers, a share of it through the remote families (remote_pass).

  train_digits.py --out DIR --remote-pass PROGRAM [--threads N] [--utterances N] [--epochs N]
                  [--heldout DIR] [--set NAME=VALUE]... [--data-cache DIR]

DIR receives model.onnx, tokens.txt, train.log and training.json (the data, the settings, the
time, the fingerprint of what the recipe made, and with --heldout the digit error per held-out
voice and band, greedy decoding in PyTorch). --set overrides one of the data's shares
(FLITE_SHARE=0.5) or one of the recipe's settings (WIDTH=128, BIN_WARP=0.1); --data-cache keeps
the rendered utterances' features in a folder, so that runs which differ only in training render
nothing again. Progress goes to standard error. The run is seeded: the same inputs give the same
data and, on the same CPU, the same weights.
"""

from digits import ctc

if __name__ == "__main__":
    ctc.main()
