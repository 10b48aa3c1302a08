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
import ctypes
import glob
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

from evaluate import alignment_errors

# family: (library stem, packet bytes, PCM bytes per packet)
FAMILIES = {
    "nanosic": ("remote_nanosic", 60, 640),
    "r22": ("remote_r22", 57, 240),
    "cmcc": ("remote_cmcc", 40, 640),
}
WAYS = ["no loss", "drop", "zeros"]


def load_decoder(build, family):
    stem = FAMILIES[family][0]
    found = glob.glob(os.path.join(build, "decoders", "*", "lib%s-*.so" % stem))
    if len(found) != 1:
        sys.exit("packet_loss: no single %s library under %s" % (stem, build))
    library = ctypes.CDLL(found[0])
    create = getattr(library, family + "_decoder_create")
    create.restype = ctypes.c_void_p
    decode = getattr(library, family + "_decoder_decode")
    decode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                       ctypes.c_int]
    destroy = getattr(library, family + "_decoder_destroy")
    destroy.argtypes = [ctypes.c_void_p]
    return create, decode, destroy


def decode_packets(decoder, packets, packet_bytes, pcm_bytes, lost, way):
    """The PCM a host gets from these packets when the ones in `lost` never arrive."""
    create, decode, destroy = decoder
    handle = create()
    if not handle:
        sys.exit("packet_loss: the decoder could not be created")
    output = ctypes.create_string_buffer(pcm_bytes)
    pcm = bytearray()
    for k in range(len(packets) // packet_bytes):
        if k in lost:
            if way == "zeros":
                pcm += bytes(pcm_bytes)
            continue
        packet = packets[k * packet_bytes:(k + 1) * packet_bytes]
        result = decode(handle, packet, packet_bytes, output, pcm_bytes)
        if result == pcm_bytes:
            pcm += output.raw
        elif result == -22:
            sys.exit("packet_loss: the decoder refused the call's arguments")
    destroy(handle)
    return bytes(pcm)


class Recognizer:
    """asr_worker with the trained model, driven as a host drives it."""

    def __init__(self, build, model_dir):
        self.process = subprocess.Popen(
            [os.path.join(build, "workers", "asr_worker"), "fire_red_ctc",
             os.path.join(model_dir, "model.onnx"), "", "", os.path.join(model_dir, "tokens.txt"),
             "1", "", ""], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        if not json.loads(self.process.stdout.readline()).get("ready"):
            sys.exit("packet_loss: asr_worker did not start")

    def line(self):
        text = self.process.stdout.readline()
        if not text:
            sys.exit("packet_loss: asr_worker ended with status %s" % self.process.wait())
        return json.loads(text)

    def hear(self, pcm):
        self.process.stdin.write(struct.pack("<I", 0xFFFFFFFF))
        self.process.stdin.flush()
        self.line()
        for start in range(0, len(pcm), 32000):
            chunk = pcm[start:start + 32000]
            self.process.stdin.write(struct.pack("<I", len(chunk)) + chunk)
            self.process.stdin.flush()
            self.line()
        self.process.stdin.write(struct.pack("<I", 0))
        self.process.stdin.flush()
        return self.line()["result"]["text"]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--heldout", required=True)
    parser.add_argument("--loss-percent", type=float, default=5.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--markdown")
    args = parser.parse_args()

    listing = os.path.join(args.heldout, "heldout.tsv")
    rows = [line.rstrip("\n").split("\t") for line in open(listing) if line.strip()]
    # A remote sends what its microphone hears: the band-limited copies are left out.
    rows = [row[:3] for row in rows if len(row) < 4 or row[3] == "full"]
    recognizer = Recognizer(args.build, args.model_dir)
    encoder = os.path.join(args.build, "tools", "demo", "remote_packets")
    # (family, way) -> [edits, digits, utterances, exact, packets, lost]
    totals = collections.defaultdict(lambda: [0, 0, 0, 0, 0, 0])
    with tempfile.TemporaryDirectory() as scratch:
        for family, (_, packet_bytes, pcm_bytes) in FAMILIES.items():
            decoder = load_decoder(args.build, family)
            for k, (name, _voice, digits) in enumerate(rows):
                packet_file = os.path.join(scratch, "packets")
                subprocess.run([encoder, family, os.path.join(args.heldout, name),
                                packet_file], check=True)
                packets = open(packet_file, "rb").read()
                count = len(packets) // packet_bytes
                chooser = random.Random("%d:%s:%s" % (args.seed, family, name))
                lost = {p for p in range(count) if chooser.random() * 100 < args.loss_percent}
                for way in WAYS:
                    pcm = decode_packets(decoder, packets, packet_bytes, pcm_bytes,
                                         set() if way == "no loss" else lost, way)
                    hyp = re.sub(r"[^0-9]", "", recognizer.hear(pcm))
                    t = totals[(family, way)]
                    t[0] += alignment_errors(digits, hyp)[0]
                    t[1] += len(digits)
                    t[2] += 1
                    t[3] += hyp == digits
                    t[4] += count
                    t[5] += 0 if way == "no loss" else len(lost)
                if (k + 1) % 25 == 0:
                    print("packet_loss: %s %d/%d" % (family, k + 1, len(rows)), file=sys.stderr,
                          flush=True)
    recognizer.close()

    lines = ["| family | way | packets lost | digit errors | sequences right |",
             "|---|---|---:|---:|---:|"]
    for family in FAMILIES:
        for way in WAYS:
            edits, digits, utterances, exact, packets, lost = totals[(family, way)]
            lines.append("| %s | %s | %d of %d | %.2f %% | %.1f %% |" % (
                family, way, lost, packets, 100.0 * edits / digits, 100.0 * exact / utterances))
    table = "\n".join(lines) + "\n"
    print(table)
    if args.markdown:
        open(args.markdown, "w").write(table)


if __name__ == "__main__":
    main()
