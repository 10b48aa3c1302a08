#!/usr/bin/env python3
"""Table and picture of the benchmark results.

    bench_report.py [--out-dir DIR] RESULT.json...

Reads Google Benchmark JSON files written with repetitions (scripts/bench.sh
writes them), prints a Markdown table of medians and spread to standard output
and draws DIR/performance.png: the cost of each decoder per 20 ms of audio
beside its FFmpeg reference, and the workers' overhead per second of audio.

Every figure is taken per repetition and then summarised: the median, the
lowest and highest repetition, and the interquartile range. The decoder costs
and ratios come from the benchmarks in which a decoder and its FFmpeg
reference take turns in batches (the fastest batch of each per repetition);
ratios are formed within a repetition.
"""

import argparse
import json
import os
import statistics
import sys

MSBC_FRAME_MS = 7.5  # 120 samples at 16 kHz
SIREN_FRAME_MS = 20.0


def load_runs(paths):
    """{benchmark name: [run per repetition]} over all files."""
    runs = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for run in data.get("benchmarks", []):
            if run.get("run_type") != "iteration" or run.get("error_occurred"):
                continue
            runs.setdefault(run["run_name"], []).append(run)
    for name in runs:
        runs[name].sort(key=lambda run: run.get("repetition_index", 0))
    return runs


def microseconds(run, key):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run.get("time_unit", "ns")]
    return run[key] * scale


def series(runs, name, value):
    return [value(run) for run in runs.get(name, [])]


def paired(runs, a, b, combine):
    """combine(run of a, run of b) for each repetition both have."""
    by_index = {run.get("repetition_index", 0): run for run in runs.get(b, [])}
    return [combine(run, by_index[run.get("repetition_index", 0)])
            for run in runs.get(a, []) if run.get("repetition_index", 0) in by_index]


def summary(values):
    if not values:
        return None
    ordered = sorted(values)
    if len(ordered) >= 4:
        q1, _, q3 = statistics.quantiles(ordered, n=4)
    else:
        q1, q3 = ordered[0], ordered[-1]
    return {"median": statistics.median(ordered), "low": ordered[0], "high": ordered[-1],
            "q1": q1, "q3": q3, "count": len(ordered)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out-dir", default=".")
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()
    runs = load_runs(args.results)

    def counter(name, scale=1.0):
        return lambda run: run[name] * scale

    # Decoder costs, microseconds per 20 ms of audio, from the comparisons in turns: each
    # decoder and its FFmpeg reference alternate in batches within one benchmark, and each
    # repetition keeps the fastest batch of either, so a disturbance from elsewhere on the
    # machine shows in neither. The ratios are formed within a repetition.
    nanosic_turns = "remote_nanosic_against_siren_in_turns/encoded:{}/iterations:4000"
    adapter_turns = "BM_{}_against_ffmpeg_in_turns/drain:{}/iterations:4000"
    per_20ms_siren = 1e-3
    per_20ms_msbc = 1e-3 * SIREN_FRAME_MS / MSBC_FRAME_MS
    decoders = [
        # (label, reference label, benchmark, our counter, reference counter, scale)
        ("remote_nanosic", "FFmpeg siren (random packets)", nanosic_turns.format(0),
         "nanosic_ns", "ffmpeg_ns", per_20ms_siren),
        ("remote_nanosic", "FFmpeg siren (encoded packets)", nanosic_turns.format(1),
         "nanosic_ns", "ffmpeg_ns", per_20ms_siren),
        ("remote_r22", "FFmpeg sbc (driven directly)", adapter_turns.format("r22", 0),
         "library_ns", "ffmpeg_ns", per_20ms_msbc),
        ("remote_cmcc", "FFmpeg siren (driven directly)", adapter_turns.format("cmcc", 0),
         "library_ns", "ffmpeg_ns", per_20ms_siren),
    ]
    costs = []
    for label, reference_label, name, ours, reference, scale in decoders:
        costs.append((label, reference_label, summary(series(runs, name, counter(ours, scale))),
                      summary(series(runs, name, counter(reference, scale)))))

    ratios = [
        ("remote_nanosic / FFmpeg siren (random packets), in turns", "goal at most 0.5",
         summary(series(runs, nanosic_turns.format(0), counter("nanosic/ffmpeg")))),
        ("remote_nanosic / FFmpeg siren (encoded packets), in turns", "goal at most 0.5",
         summary(series(runs, nanosic_turns.format(1), counter("nanosic/ffmpeg")))),
        ("remote_r22 / FFmpeg sbc directly, in turns", "goal at most 1.05",
         summary(series(runs, adapter_turns.format("r22", 0), counter("library/ffmpeg")))),
        ("remote_r22 / (FFmpeg sbc directly + the drain's receive), in turns", "the drain left out",
         summary(series(runs, adapter_turns.format("r22", 1), counter("library/ffmpeg")))),
        ("remote_cmcc / FFmpeg siren directly, in turns", "goal at most 1.05",
         summary(series(runs, adapter_turns.format("cmcc", 0), counter("library/ffmpeg")))),
        ("remote_cmcc / (FFmpeg siren directly + the drain's receive), in turns",
         "the drain left out",
         summary(series(runs, adapter_turns.format("cmcc", 1), counter("library/ffmpeg")))),
        ("remote_nanosic / FFmpeg siren (random packets), CPU time of separate runs", "",
         summary(paired(runs, "remote_nanosic_decode", "ffmpeg_siren_decode_random",
                        lambda a, b: a["cpu_time"] / b["cpu_time"]))),
        ("remote_nanosic / FFmpeg siren (encoded packets), CPU time of separate runs", "",
         summary(paired(runs, "remote_nanosic_decode", "ffmpeg_siren_decode_encoded",
                        lambda a, b: a["cpu_time"] / b["cpu_time"]))),
    ]

    # Workers' overhead, microseconds per second of audio. asr_worker: one 1 s chunk through the
    # worker and its pipes, less the same library calls in process (wall-clock time, since the
    # worker is another process). matcha_worker: the worker's own CPU time per 60 s reply.
    workers = [
        ("asr_worker\n(1 s chunk, wall clock)",
         summary(paired(runs, "BM_ChunkThroughWorker", "BM_ChunkInProcess",
                        lambda a, b: microseconds(a, "real_time") - microseconds(b, "real_time")))),
        ("matcha_worker\n(CPU per 60 s reply / 60)",
         summary(series(runs, "BM_SixtySecondReplyThroughPipe/real_time",
                        lambda run: run["worker_cpu_ms_per_reply"] * 1000.0 / 60.0))),
    ]

    def cell(s, digits=2):
        if s is None:
            return "n/a", "n/a"
        return (f"{s['median']:.{digits}f}",
                f"{s['low']:.{digits}f} to {s['high']:.{digits}f} "
                f"(IQR {s['q1']:.{digits}f} to {s['q3']:.{digits}f}, n = {s['count']})")

    out = sys.stdout
    out.write("| decoder, µs per 20 ms of audio (fastest batch, in turns) | median | spread "
              "| reference | median | spread |\n")
    out.write("|---|---|---|---|---|---|\n")
    for label, reference_label, ours, reference in costs:
        a, b = cell(ours)
        c, d = cell(reference)
        out.write(f"| {label} | {a} | {b} | {reference_label} | {c} | {d} |\n")
    out.write("\n| ratio | | median | spread |\n|---|---|---|---|\n")
    for label, note, s in ratios:
        a, b = cell(s, 3)
        out.write(f"| {label} | {note} | {a} | {b} |\n")
    out.write("\n| worker overhead, µs per second of audio | median | spread |\n|---|---|---|\n")
    for label, s in workers:
        a, b = cell(s, 1)
        out.write(f"| {label.replace(chr(10), ' ')} | {a} | {b} |\n")

    draw(os.path.join(args.out_dir, "performance.png"), costs, workers)


def draw(path, costs, workers):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 4.8),
                                         gridspec_kw={"width_ratios": [3, 1.4]})
    labels = [f"{label}\nvs {reference_label.replace(' (', chr(10) + '(')}"
              for label, reference_label, _, _ in costs]
    width = 0.38
    for offset, index, name, colour in ((-width / 2, 2, "ours", "tab:blue"),
                                         (width / 2, 3, "FFmpeg reference", "tab:gray")):
        medians, below, above = [], [], []
        for entry in costs:
            s = entry[index]
            medians.append(s["median"] if s else 0)
            below.append(s["median"] - s["low"] if s else 0)
            above.append(s["high"] - s["median"] if s else 0)
        positions = [i + offset for i in range(len(costs))]
        left.bar(positions, medians, width, yerr=[below, above], capsize=3, label=name,
                 color=colour)
        for x, m in zip(positions, medians):
            left.annotate(f"{m:.2f}", (x, m), ha="center", va="bottom", fontsize=7,
                          xytext=(0, 2), textcoords="offset points")
    left.set_xticks(range(len(costs)))
    left.set_xticklabels(labels, fontsize=7)
    left.set_ylabel("µs per 20 ms of audio")
    left.set_title("Decoders beside their FFmpeg reference, in turns\n"
                   "(median of the repetitions' fastest batches, bars min to max)", fontsize=10)
    left.legend(fontsize=8)

    names = [label for label, _ in workers]
    medians = [s["median"] if s else 0 for _, s in workers]
    below = [(s["median"] - s["low"]) if s else 0 for _, s in workers]
    above = [(s["high"] - s["median"]) if s else 0 for _, s in workers]
    right.bar(range(len(workers)), medians, 0.5, yerr=[below, above], capsize=3,
              color="tab:orange")
    for x, m in enumerate(medians):
        right.annotate(f"{m:.0f}", (x, m), ha="center", va="bottom", fontsize=7,
                       xytext=(0, 2), textcoords="offset points")
    right.set_xticks(range(len(workers)))
    right.set_xticklabels(names, fontsize=7)
    right.set_ylabel("µs per second of audio")
    right.set_title("Workers' overhead")
    figure.tight_layout()
    figure.savefig(path, dpi=120)


if __name__ == "__main__":
    main()
