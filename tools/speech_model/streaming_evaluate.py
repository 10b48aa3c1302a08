#!/usr/bin/python3
"""What a host sees from the streaming digit recognizer, through the real asr_worker.

  streaming_evaluate.py --worker ASR_WORKER --model-dir DIR --remote-pass REMOTE_PASS
                        [--heldout DIR] [--latency-voices V,V] [--latency-per-voice N] [--jobs N]
                        [--python-results FILE] [--manifest FILE] [--markdown FILE]
                        [--plot FILE.png]

- Final results: every held-out utterance (DIR/heldout, or --heldout) is sent to the worker in
  chunks of 0.1 s, directly as PCM and after each remote family's encoder and decoder library
  (remote_pass), with greedy search and with modified beam search: digit error rate (edits per
  spoken digit) and whole-sequence accuracy per held-out voice and path.
- Latency: utterances built from digits the held-out flite voices speak one word at a time, so
  the end of every spoken digit is known. For each digit heard correctly in the final result: the
  audio time from the end of the spoken digit to the end of the chunk after which a partial result
  first holds it (with the digits before it as finally heard), for chunks of 0.1 s and of 1 s.
  The end of the utterance counts as a chunk. Compute time is measured apart, as the worker's
  reply time per chunk.
- Revisions: with modified beam search, the share of partial results that are not a prefix of
  the final one (greedy search never revises, which the tests check).
"""

import argparse
import collections
import concurrent.futures
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np
from evaluate import alignment, alignment_errors  # noqa: E402

PATHS = ["pcm", "nanosic", "r22", "cmcc"]
METHODS = ["greedy_search", "modified_beam_search"]
WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
SAMPLE_RATE = 16000
FLITE_VOICES = ["awb", "kal", "kal16", "rms", "slt"]
LATENCY_SEED = 20261218
CHUNKS = {"0.1 s": 1600, "1 s": 16000}


def read_wav(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").copy()


def write_wav(path, pcm):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        w.writeframes(pcm.astype("<i2").tobytes())


class Worker:
    """asr_worker's streaming kind over its pipes, as a host drives it."""

    def __init__(self, program, model_dir, method):
        files = [os.path.join(model_dir, f) for f in
                 ("encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt")]
        self.process = subprocess.Popen([program, "zipformer", *files, "1", method, ""],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        if not self.process.stdout.readline():
            sys.exit(f"streaming_evaluate: {program} did not start on {model_dir}")

    def _send(self, word, payload=b""):
        self.process.stdin.write(struct.pack("<I", word) + payload)
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit("streaming_evaluate: the worker ended")
        return json.loads(line)

    def recognise(self, pcm, chunk_samples):
        """[(audio samples sent so far, partial text, reply seconds)] per chunk, and the final
        text."""
        self._send(0xFFFFFFFF)
        partials = []
        for at in range(0, len(pcm), chunk_samples):
            data = pcm[at:at + chunk_samples].astype("<i2").tobytes()
            began = time.perf_counter()
            reply = self._send(len(data), data)
            partials.append((min(len(pcm), at + chunk_samples), reply["result"]["text"],
                             time.perf_counter() - began))
        return partials, self._send(0)["result"]["text"]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def matched_positions(ref, hyp):
    """Pairs (i, j) of a Levenshtein alignment where ref[i] == hyp[j]."""
    return [(i, j) for i, j in alignment(ref, hyp)[1]
            if i is not None and j is not None and ref[i] == hyp[j]]


def digits_only(text):
    return re.sub(r"[^0-9]", "", text)


def through_families(remote_pass, files, folder):
    """{path: {file: wav path}} with each file also through each family."""
    routed = {"pcm": {f: f for f in files}}
    for family in PATHS[1:]:
        pairs, routed[family] = [], {}
        for f in files:
            out = os.path.join(folder, family + "-" + os.path.basename(f))
            pairs += [f, out]
            routed[family][f] = out
        for start in range(0, len(pairs), 200):
            subprocess.run([remote_pass, family, *pairs[start:start + 200]], check=True)
    return routed


def trimmed_word(voice, word, folder):
    path = os.path.join(folder, f"word-{voice}-{word}.wav")
    if not os.path.exists(path):
        if voice in FLITE_VOICES:
            commands = [["flite", "-voice", voice, "-t", word, "-o", path]]
        else:
            commands = [["espeak-ng", "-v", voice, "-w", path + ".raw.wav", word],
                        ["sox", "-D", path + ".raw.wav", "-r", str(SAMPLE_RATE), "-b", "16", "-c",
                         "1", path, "rate", "-v", str(SAMPLE_RATE)]]
        for command in commands:
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    pcm = read_wav(path).astype(np.float32)
    # The word runs from the first to the last 10 ms frame within 40 dB of its loudest.
    frames = pcm[:len(pcm) // 160 * 160].reshape(-1, 160)
    energy = (frames ** 2).mean(axis=1) + 1e-9
    loud = np.nonzero(energy > energy.max() * 1e-4)[0]
    return pcm[loud[0] * 160:(loud[-1] + 1) * 160]


def latency_set(folder, voices, per_voice):
    """Utterances of separately spoken digits: [(wav, voice, digits, end sample of each)]."""
    rng = random.Random(LATENCY_SEED)
    made = []
    for voice in voices:
        for k in range(per_voice):
            digits = [rng.randrange(10) for _ in range(rng.randint(2, 8))]
            level = 10 ** (rng.uniform(-20.0, -4.0) / 20.0)
            pieces = [np.zeros(int(SAMPLE_RATE * rng.uniform(0.1, 0.4)), np.float32)]
            ends, length = [], len(pieces[0])
            for d in digits:
                word = trimmed_word(voice, WORDS[d], folder)
                pieces.append(word / (np.abs(word).max() or 1.0) * level * 32767.0)
                length += len(word)
                ends.append(length)
                gap = np.zeros(int(SAMPLE_RATE * rng.uniform(0.05, 0.25)), np.float32)
                pieces.append(gap)
                length += len(gap)
            pieces.append(np.zeros(int(SAMPLE_RATE * 0.2), np.float32))
            pcm = np.concatenate(pieces)
            noise = np.random.default_rng(rng.randrange(1 << 30)).normal(0.0, level * 30.0,
                                                                           pcm.shape)
            path = os.path.join(folder, f"latency-{voice}-{k:03d}.wav")
            write_wav(path, np.clip(np.round(pcm + noise), -32768, 32767))
            made.append((path, voice, "".join(str(d) for d in digits), ends))
    return made


def percent(a, b):
    return 100.0 * a / b if b else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--remote-pass", required=True)
    parser.add_argument("--heldout")
    parser.add_argument("--latency-per-voice", type=int, default=40)
    parser.add_argument("--latency-voices", default="rms,slt",
                        help="held-out voices that speak the digits one word at a time (flite "
                             "voices or espeak-ng voice names)")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--python-results",
                        help="heldout-python.tsv of the recipe: the texts its own greedy search "
                             "heard on torchaudio's features, to compare with the engine's")
    parser.add_argument("--manifest", help="the model's manifest.json, to which the figures are "
                                           "added")
    parser.add_argument("--markdown")
    parser.add_argument("--plot")
    args = parser.parse_args()
    heldout = args.heldout or os.path.join(args.model_dir, "heldout")
    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(heldout, "heldout.tsv"))
            if line.strip()]
    scratch = tempfile.TemporaryDirectory(prefix="streaming-evaluate-")
    folder = scratch.name
    files = [os.path.join(heldout, r[0]) for r in rows]
    latency_voices = args.latency_voices.split(",")
    latency = latency_set(folder, latency_voices, args.latency_per_voice)
    routed = through_families(args.remote_pass, files + [l[0] for l in latency], folder)

    def run(job):
        method, path, chunk_samples, items = job
        worker = Worker(args.worker, args.model_dir, method)
        results = [worker.recognise(read_wav(routed[path][f]), chunk_samples) for f in items]
        worker.close()
        return job, results

    jobs = []
    for method in METHODS:
        for path in PATHS:
            jobs.append((method, path, CHUNKS["0.1 s"], files))
            for chunk_name, chunk_samples in CHUNKS.items():
                jobs.append((method, path, chunk_samples, [l[0] for l in latency]))
    # (method, voice, path) -> [edits, digits, utterances, exact]
    totals = collections.defaultdict(lambda: [0, 0, 0, 0])
    # (method, chunk, path) -> latencies in seconds; (method, path) -> [revised, partials]
    delays = collections.defaultdict(list)
    revisions = collections.defaultdict(lambda: [0, 0, 0, 0])
    compute = collections.defaultdict(list)
    failures = []
    engine_texts = {}
    # A fourth column, when there is one, names the band the utterance was limited to.
    voices_of = {os.path.join(heldout, r[0]):
                 (r[1] + (f" {r[3]}" if len(r) > 3 and r[3] != "full" else ""), r[2]) for r in rows}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for (method, path, chunk_samples, items), results in pool.map(run, jobs):
            chunk = [k for k, v in CHUNKS.items() if v == chunk_samples][0]
            if items is files:
                for f, (partials, final) in zip(items, results):
                    voice, digits = voices_of[f]
                    hyp = digits_only(final)
                    band = voice.partition(" ")[2]
                    for key in ((method, voice, path),
                                (method, "all" + (" " + band if band else ""), path)):
                        t = totals[key]
                        t[0] += alignment_errors(digits, hyp)[0]
                        t[1] += len(digits)
                        t[2] += 1
                        t[3] += hyp == digits
                    if method == METHODS[0] and path == "pcm":
                        engine_texts[os.path.basename(f)] = hyp
                    if hyp != digits and method == METHODS[0]:
                        failures.append((voice, os.path.basename(f), path, digits, hyp))
                continue
            for (f, voice, digits, ends), (partials, final) in zip(latency, results):
                hyp = digits_only(final)
                shown = [(sent, digits_only(text)) for sent, text, _ in partials]
                shown.append((len(read_wav(routed[path][f])), hyp))
                for key in ((method, chunk, voice, path), (method, chunk, "all", path)):
                    compute[key] += [seconds / (chunk_samples / SAMPLE_RATE)
                                     for _, _, seconds in partials]
                    r = revisions[key]
                    changes = [text for k, (_, text) in enumerate(shown[:-1])
                               if text and (k == 0 or text != shown[k - 1][1])]
                    r[0] += sum(not hyp.startswith(text) for text in changes)
                    r[1] += len(changes)
                    r[2] += any(not hyp.startswith(text) for text in changes)
                    r[3] += 1
                for i, j in matched_positions(digits, hyp):
                    first = next(sent for sent, text in shown if text[:j + 1] == hyp[:j + 1])
                    seconds = (first - ends[i]) / SAMPLE_RATE
                    delays[(method, chunk, voice, path)].append(seconds)
                    delays[(method, chunk, "all", path)].append(seconds)

    voices = sorted({v for (_, v, _) in totals if not v.startswith("all")})
    voices += sorted({v for (_, v, _) in totals if v.startswith("all")})
    lines = ["Final results, chunks of 0.1 s (DER: edits per spoken digit; seq.: utterances "
             "heard exactly):", ""]
    for method in METHODS:
        lines.append(f"`{method}`:")
        lines.append("")
        lines.append("| voice | utterances | digits | " + " | ".join(
            f"{p} DER | {p} seq." for p in PATHS) + " |")
        lines.append("|---|---:|---:|" + "---:|---:|" * len(PATHS))
        for voice in voices:
            cells = []
            for path in PATHS:
                edits, digits, utterances, exact = totals[(method, voice, path)]
                cells += [f"{percent(edits, digits):.2f} %", f"{percent(exact, utterances):.1f} %"]
            _, digits, utterances, _ = totals[(method, voice, "pcm")]
            lines.append(f"| {voice} | {utterances} | {digits} | " + " | ".join(cells) + " |")
        lines.append("")
    lines.append("Digit latency in audio time (end of the spoken digit to the end of the chunk "
                 "whose partial result first holds it), median / 90th percentile, seconds, over "
                 "the digits heard correctly:")
    lines.append("")
    lines.append("| method | chunk | voice | " + " | ".join(PATHS) + " |")
    lines.append("|---|---|---|" + "---:|" * len(PATHS))
    for method in METHODS:
        for chunk in CHUNKS:
            for voice in latency_voices + ["all"]:
                cells = []
                for path in PATHS:
                    d = np.array(delays[(method, chunk, voice, path)])
                    cells.append(f"{np.median(d):.2f} / {np.percentile(d, 90):.2f}" if len(d)
                                 else "-")
                lines.append(f"| `{method}` | {chunk} | {voice} | " + " | ".join(cells) + " |")
    lines.append("")
    lines.append("Partial results later revised (not a prefix of the final result), share of "
                 "changed partial results / share of utterances with any, chunks of 0.1 s:")
    lines.append("")
    lines.append("| method | voice | " + " | ".join(PATHS) + " |")
    lines.append("|---|---|" + "---:|" * len(PATHS))
    for method in METHODS:
        for voice in latency_voices + ["all"]:
            cells = []
            for path in PATHS:
                r = revisions[(method, "0.1 s", voice, path)]
                cells.append(f"{percent(r[0], r[1]):.1f} % / {percent(r[2], r[3]):.1f} %")
            lines.append(f"| `{method}` | {voice} | " + " | ".join(cells) + " |")
    lines.append("")
    lines.append("Compute: the worker's reply time per chunk over the chunk's audio duration "
                 "(real-time factor), median, one inference thread:")
    lines.append("")
    lines.append("| method | chunk | " + " | ".join(PATHS) + " |")
    lines.append("|---|---|" + "---:|" * len(PATHS))
    for method in METHODS:
        for chunk in CHUNKS:
            cells = [f"{np.median(compute[(method, chunk, 'all', p)]):.4f}" for p in PATHS]
            lines.append(f"| `{method}` | {chunk} | " + " | ".join(cells) + " |")
    lines.append("")
    if args.python_results:
        python_texts = dict(line.rstrip("\n").split("\t")[:2]
                            for line in open(args.python_results) if line.strip())
        same = sum(engine_texts.get(k) == v for k, v in python_texts.items())
        lines.append(f"The engine's greedy results on direct PCM equal the recipe's own (torchaudio "
                     f"features, the model run call by call in PyTorch) for {same} of "
                     f"{len(python_texts)} held-out utterances.")
        lines.append("")
    lines.append("<details><summary>Held-out utterances heard wrongly with greedy search "
                 "(voice, file, path, spoken, heard)</summary>")
    lines.append("")
    lines.append("```")
    for f in failures:
        lines.append("%-6s %-12s %-8s %-9s %s" % f)
    lines.append("```")
    lines.append("")
    lines.append("</details>")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.manifest:
        manifest = json.load(open(args.manifest))
        manifest["heldout"] = {method: {f"{voice} {path}": {
            "digit_error_percent": round(percent(t[0], t[1]), 2),
            "sequence_accuracy_percent": round(percent(t[3], t[2]), 1)}
            for (m, voice, path), t in sorted(totals.items()) if m == method}
            for method in METHODS}
        manifest["latency_seconds_median"] = {
            f"{method} {chunk} {path}": round(float(np.median(delays[(method, chunk, "all", path)])),
                                               3)
            for method in METHODS for chunk in CHUNKS for path in PATHS
            if delays[(method, chunk, "all", path)]}
        with open(args.manifest, "w") as out:
            json.dump(manifest, out, indent=1)
            out.write("\n")
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, axes = plt.subplots(1, 2, figsize=(9, 3.6), sharey=True)
        for ax, chunk in zip(axes, CHUNKS):
            data = [delays[(METHODS[0], chunk, "all", p)] for p in PATHS]
            ax.boxplot(data, labels=["direct PCM", "Nanosic", "R22", "CMCC"], whis=(5, 95),
                       showfliers=False)
            for k, d in enumerate(data):
                jitter = np.random.default_rng(k).uniform(-0.15, 0.15, len(d))
                ax.scatter(np.full(len(d), k + 1) + jitter, d, s=3, alpha=0.3)
            ax.axhline(0.5, color="grey", linewidth=0.8, linestyle="--")
            ax.set_title(f"chunks of {chunk}")
        axes[0].set_ylabel("digit latency, seconds of audio")
        fig.suptitle("Streaming digit recognizer (greedy search): end of spoken digit to first "
                     "partial result holding it", fontsize=9)
        fig.tight_layout()
        fig.savefig(args.plot, dpi=110)
    scratch.cleanup()


if __name__ == "__main__":
    main()
