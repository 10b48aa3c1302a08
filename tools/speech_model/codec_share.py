#!/usr/bin/python3
"""What each remote family's encoder and decoder do to the held-out speech, before any recognizer.

  codec_share.py --heldout DIR --remote-pass PROGRAM --nanosic-encode PROGRAM [--markdown FILE]

For every full-band held-out utterance (speech_data.py heldout) and every family, the audio goes
through remote_pass (the family's encoder and decoder library); the decoded audio is aligned with
the original and the segmental SNR is taken over 20 ms frames that carry speech (frames within
40 dB of the utterance's loudest; each frame's SNR limited to -10 ... 35 dB). For the two families
whose packets our own encoder makes (Nanosic 60-byte frames, CMCC's 40-byte Siren frames),
nanosic_encode --frame-info tells how many bits of each frame were left as filler, and how often
the encoder had to drop vectors or fell back to the finest rate-control settings.
"""

import argparse
import collections
import os
import subprocess
import tempfile

import numpy as np

from digits.audio import read_wav
from digits.families import route_files
from digits.heldout import read_heldout
from digits.plan import FAMILIES

FRAME = 320


def aligned(reference, decoded, longest_delay=1200):
    """The decoded audio shifted by the delay that best matches the reference."""
    n = len(reference)
    best, best_score = 0, -np.inf
    ref = reference.astype(np.float64)
    for delay in range(0, longest_delay):
        part = decoded[delay:delay + n].astype(np.float64)
        if len(part) < n:
            break
        score = float(np.dot(ref, part))
        if score > best_score:
            best, best_score = delay, score
    return decoded[best:best + n].astype(np.float64), best


def segmental_snr(reference, decoded):
    ref = reference.astype(np.float64)
    frames = len(ref) // FRAME
    energies = np.array([np.sum(ref[i * FRAME:(i + 1) * FRAME] ** 2) for i in range(frames)])
    loudest = float(np.max(energies)) if frames else 0.0
    snrs = []
    for i in range(frames):
        if energies[i] <= 0 or energies[i] < loudest * 1e-4:
            continue
        error = np.sum((ref[i * FRAME:(i + 1) * FRAME] - decoded[i * FRAME:(i + 1) * FRAME]) ** 2)
        snr = 10 * np.log10(energies[i] / max(error, 1e-9))
        snrs.append(min(35.0, max(-10.0, snr)))
    return snrs


def frame_info(program, wav, siren):
    with tempfile.TemporaryDirectory() as scratch:
        info = os.path.join(scratch, "info.txt")
        cmd = [program] + (["--siren"] if siren else []) + ["--frame-info", info, wav,
                                                            os.path.join(scratch, "frames")]
        subprocess.run(cmd, check=True)
        return [[int(v) for v in line.split()] for line in open(info)]


def frame_snrs(utterances, remote_pass):
    """Each frame's SNR by (voice, family) and (all, family), and the delays found."""
    snr = collections.defaultdict(list)
    delays = collections.Counter()
    with tempfile.TemporaryDirectory() as scratch:
        routed = route_files(remote_pass, [u.path for u in utterances], scratch)
        for family in FAMILIES:
            for u in utterances:
                reference = read_wav(u.path)
                decoded, delay = aligned(reference, read_wav(routed[family][u.path]))
                delays[(family, delay)] += 1
                frames = segmental_snr(reference, decoded)
                snr[(u.voice, family)] += frames
                snr[("all", family)] += frames
    return snr, delays


def unused_bits(utterances, nanosic_encode):
    """Bits left unused, per frame with speech in it and over all frames, for the two families
    whose packets our own encoder makes."""
    bits = {}
    for family, siren, frame_bits in (("nanosic", False, 480), ("cmcc", True, 320)):
        speech_filler, all_filler, dropped, rc_high = [], [], 0, 0
        for u in utterances:
            reference = read_wav(u.path).astype(np.float64)
            loudest = max(np.sum(reference[i * FRAME:(i + 1) * FRAME] ** 2)
                          for i in range(len(reference) // FRAME))
            for i, line in enumerate(frame_info(nanosic_encode, u.path, siren)):
                rate_control, _, _, filler, drop, _ = line[:6]
                all_filler.append(filler)
                segment = reference[i * FRAME:(i + 1) * FRAME]
                if len(segment) and np.sum(segment ** 2) >= loudest * 1e-4:
                    speech_filler.append(filler)
                    dropped += drop > 0
                    rc_high += rate_control == 15
        bits[family] = (frame_bits, np.mean(speech_filler), np.percentile(speech_filler, 90),
                        np.mean(all_filler), 100.0 * dropped / len(speech_filler),
                        100.0 * rc_high / len(speech_filler))
    return bits


def report(snr, bits, delays):
    voices = sorted({v for v, _ in snr if v != "all"}) + ["all"]
    lines = ["Segmental SNR (dB) of the decoded held-out speech, frames with speech:", "",
             "| voice | " + " | ".join(FAMILIES) + " |", "|---|" + "---:|" * len(FAMILIES)]
    for voice in voices:
        lines.append(f"| {voice} | " + " | ".join(
            f"{np.mean(snr[(voice, f)]):.1f}" for f in FAMILIES) + " |")
    lines += ["", "Bits our encoder leaves unused (filler), per frame:", "",
              "| family | frame bits | mean, speech frames | 90th percentile, speech frames | "
              "mean, all frames | speech frames with dropped vectors | speech frames at rate "
              "control 15 |", "|---|---:|---:|---:|---:|---:|---:|"]
    for family, (frame_bits, mean, p90, mean_all, dropped, rc15) in bits.items():
        lines.append(f"| {family} | {frame_bits} | {mean:.1f} | {p90:.0f} | {mean_all:.1f} | "
                     f"{dropped:.1f} % | {rc15:.1f} % |")
    lines += ["", "Delays found (family, samples: utterances): " + ", ".join(
        f"{f} {d}: {n}" for (f, d), n in sorted(delays.items()))]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--heldout", required=True)
    parser.add_argument("--remote-pass", required=True)
    parser.add_argument("--nanosic-encode", required=True)
    parser.add_argument("--markdown")
    args = parser.parse_args()
    utterances = read_heldout(args.heldout, band="full")
    snr, delays = frame_snrs(utterances, args.remote_pass)
    text = report(snr, unused_bits(utterances, args.nanosic_encode), delays)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
