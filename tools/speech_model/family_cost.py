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
import os
import subprocess
import sys
import tempfile

import numpy as np

from digits import families, scoring
from digits.audio import read_wav
from digits.heldout import read_heldout
from digits.worker import AsrWorker, ctc_model

CMCC_BAND_HZ = 7000


def coded_paths(build, settings):
    """[(label, remote_packets program, family)]: the build's encoders, and each --encoder's for
    the families whose packets our own encoder makes (R22's come from libsbc whatever the
    build)."""
    encoders = [("current", os.path.join(build, "tools", "demo", "remote_packets"))]
    for setting in settings:
        label, _, program = setting.partition("=")
        if not label or not program:
            sys.exit("family_cost: --encoder takes LABEL=REMOTE_PACKETS")
        encoders.append((label, program))
    return [(label, program, family) for label, program in encoders
            for family in families.FAMILIES if label == "current" or family != "r22"]


def hear_paths(utterance, worker, decoders, coded, scratch):
    """{path: text heard} for one utterance."""
    heard = {"pcm": worker.hear(read_wav(utterance.path))}
    narrow = os.path.join(scratch, "narrow.wav")
    subprocess.run(["sox", "-D", utterance.path, narrow, "sinc", "-%d" % CMCC_BAND_HZ],
                   check=True)
    heard["pcm 7 kHz"] = worker.hear(read_wav(narrow))
    for label, program, family in coded:
        packets = families.encode_packets(program, family, utterance.path, scratch)
        pcm = families.decode_packets(decoders[family], family, packets)
        heard["%s (%s)" % (family, label)] = worker.hear(np.frombuffer(pcm, "<i2"))
    return heard


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--heldout", required=True)
    parser.add_argument("--encoder", action="append", default=[])
    parser.add_argument("--markdown")
    args = parser.parse_args()
    coded = coded_paths(args.build, args.encoder)
    paths = ["pcm", "pcm 7 kHz"] + ["%s (%s)" % (family, label) for label, _, family in coded]
    utterances = read_heldout(args.heldout, band="full")
    decoders = {family: families.load_decoder(args.build, family) for family in families.FAMILIES}
    totals = scoring.tallies()
    with AsrWorker(os.path.join(args.build, "workers", "asr_worker"),
                   ctc_model(args.model_dir)) as worker, tempfile.TemporaryDirectory() as scratch:
        for k, u in enumerate(utterances):
            for path, text in hear_paths(u, worker, decoders, coded, scratch).items():
                scoring.count(totals, ((u.voice, path), ("all", path)), u.digits,
                              scoring.digits_only(text))
            if (k + 1) % 50 == 0:
                print("family_cost: %d/%d" % (k + 1, len(utterances)), file=sys.stderr, flush=True)
    voices = sorted({voice for voice, _ in totals if voice != "all"}) + ["all"]
    lines = [scoring.row("path", *("%s DER | %s seq." % (v, v) for v in voices)),
             "|---|" + "---:|---:|" * len(voices)]
    for path in paths:
        lines.append(scoring.row(path, *("%.2f %% | %.1f %%" % (totals[(v, path)].error_rate(),
                                                                totals[(v, path)].accuracy())
                                         for v in voices)))
    table = "\n".join(lines) + "\n"
    print(table)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(table)


if __name__ == "__main__":
    main()
