#!/usr/bin/python3
"""Where a remote family's cost to the digit recognizer comes from: the band the format carries,
or the coding inside it, and how much of the coding is the encoder's.

  family_cost.py --build BUILD_DIR --model-dir DIR --heldout DIR
                 [--encoder LABEL=REMOTE_PACKETS]... [--markdown FILE]

Every full-band held-out utterance (heldout.tsv in the --heldout folder) is heard by BUILD_DIR's
asr_worker with the model as a fire_red_ctc recognizer, as a host sends it:
- directly as PCM;
- limited to 7 kHz (sox), the band CMCC's 14 Siren regions carry (Nanosic's 16 regions and R22's
  mSBC carry the whole 8 kHz);
- through each family: packets from BUILD_DIR's remote_packets, decoded packet by packet by the
  family's decoder library;
- through Nanosic and CMCC again with each --encoder's packets (another build's remote_packets,
  say the test encoder of an earlier commit), decoded by the same library. R22's packets come from
  libsbc whatever the build.
The table gives the digit error rate (edits / spoken digits) and whole-sequence accuracy per voice
and path.
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

from evaluate import alignment_errors
from packet_loss import FAMILIES, Recognizer, decode_packets, load_decoder
from speech_data import read_wav

CMCC_BAND_HZ = 7000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--heldout", required=True)
    parser.add_argument("--encoder", action="append", default=[])
    parser.add_argument("--markdown")
    args = parser.parse_args()

    encoders = [("current", os.path.join(args.build, "tools", "demo", "remote_packets"))]
    for setting in args.encoder:
        label, _, program = setting.partition("=")
        if not label or not program:
            sys.exit("family_cost: --encoder takes LABEL=REMOTE_PACKETS")
        encoders.append((label, program))
    # R22's packets come from libsbc whatever the build: only the current build's are sent.
    coded = [(label, program, family) for label, program in encoders for family in FAMILIES
             if label == "current" or family != "r22"]
    paths = ["pcm", "pcm 7 kHz"] + ["%s (%s)" % (family, label) for label, _, family in coded]

    listing = os.path.join(args.heldout, "heldout.tsv")
    rows = [line.rstrip("\n").split("\t") for line in open(listing) if line.strip()]
    rows = [row[:3] for row in rows if len(row) < 4 or row[3] == "full"]
    recognizer = Recognizer(args.build, args.model_dir)
    decoders = {family: load_decoder(args.build, family) for family in FAMILIES}
    # (voice, path) -> [edits, digits, utterances, exact]
    totals = collections.defaultdict(lambda: [0, 0, 0, 0])

    def count(voice, path, digits, heard):
        hyp = re.sub(r"[^0-9]", "", heard)
        for key in ((voice, path), ("all", path)):
            t = totals[key]
            t[0] += alignment_errors(digits, hyp)[0]
            t[1] += len(digits)
            t[2] += 1
            t[3] += hyp == digits

    with tempfile.TemporaryDirectory() as scratch:
        for k, (name, voice, digits) in enumerate(rows):
            wav = os.path.join(args.heldout, name)
            count(voice, "pcm", digits, recognizer.hear(read_wav(wav).tobytes()))
            narrow = os.path.join(scratch, "narrow.wav")
            subprocess.run(["sox", "-D", wav, narrow, "sinc", "-%d" % CMCC_BAND_HZ], check=True)
            count(voice, "pcm 7 kHz", digits, recognizer.hear(read_wav(narrow).tobytes()))
            for label, program, family in coded:
                _, packet_bytes, pcm_bytes = FAMILIES[family]
                packet_file = os.path.join(scratch, "packets")
                subprocess.run([program, family, wav, packet_file], check=True)
                packets = open(packet_file, "rb").read()
                pcm = decode_packets(decoders[family], packets, packet_bytes, pcm_bytes, set(),
                                     "drop")
                count(voice, "%s (%s)" % (family, label), digits, recognizer.hear(pcm))
            if (k + 1) % 50 == 0:
                print("family_cost: %d/%d" % (k + 1, len(rows)), file=sys.stderr, flush=True)
    recognizer.close()

    voices = sorted({voice for voice, _ in totals if voice != "all"}) + ["all"]
    lines = ["| path | " + " | ".join("%s DER | %s seq." % (v, v) for v in voices) + " |",
             "|---|" + "---:|---:|" * len(voices)]
    for path in paths:
        cells = []
        for voice in voices:
            edits, spoken, utterances, exact = totals[(voice, path)]
            cells.append("%.2f %% | %.1f %%" % (100.0 * edits / spoken,
                                                100.0 * exact / utterances))
        lines.append("| %s | %s |" % (path, " | ".join(cells)))
    table = "\n".join(lines) + "\n"
    print(table)
    if args.markdown:
        open(args.markdown, "w").write(table)


if __name__ == "__main__":
    main()
