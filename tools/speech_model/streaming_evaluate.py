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
- Latency: utterances built from digits the held-out voices speak one word at a time, so the end
  of every spoken digit is known. For each digit heard correctly in the final result: the audio
  time from the end of the spoken digit to the end of the chunk after which a partial result
  first holds it (with the digits before it as finally heard), for chunks of 0.1 s and of 1 s.
  The end of the utterance counts as a chunk. Compute time is measured apart, as the worker's
  reply time per chunk.
- Revisions: with modified beam search, the share of partial results that are not a prefix of
  the final one (greedy search never revises, which the tests check).
"""

import argparse
import collections
import os
import tempfile

import numpy as np

from digits import manifest, scoring
from digits.audio import SAMPLE_RATE
from digits.families import PATHS, route_files
from digits.heldout import latency_set, read_heldout
from digits.worker import recognise_tasks, transducer_model

METHODS = ["greedy_search", "modified_beam_search"]
CHUNKS = {"0.1 s": 1600, "1 s": 16000}


def label(utterance):
    """The voice, with the band when it is not the full one."""
    return utterance.voice + ("" if utterance.band == "full" else f" {utterance.band}")


def make_tasks(utterances, latency, routed):
    """[(method, path, chunk name, which set, the worker's task)]: the held-out utterances in
    0.1 s chunks, the latency utterances in every chunk size."""
    sets = {"heldout": utterances, "latency": [u for u, _ in latency]}
    tasks = []
    for method in METHODS:
        for path in PATHS:
            tasks.append((method, path, "0.1 s", "heldout"))
            tasks += [(method, path, chunk, "latency") for chunk in CHUNKS]
    return [task + ((task[0], CHUNKS[task[2]], [routed[task[1]][u.path] for u in sets[task[3]]]),)
            for task in tasks]


def count_finals(finals, method, path, utterances, results):
    totals, texts, failures = finals
    for u, (_, final) in zip(utterances, results):
        hyp = scoring.digits_only(final)
        band = u.band if u.band != "full" else ""
        scoring.count(totals, ((method, label(u), path),
                               (method, "all" + (" " + band if band else ""), path)),
                      u.digits, hyp)
        if method == METHODS[0] and path == "pcm":
            texts[u.name] = hyp
        if hyp != u.digits and method == METHODS[0]:
            failures.append((label(u), u.name, path, u.digits, hyp))


def count_partials(timing, key, hyp, shown, chunk_seconds, partials):
    """The revisions among the partial results, and the compute time per chunk."""
    _, revisions, compute = timing
    compute[key] += [seconds / chunk_seconds for _, _, seconds in partials]
    changes = [text for k, (_, text) in enumerate(shown[:-1])
               if text and (k == 0 or text != shown[k - 1][1])]
    r = revisions[key]
    r[0] += sum(not hyp.startswith(text) for text in changes)
    r[1] += len(changes)
    r[2] += any(not hyp.startswith(text) for text in changes)
    r[3] += 1


def count_latency(timing, method, path, chunk, latency, results):
    delays = timing[0]
    for (u, ends), (partials, final) in zip(latency, results):
        hyp = scoring.digits_only(final)
        shown = [(sent, scoring.digits_only(text)) for sent, text, _ in partials]
        shown.append((partials[-1][0] if partials else 0, hyp))
        for voice in (u.voice, "all"):
            count_partials(timing, (method, chunk, voice, path), hyp, shown,
                           CHUNKS[chunk] / SAMPLE_RATE, partials)
        for i, j in scoring.matched_positions(u.digits, hyp):
            first = next(sent for sent, text in shown if text[:j + 1] == hyp[:j + 1])
            for voice in (u.voice, "all"):
                delays[(method, chunk, voice, path)].append((first - ends[i]) / SAMPLE_RATE)


def final_tables(totals):
    voices = sorted({v for (_, v, _) in totals if not v.startswith("all")})
    voices += sorted({v for (_, v, _) in totals if v.startswith("all")})
    lines = ["Final results, chunks of 0.1 s (DER: edits per spoken digit; seq.: utterances "
             "heard exactly):", ""]
    for method in METHODS:
        header = [cell for p in PATHS for cell in (f"{p} DER", f"{p} seq.")]
        lines += [f"`{method}`:", "", scoring.row("voice", "utterances", "digits", *header),
                  scoring.rule(1, 2 + 2 * len(PATHS))]
        for voice in voices:
            cells = []
            for path in PATHS:
                t = totals[(method, voice, path)]
                cells += [f"{t.error_rate():.2f} %", f"{t.accuracy():.1f} %"]
            direct = totals[(method, voice, "pcm")]
            lines.append(scoring.row(voice, direct.utterances, direct.digits, *cells))
        lines.append("")
    return lines


def latency_table(delays, latency_voices):
    lines = ["Digit latency in audio time (end of the spoken digit to the end of the chunk whose "
             "partial result first holds it), median / 90th percentile, seconds, over the digits "
             "heard correctly:", "", scoring.row("method", "chunk", "voice", *PATHS),
             scoring.rule(3, len(PATHS))]
    for method in METHODS:
        for chunk in CHUNKS:
            for voice in latency_voices + ["all"]:
                cells = []
                for path in PATHS:
                    d = np.array(delays[(method, chunk, voice, path)])
                    cells.append(f"{np.median(d):.2f} / {np.percentile(d, 90):.2f}" if len(d)
                                 else "-")
                lines.append(scoring.row(f"`{method}`", chunk, voice, *cells))
    return lines + [""]


def revision_table(revisions, latency_voices):
    lines = ["Partial results later revised (not a prefix of the final result), share of "
             "changed partial results / share of utterances with any, chunks of 0.1 s:", "",
             scoring.row("method", "voice", *PATHS), scoring.rule(2, len(PATHS))]
    for method in METHODS:
        for voice in latency_voices + ["all"]:
            cells = []
            for path in PATHS:
                r = revisions[(method, "0.1 s", voice, path)]
                cells.append(f"{scoring.percent(r[0], r[1]):.1f} % / "
                             f"{scoring.percent(r[2], r[3]):.1f} %")
            lines.append(scoring.row(f"`{method}`", voice, *cells))
    return lines + [""]


def compute_table(compute):
    lines = ["Compute: the worker's reply time per chunk over the chunk's audio duration "
             "(real-time factor), median, one inference thread:", "",
             scoring.row("method", "chunk", *PATHS), scoring.rule(2, len(PATHS))]
    for method in METHODS:
        for chunk in CHUNKS:
            cells = [f"{np.median(compute[(method, chunk, 'all', p)]):.4f}" for p in PATHS]
            lines.append(scoring.row(f"`{method}`", chunk, *cells))
    return lines + [""]


def comparison(python_results, engine_texts):
    with open(python_results) as listing:
        python_texts = dict(line.rstrip("\n").split("\t")[:2] for line in listing if line.strip())
    same = sum(engine_texts.get(k) == v for k, v in python_texts.items())
    return [f"The engine's greedy results on direct PCM equal the recipe's own (torchaudio "
            f"features, the model run call by call in PyTorch) for {same} of "
            f"{len(python_texts)} held-out utterances.", ""]


def failure_list(failures):
    return (["<details><summary>Held-out utterances heard wrongly with greedy search "
             "(voice, file, path, spoken, heard)</summary>", "", "```"]
            + ["%-6s %-12s %-8s %-9s %s" % f for f in failures] + ["```", "", "</details>"])


def add_to_manifest(path, totals, delays):
    record = manifest.read(path)
    record["heldout"] = {method: {f"{voice} {p}": t.figures()
                                  for (m, voice, p), t in sorted(totals.items()) if m == method}
                         for method in METHODS}
    record["latency_seconds_median"] = {
        f"{method} {chunk} {p}": round(float(np.median(delays[(method, chunk, "all", p)])), 3)
        for method in METHODS for chunk in CHUNKS for p in PATHS
        if delays[(method, chunk, "all", p)]}
    manifest.write(path, record)


def plot(path, delays):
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
    fig.savefig(path, dpi=110)


def parse_arguments():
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
    return parser.parse_args()


def measure(args, latency_voices, folder):
    """Every task through the worker: (finals, timing) tallies."""
    utterances = read_heldout(args.heldout or os.path.join(args.model_dir, "heldout"))
    latency = latency_set(folder, latency_voices, args.latency_per_voice)
    routed = route_files(args.remote_pass, [u.path for u in utterances]
                         + [u.path for u, _ in latency], folder)
    tasks = make_tasks(utterances, latency, routed)
    results = recognise_tasks(args.worker, transducer_model(args.model_dir),
                              [task[4] for task in tasks], args.jobs)
    finals = (scoring.tallies(), {}, [])
    timing = tuple(collections.defaultdict(factory) for factory in
                   (list, lambda: [0, 0, 0, 0], list))
    for (method, path, chunk, which, _), heard in zip(tasks, results):
        if which == "heldout":
            count_finals(finals, method, path, utterances, heard)
        else:
            count_latency(timing, method, path, chunk, latency, heard)
    return finals, timing


def main():
    args = parse_arguments()
    latency_voices = args.latency_voices.split(",")
    with tempfile.TemporaryDirectory(prefix="streaming-evaluate-") as folder:
        (totals, engine_texts, failures), (delays, revisions, compute) = measure(
            args, latency_voices, folder)
    lines = (final_tables(totals) + latency_table(delays, latency_voices)
             + revision_table(revisions, latency_voices) + compute_table(compute))
    if args.python_results:
        lines += comparison(args.python_results, engine_texts)
    text = "\n".join(lines + failure_list(failures)) + "\n"
    print(text)
    if args.manifest:
        add_to_manifest(args.manifest, totals, delays)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)
    if args.plot:
        plot(args.plot, delays)


if __name__ == "__main__":
    main()
