#!/usr/bin/python3
"""What each remote family costs the digit recognizer, on the voices it never heard.

  evaluate.py --demo VOICE_DEMO --model-dir DIR [--jobs N] [--markdown FILE] [--plot FILE.png]

Every held-out utterance of DIR/heldout goes through the demo (its --wav input and the trained
model as a fire_red_ctc recognizer), which sends it to asr_worker directly as PCM and after
encoding and decoding with each remote family. The table gives, per voice and per path, the digit
error rate (edits / spoken digits) and whole-sequence accuracy; a second table shows which spoken
digits the errors fall on.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys

PATHS = ["pcm", "nanosic", "r22", "cmcc"]


def alignment_errors(ref, hyp):
    """Levenshtein alignment: (edits, spoken digits that were substituted or deleted)."""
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
    missed = []
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]):
            if ref[i - 1] != hyp[j - 1]:
                missed.append(ref[i - 1])
            i, j = i - 1, j - 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            missed.append(ref[i - 1])
            i -= 1
        else:
            j -= 1
    return cost[n][m], missed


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
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--markdown")
    parser.add_argument("--plot")
    args = parser.parse_args()

    listing = os.path.join(args.model_dir, "heldout", "heldout.tsv")
    rows = [line.rstrip("\n").split("\t") for line in open(listing) if line.strip()]
    # (voice, path) -> [edits, digits, utterances, exact]
    totals = collections.defaultdict(lambda: [0, 0, 0, 0])
    # (voice, path) -> spoken digit -> errors; (voice) -> spoken digit -> count
    missed = collections.defaultdict(collections.Counter)
    spoken = collections.defaultdict(collections.Counter)
    failures = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
    results = pool.map(lambda row: run_demo(args.demo, args.model_dir,
                                            os.path.join(args.model_dir, "heldout", row[0])), rows)
    for k, ((name, voice, digits), heard) in enumerate(zip(rows, results)):
        spoken[voice].update(digits)
        spoken["all"].update(digits)
        for path in PATHS:
            hyp = re.sub(r"[^0-9]", "", heard[path])
            edits, wrong = alignment_errors(digits, hyp)
            for key in ((voice, path), ("all", path)):
                t = totals[key]
                t[0] += edits
                t[1] += len(digits)
                t[2] += 1
                t[3] += hyp == digits
            missed[(voice, path)].update(wrong)
            missed[("all", path)].update(wrong)
            if hyp != digits:
                failures.append((voice, name, path, digits, hyp))
        if (k + 1) % 20 == 0:
            print(f"evaluate: {k + 1}/{len(rows)} utterances", file=sys.stderr, flush=True)

    voices = sorted({v for (v, _) in totals if v != "all"}) + ["all"]
    lines = ["| voice | utterances | digits | " + " | ".join(
        f"{p} DER | {p} seq. acc." for p in PATHS) + " |",
             "|---|---:|---:|" + "---:|---:|" * len(PATHS)]
    for voice in voices:
        cells = []
        for path in PATHS:
            edits, digits, utterances, exact = totals[(voice, path)]
            cells.append(f"{100.0 * edits / digits:.2f} %")
            cells.append(f"{100.0 * exact / utterances:.1f} %")
        _, digits, utterances, _ = totals[(voice, "pcm")]
        lines.append(f"| {voice} | {utterances} | {digits} | " + " | ".join(cells) + " |")
    lines.append("")
    lines.append("Errors per spoken digit (substituted or deleted), per voice and path:")
    lines.append("")
    lines.append("| voice | path | " + " | ".join(str(d) for d in range(10)) + " |")
    lines.append("|---|---|" + "---:|" * 10)
    for voice in voices:
        lines.append(f"| {voice} | spoken | "
                     + " | ".join(str(spoken[voice][str(d)]) for d in range(10)) + " |")
        for path in PATHS:
            lines.append(f"| {voice} | {path} | "
                         + " | ".join(str(missed[(voice, path)][str(d)]) for d in range(10)) + " |")
    lines.append("")
    lines.append("<details><summary>Utterances heard wrongly (voice, file, path, spoken, heard)"
                 "</summary>")
    lines.append("")
    lines.append("```")
    for f in failures:
        lines.append("%-4s %-12s %-8s %-9s %s" % f)
    lines.append("```")
    lines.append("")
    lines.append("</details>")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(7, 3.6))
        width = 0.8 / len(voices)
        for v, voice in enumerate(voices):
            rates = [100.0 * totals[(voice, p)][0] / totals[(voice, p)][1] for p in PATHS]
            xs = [i + (v - (len(voices) - 1) / 2) * width for i in range(len(PATHS))]
            bars = ax.bar(xs, rates, width, label=voice)
            ax.bar_label(bars, fmt="%.1f", fontsize=7)
        ax.set_xticks(range(len(PATHS)), ["direct PCM", "Nanosic", "R22 (mSBC)", "CMCC (Siren)"])
        ax.set_ylabel("digit error rate (%)")
        ax.set_title("Held-out flite voices: digit error rate per remote family")
        ax.legend(title="voice")
        fig.tight_layout()
        fig.savefig(args.plot, dpi=110)


if __name__ == "__main__":
    main()
