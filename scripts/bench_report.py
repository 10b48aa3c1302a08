#!/usr/bin/env python3
"""Table and picture of the benchmark results.

    bench_report.py [--out-dir DIR] RESULT.json...

Reads Google Benchmark JSON files written with repetitions (scripts/bench.sh
writes them), prints a Markdown table of medians and spread to standard output
and draws DIR/performance.png: the cost of each decoder per 20 ms of audio
beside its FFmpeg reference, and the workers' overhead per second of audio.

Every figure is taken per repetition and then summarised: the median, the
lowest and highest repetition, and the interquartile range. Ratios are formed
within a repetition, from benchmarks of one run of one program.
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


def cpu_per_20ms(frame_ms):
    return lambda run: microseconds(run, "cpu_time") * SIREN_FRAME_MS / frame_ms


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out-dir", default=".")
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()
    runs = load_runs(args.results)

    # Decoder costs, microseconds of CPU time per 20 ms of audio.
    decoders = [
        # (label, ours, FFmpeg reference, reference label, frame length in ms)
        ("remote_nanosic", "remote_nanosic_decode", "ffmpeg_siren_decode_random",
         "FFmpeg siren (random packets)", SIREN_FRAME_MS),
        ("remote_nanosic", "remote_nanosic_decode", "ffmpeg_siren_decode_encoded",
         "FFmpeg siren (encoded packets)", SIREN_FRAME_MS),
        ("remote_r22", "BM_r22_decoder_decode", "BM_sbc_ffmpeg_directly",
         "FFmpeg sbc (driven directly)", MSBC_FRAME_MS),
        ("remote_cmcc", "BM_cmcc_decoder_decode", "BM_siren_ffmpeg_directly",
         "FFmpeg siren (driven directly)", SIREN_FRAME_MS),
    ]
    costs = []
    for label, ours, reference, reference_label, frame_ms in decoders:
        costs.append((label, reference_label,
                      summary(series(runs, ours, cpu_per_20ms(frame_ms))),
                      summary(series(runs, reference, cpu_per_20ms(frame_ms)))))

    def counter(name):
        return lambda run: run[name]

    ratios = [
        ("remote_nanosic / FFmpeg siren (random packets), CPU time", "goal at most 0.5",
         summary(paired(runs, "remote_nanosic_decode", "ffmpeg_siren_decode_random",
                        lambda a, b: a["cpu_time"] / b["cpu_time"]))),
        ("remote_nanosic / FFmpeg siren (encoded packets), CPU time", "goal at most 0.5",
         summary(paired(runs, "remote_nanosic_decode", "ffmpeg_siren_decode_encoded",
                        lambda a, b: a["cpu_time"] / b["cpu_time"]))),
        ("remote_r22 / FFmpeg sbc directly, in turns", "goal at most 1.05",
         summary(series(runs, "BM_r22_against_ffmpeg_in_turns/drain:0/iterations:4000",
                        counter("library/ffmpeg")))),
        ("remote_r22 / (FFmpeg sbc directly + the drain's receive), in turns", "the drain left out",
         summary(series(runs, "BM_r22_against_ffmpeg_in_turns/drain:1/iterations:4000",
                        counter("library/ffmpeg")))),
        ("remote_cmcc / FFmpeg siren directly, in turns", "goal at most 1.05",
         summary(series(runs, "BM_cmcc_against_ffmpeg_in_turns/drain:0/iterations:4000",
                        counter("library/ffmpeg")))),
        ("remote_cmcc / (FFmpeg siren directly + the drain's receive), in turns",
         "the drain left out",
         summary(series(runs, "BM_cmcc_against_ffmpeg_in_turns/drain:1/iterations:4000",
                        counter("library/ffmpeg")))),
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
    out.write("| decoder, µs of CPU per 20 ms of audio | median | spread | reference | median | spread |\n")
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
    left.set_ylabel("µs of CPU per 20 ms of audio")
    left.set_title("Decoders beside their FFmpeg reference (median, bars min to max)")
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
