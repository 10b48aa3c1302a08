#!/usr/bin/python3
"""Trains the small streaming transducer for spoken English digits (digits/streaming.py) for
asr_worker's zipformer kind, on the CTC recipe's utterances, and exports it in the layout
sherpa-onnx drives as a streaming Zipformer transducer.

  streaming_digits.py --out DIR --remote-pass PROGRAM [--threads N] [--utterances N]
                      [--epochs N] [--heldout DIR] [--smoke] [--lr X] [--delay-penalty X]
                      [--planes N] [--data-cache FILE]

DIR receives encoder.onnx, decoder.onnx, joiner.onnx, tokens.txt, train.log and training.json
(the data, the model, the training time, the fingerprint of what the recipe made, and with
--heldout the digit error per held-out voice and band from the recipe's own greedy search, with
heldout-python.tsv: what it heard in each utterance). --smoke trains on 200 utterances for one
epoch, to show the recipe runs end to end. The run is seeded: the same inputs give the same data
and, on the same CPU, the same weights.
"""

from digits import streaming

if __name__ == "__main__":
    streaming.main()
