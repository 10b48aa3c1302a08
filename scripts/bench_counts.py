#!/usr/bin/env python3
"""Instructions per packet of each decoder library and of FFmpeg driven directly, counted under
qemu-user with the project's TCG plugin.

    bench_counts.py --plugin PLUGIN [--packets K] [--work-dir DIR] [--jobs N] [--check]
                    [--pool NAME DIR [--pool ...]]
                    --target NAME HARNESS EMULATOR_COMMAND [--target ...]

For each target (a name for the table, the count_decodes harness built for it, and the qemu-user
command that runs it, as one argument, e.g. "qemu-arm -L /"), each pool of packets and each
subject, the harness runs twice, with K and with 2K packets; the figure is (count at 2K - count at
K) / K, so that loading, set-up and the making of the packets drop out. The pools are the
harness's own music, then each --pool: a folder of packets that the harness reads (count_decodes
--pool). Each pool holds 250 packets of a family; with K a multiple of that, the figures do not
depend on where in the pool a count ends.

Prints Markdown tables: per packet and per 20 ms of audio (an mSBC packet carries 7.5 ms), and the
ratios the decoders are held to. --check counts only what the ratios need and exits with 1 when
a ratio exceeds its goal. Exits with 1 when a run fails or a packet fails to decode, and the run's
own output is shown. N runs (default: the processors) go at once; the counts do not depend on it.
"""

import argparse
import concurrent.futures
import os
import shlex
import subprocess
import sys
import tempfile

# (subject, what the table calls it, milliseconds of audio per packet)
SUBJECTS = [
    ("remote_nanosic", "`remote_nanosic`", 20.0),
    ("ffmpeg_siren", 'FFmpeg "siren" driven directly, on the Siren frames `remote_cmcc` hands it', 20.0),
    ("remote_cmcc", "`remote_cmcc`", 20.0),
    ("ffmpeg_siren_drained", 'FFmpeg "siren" driven directly, with the drain\'s receive', 20.0),
    ("remote_r22", "`remote_r22`", 7.5),
    ("ffmpeg_sbc", 'FFmpeg "sbc" driven directly', 7.5),
    ("ffmpeg_sbc_drained", 'FFmpeg "sbc" driven directly, with the drain\'s receive', 7.5),
]
LIBRARIES = ("remote_nanosic", "remote_cmcc", "remote_r22")

# (numerator, denominator, what the table calls it, goal, the targets the goal holds for or None
# for all)
RATIOS = [
    ("remote_nanosic", "ffmpeg_siren", '`remote_nanosic` / FFmpeg "siren"', 0.60, ("armhf",)),
    ("remote_cmcc", "ffmpeg_siren", '`remote_cmcc` / FFmpeg "siren"', 1.05, None),
    ("remote_r22", "ffmpeg_sbc", '`remote_r22` / FFmpeg "sbc"', 1.05, None),
]
MUSIC = "music"


def goal_text(goal, targets):
    return f"at most {goal:g}" + (f" on {', '.join(targets)}" if targets else "")


def run_count(plugin, target, pool, subject, packets, work_dir):
    """(instructions in all, instructions in the library's own code or None) of one run."""
    name, harness, emulator = target
    pool_name, pool_dir = pool
    stem = os.path.join(work_dir, f"{name}-{pool_name}-{subject}-{packets}")
    counts, objects = stem + ".counts", stem + ".objects"
    pool_arguments = [] if pool_dir is None else ["--pool", pool_dir]
    command = emulator + [
        "-plugin", f"{plugin},out={counts},objects={objects}",
        harness, *pool_arguments, subject, str(packets), objects,
    ]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 or not os.path.exists(counts):
        return None, (f"bench_counts.py: {' '.join(command)} failed (status "
                      f"{result.returncode})\n{result.stdout}{result.stderr}")
    total, own = None, None
    with open(counts) as f:
        for line in f:
            fields = line.split()
            if fields[:1] == ["instructions"]:
                total = int(fields[1])
            elif fields[:1] == ["object"] and fields[1].startswith(f"lib{subject}-"):
                own = int(fields[2])
    if total is None:
        return None, f"bench_counts.py: no count in {counts}\n"
    return (total, own), None


def number(value):
    return f"{value:,.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--packets", type=int, default=1000)
    parser.add_argument("--work-dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--pool", nargs=2, action="append", default=[], metavar=("NAME", "DIR"))
    parser.add_argument("--target", nargs=3, action="append", required=True,
                        metavar=("NAME", "HARNESS", "EMULATOR_COMMAND"))
    args = parser.parse_args()
    targets = [(name, harness, shlex.split(emulator)) for name, harness, emulator in args.target]
    pools = [(MUSIC, None)] + [(name, os.path.abspath(folder)) for name, folder in args.pool]
    needed = {name for ratio in RATIOS for name in ratio[:2]}
    subjects = [s for s in SUBJECTS if not args.check or s[0] in needed]

    runs = [(target, pool, subject, packets)
            for target in targets for pool in pools for subject, _, _ in subjects
            for packets in (args.packets, 2 * args.packets)]
    with tempfile.TemporaryDirectory() as scratch:
        work_dir = args.work_dir or scratch
        os.makedirs(work_dir, exist_ok=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as executor:
            results = list(executor.map(
                lambda run: run_count(args.plugin, run[0], run[1], run[2], run[3], work_dir), runs))
    counts = {}
    for (target, pool, subject, packets), (count, failure) in zip(runs, results):
        if failure:
            sys.stderr.write(failure)
            sys.exit(1)
        counts[target[0], pool[0], subject, packets] = count

    # (target, pool, subject) -> (per packet in all, per packet in the library's own code or None)
    figures = {}
    for target in targets:
        for pool in pools:
            for subject, _, _ in subjects:
                once = counts[target[0], pool[0], subject, args.packets]
                twice = counts[target[0], pool[0], subject, 2 * args.packets]
                own = None if once[1] is None else (twice[1] - once[1]) / args.packets
                figures[target[0], pool[0], subject] = ((twice[0] - once[0]) / args.packets, own)

    columns = [(target[0], pool[0]) for target in targets for pool in pools]
    heading = " | ".join(f"{t}, {p}" for t, p in columns)
    print(f"Instructions per packet, (count at {2 * args.packets} packets - count at "
          f"{args.packets}) / {args.packets}, and per 20 ms of audio:\n")
    print("| decoder | " + " | ".join(f"{t}, {p}: per packet | per 20 ms" for t, p in columns) + " |")
    print("|---|" + "---|---|" * len(columns))
    for subject, label, milliseconds in subjects:
        cells = []
        for t, p in columns:
            total = figures[t, p, subject][0]
            cells += [number(total), number(total * 20.0 / milliseconds)]
        print(f"| {label} | " + " | ".join(cells) + " |")

    exceeded = []
    print(f"\n| ratio | goal | {heading} |")
    print("|---|---|" + "---|" * len(columns))
    for numerator, denominator, label, goal, goal_targets in RATIOS:
        cells = []
        for t, p in columns:
            ratio = figures[t, p, numerator][0] / figures[t, p, denominator][0]
            held = goal_targets is None or t in goal_targets
            over = held and ratio > goal
            if over:
                exceeded.append(f"{label} on {t}, {p}: {ratio:.3f}, goal {goal:g}")
            cells.append(f"{ratio:.3f}" + (" (over)" if over else ""))
        print(f"| {label} | {goal_text(goal, goal_targets)} | " + " | ".join(cells) + " |")
    if not args.check:
        for library, reference in (("remote_r22", "ffmpeg_sbc"), ("remote_cmcc", "ffmpeg_siren")):
            cells = []
            for t, p in columns:
                drain = figures[t, p, reference + "_drained"][0] - figures[t, p, reference][0]
                cells.append(f"{drain / figures[t, p, library][0]:.3f} ({number(drain)} per packet)")
            print(f"| the drain's share of `{library}` | | " + " | ".join(cells) + " |")

    print(f"\n| instructions per packet in the library's own code | {heading} |")
    print("|---|" + "---|" * len(columns))
    for library in LIBRARIES:
        cells = [number(figures[t, p, library][1]) if figures[t, p, library][1] is not None
                 else "?" for t, p in columns]
        print(f"| `{library}` | " + " | ".join(cells) + " |")

    if args.check and exceeded:
        sys.stderr.write("bench_counts.py: over the goal: " + "; ".join(exceeded) + "\n")
        sys.exit(1)


if __name__ == "__main__":
    main()
