#!/usr/bin/python3
"""What a host should do about a lost packet: drop its audio, or put zeros in its place.

  packet_loss.py --build BUILD_DIR --model-dir DIR --heldout DIR [--loss-percent 5] [--seed 1]
                 [--markdown FILE]

Every full-band held-out utterance (heldout.tsv in the --heldout folder) is encoded by BUILD_DIR's
remote_packets for each family and decoded packet by packet through the family's decoder library,
as a host would call it. A seeded choice of packets (the same ones for both ways, per family and
utterance) never reaches the decoder; the host then either goes on with the next packet ("drop":
the lost packet's audio is missing) or puts one packet's length of zero samples where its audio
would have been ("zeros": the timing is kept). Each result, and the loss-free one, is sent to
BUILD_DIR's asr_worker with the trained model as a fire_red_ctc recognizer, as a host sends it.
The table gives the digit error rate (edits / spoken digits) and whole-sequence accuracy per
family and way.
"""

import argparse
import collections
import os
import random
import sys
import tempfile

import numpy as np

from digits import families, scoring
from digits.heldout import read_heldout
from digits.worker import AsrWorker, ctc_model

WAYS = ["no loss", "drop", "zeros"]


def lost_packets(seed, family, name, count, loss_percent):
    chooser = random.Random("%d:%s:%s" % (seed, family, name))
    return {p for p in range(count) if chooser.random() * 100 < loss_percent}


def measure(args, worker, utterances, scratch):
    """Tallies by (family, way), and per family and way [packets, lost]."""
    totals = scoring.tallies()
    packets_lost = collections.defaultdict(lambda: [0, 0])
    encoder = os.path.join(args.build, "tools", "demo", "remote_packets")
    for family, (_, packet_bytes, _) in families.PACKETS.items():
        decoder = families.load_decoder(args.build, family)
        for k, u in enumerate(utterances):
            packets = families.encode_packets(encoder, family, u.path, scratch)
            count = len(packets) // packet_bytes
            lost = lost_packets(args.seed, family, u.name, count, args.loss_percent)
            for way in WAYS:
                pcm = families.decode_packets(decoder, family, packets,
                                              set() if way == "no loss" else lost, way == "zeros")
                hyp = scoring.digits_only(worker.hear(np.frombuffer(pcm, "<i2")))
                totals[(family, way)].add(u.digits, hyp)
                packets_lost[(family, way)][0] += count
                packets_lost[(family, way)][1] += 0 if way == "no loss" else len(lost)
            if (k + 1) % 25 == 0:
                print("packet_loss: %s %d/%d" % (family, k + 1, len(utterances)),
                      file=sys.stderr, flush=True)
    return totals, packets_lost


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--heldout", required=True)
    parser.add_argument("--loss-percent", type=float, default=5.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--markdown")
    args = parser.parse_args()

    # A remote sends what its microphone hears: the band-limited copies are left out.
    utterances = read_heldout(args.heldout, band="full")
    with AsrWorker(os.path.join(args.build, "workers", "asr_worker"),
                   ctc_model(args.model_dir)) as worker:
        with tempfile.TemporaryDirectory() as scratch:
            totals, packets_lost = measure(args, worker, utterances, scratch)
    lines = [scoring.row("family", "way", "packets lost", "digit errors", "sequences right"),
             scoring.rule(2, 3)]
    for family in families.PACKETS:
        for way in WAYS:
            t, (packets, lost) = totals[(family, way)], packets_lost[(family, way)]
            lines.append("| %s | %s | %d of %d | %.2f %% | %.1f %% |" % (
                family, way, lost, packets, t.error_rate(), t.accuracy()))
    table = "\n".join(lines) + "\n"
    print(table)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(table)


if __name__ == "__main__":
    main()
