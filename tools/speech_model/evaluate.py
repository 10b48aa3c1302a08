#!/usr/bin/python3
"""What each remote family costs the digit recognizer, on the voices it never heard.

  evaluate.py --demo VOICE_DEMO --model-dir DIR --heldout DIR [--jobs N] [--markdown FILE]
              [--plot FILE.png] [--manifest manifest.json]

Every held-out utterance (speech_data.py heldout: each voice at full band and limited to 4 kHz)
goes through the demo (its --wav input and the model as a fire_red_ctc recognizer), which sends it
to asr_worker directly as PCM and after encoding and decoding with each remote family. The table
gives, per voice, band and path, the digit error rate (edits / spoken digits) and whole-sequence
accuracy; a second table shows which spoken digits the errors fall on. --manifest adds the figures
to the model's manifest.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys

PATHS = ["pcm", "nanosic", "r22", "cmcc"]


def alignment(ref, hyp):
    """Levenshtein alignment of two digit strings: (edits, steps), the steps from the end backwards,
    each (i, j) for ref[i] set against hyp[j], (i, None) for ref[i] deleted or (None, j) for hyp[j]
    inserted."""
    n, m = len(ref), len(hyp)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]))
    steps = []
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]):
            steps.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            steps.append((i - 1, None))
            i -= 1
        else:
            steps.append((None, j - 1))
            j -= 1
    return cost[n][m], steps


def alignment_errors(ref, hyp):
    """Levenshtein alignment: (edits, spoken digits that were substituted or deleted)."""
    edits, steps = alignment(ref, hyp)
    return edits, [ref[i] for i, j in steps if i is not None and (j is None or ref[i] != hyp[j])]


def run_demo(demo, model_dir, wav):
    out = subprocess.run(
        [demo, "--wav", wav, "--asr-kind", "fire_red_ctc",
         "--asr-model", os.path.join(model_dir, "model.onnx"),
         "--asr-tokens", os.path.join(model_dir, "tokens.txt")],
        check=False, capture_output=True, text=True)
    heard, path = {}, None
    for line in out.stdout.splitlines():
        section = re.match(r"^\[(\w+)\]", line)
        if section:
            path = section.group(1)
        found = re.search(r'heard "([^"]*)"', line)
        if found and path:
            heard[path] = found.group(1)
    if out.returncode != 0 or set(heard) != set(PATHS):
        sys.exit(f"evaluate: the demo failed on {wav} (status {out.returncode}):\n{out.stdout}"
                 f"{out.stderr}")
    return heard


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--heldout", required=True)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--markdown")
    parser.add_argument("--plot")
    parser.add_argument("--manifest")
    args = parser.parse_args()

    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(args.heldout,
                                                                          "heldout.tsv"))
            if line.strip()]
    # (voice, band, path) -> [edits, digits, utterances, exact]
    totals = collections.defaultdict(lambda: [0, 0, 0, 0])
    # (voice, band, path) -> spoken digit -> errors; (voice, band) -> spoken digit -> count
    missed = collections.defaultdict(collections.Counter)
    spoken = collections.defaultdict(collections.Counter)
    failures = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
    results = pool.map(lambda row: run_demo(args.demo, args.model_dir,
                                            os.path.join(args.heldout, row[0])), rows)
    for k, ((name, voice, digits, band), heard) in enumerate(zip(rows, results)):
        for v in (voice, "all"):
            spoken[(v, band)].update(digits)
        for path in PATHS:
            hyp = re.sub(r"[^0-9]", "", heard[path])
            edits, wrong = alignment_errors(digits, hyp)
            for key in ((voice, band, path), ("all", band, path)):
                t = totals[key]
                t[0] += edits
                t[1] += len(digits)
                t[2] += 1
                t[3] += hyp == digits
                missed[key].update(wrong)
            if hyp != digits:
                failures.append((voice, band, name, path, digits, hyp))
        if (k + 1) % 50 == 0:
            print(f"evaluate: {k + 1}/{len(rows)} utterances", file=sys.stderr, flush=True)

    voices = sorted({v for (v, _, _) in totals if v != "all"}) + ["all"]
    bands = ["full", "4k"]

    def rate(voice, band, path):
        edits, digits, _, _ = totals[(voice, band, path)]
        return 100.0 * edits / digits if digits else float("nan")

    def accuracy(voice, band, path):
        _, _, utterances, exact = totals[(voice, band, path)]
        return 100.0 * exact / utterances if utterances else float("nan")

    lines = ["| voice | band | utterances | digits | " + " | ".join(
        f"{p} DER | {p} seq. acc." for p in PATHS) + " |",
             "|---|---|---:|---:|" + "---:|---:|" * len(PATHS)]
    for voice in voices:
        for band in bands:
            cells = []
            for path in PATHS:
                cells.append(f"{rate(voice, band, path):.2f} %")
                cells.append(f"{accuracy(voice, band, path):.1f} %")
            _, digits, utterances, _ = totals[(voice, band, "pcm")]
            lines.append(f"| {voice} | {band} | {utterances} | {digits} | " + " | ".join(cells)
                         + " |")
    lines.append("")
    lines.append("Errors per spoken digit (substituted or deleted), all held-out voices:")
    lines.append("")
    lines.append("| band | path | " + " | ".join(str(d) for d in range(10)) + " |")
    lines.append("|---|---|" + "---:|" * 10)
    for band in bands:
        lines.append(f"| {band} | spoken | "
                     + " | ".join(str(spoken[("all", band)][str(d)]) for d in range(10)) + " |")
        for path in PATHS:
            lines.append(f"| {band} | {path} | " + " | ".join(
                str(missed[("all", band, path)][str(d)]) for d in range(10)) + " |")
    lines.append("")
    lines.append("<details><summary>Utterances heard wrongly (voice, band, file, path, spoken, "
                 "heard)</summary>")
    lines.append("")
    lines.append("```")
    for f in failures:
        lines.append("%-6s %-4s %-15s %-8s %-9s %s" % f)
    lines.append("```")
    lines.append("")
    lines.append("</details>")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)
    if args.manifest:
        manifest = json.load(open(args.manifest))
        manifest["heldout"] = {
            "how": "every held-out utterance through voice_demo and asr_worker: directly as PCM "
                   "and through each remote family's encoder and decoder; digit error = edits / "
                   "spoken digits",
            "figures": {f"{voice} {band} {path}": {
                "digit_error_percent": round(rate(voice, band, path), 2),
                "sequence_accuracy_percent": round(accuracy(voice, band, path), 1)}
                for voice in voices for band in bands for path in PATHS}}
        with open(args.manifest, "w") as out:
            json.dump(manifest, out, indent=1)
            out.write("\n")
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, axes = plt.subplots(1, 2, figsize=(11, 3.8), sharey=True)
        width = 0.8 / len(voices)
        for ax, band in zip(axes, bands):
            for v, voice in enumerate(voices):
                rates = [rate(voice, band, p) for p in PATHS]
                xs = [i + (v - (len(voices) - 1) / 2) * width for i in range(len(PATHS))]
                bars = ax.bar(xs, rates, width, label=voice)
                ax.bar_label(bars, fmt="%.1f", fontsize=6)
            ax.set_xticks(range(len(PATHS)), ["direct PCM", "Nanosic", "R22 (mSBC)",
                                              "CMCC (Siren)"])
            ax.set_title("full band" if band == "full" else "limited to a 4 kHz band")
        axes[0].set_ylabel("digit error rate (%)")
        axes[0].legend(title="held-out voice", loc="upper left", fontsize=8)
        fig.suptitle("Held-out voices: digit error rate per remote family")
        fig.tight_layout()
        fig.savefig(args.plot, dpi=110)


if __name__ == "__main__":
    main()
