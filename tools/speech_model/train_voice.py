#!/usr/bin/python3
"""Trains the small English voice for matcha_worker (digits/voice_training.py): festival's
us-slt-hts says the seeded texts (digits/voice_text.py), the acoustic model learns its log-mel
frames with its durations, and the export writes the voice in the layout sherpa-onnx's Matcha
path reads.

  train_voice.py --out DIR [--threads N] [--utterances N] [--epochs N] [--data-cache DIR]

DIR receives acoustic.onnx, vocoder.onnx, lexicon.txt, tokens.txt, rules.fst, train.log and
training.json (the data, the settings, the losses per epoch, the time, the fingerprint of what
the recipe made). --utterances and --epochs give a smaller scale; --data-cache keeps what the
teacher said, so that a second run renders nothing. Progress goes to standard error.
"""

from digits import voice_training

if __name__ == "__main__":
    voice_training.main()
