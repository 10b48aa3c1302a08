#!/usr/bin/env python3
"""Instructions per packet of each decoder library and of FFmpeg driven directly, counted under
qemu-user with the project's TCG plugin.

    bench_counts.py --plugin PLUGIN [--packets K] [--work-dir DIR]
                    --target NAME HARNESS EMULATOR_COMMAND [--target ...]

For each target (a name for the table, the count_decodes harness built for it, and the qemu-user
command that runs it, as one argument, e.g. "qemu-arm -L /") and each subject, the harness runs twice, with K and with 2K packets; the
figure is (count at 2K - count at K) / K, so that loading, set-up and the making of the packets
drop out. Prints a Markdown table: per packet, per 20 ms of audio (an mSBC packet carries 7.5 ms)
and the ratios the decoders are held to. Exits with 1 when a run fails or a packet fails to
decode, and the run's own output is shown.
"""

import argparse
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

# (numerator, denominator, what the table calls it, goal)
RATIOS = [
    ("remote_nanosic", "ffmpeg_siren", '`remote_nanosic` / FFmpeg "siren"', "at most 0.6 on 32-bit ARM"),
    ("remote_cmcc", "ffmpeg_siren", '`remote_cmcc` / FFmpeg "siren"', "at most 1.05"),
    ("remote_r22", "ffmpeg_sbc", '`remote_r22` / FFmpeg "sbc"', "at most 1.05"),
]


def run_count(plugin, target, subject, packets, work_dir):
    """(instructions in all, instructions in the library's own code or None) of one run."""
    name, harness, emulator = target
    stem = os.path.join(work_dir, f"{name}-{subject}-{packets}")
    counts, objects = stem + ".counts", stem + ".objects"
    command = emulator + [
        "-plugin", f"{plugin},out={counts},objects={objects}",
        harness, subject, str(packets), objects,
    ]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 or not os.path.exists(counts):
        sys.stderr.write(f"bench_counts.py: {' '.join(command)} failed (status "
                         f"{result.returncode})\n{result.stdout}{result.stderr}")
        sys.exit(1)
    total, own = None, None
    with open(counts) as f:
        for line in f:
            fields = line.split()
            if fields[:1] == ["instructions"]:
                total = int(fields[1])
            elif fields[:1] == ["object"] and fields[1].startswith(f"lib{subject}-"):
                own = int(fields[2])
    if total is None:
        sys.stderr.write(f"bench_counts.py: no count in {counts}\n")
        sys.exit(1)
    return total, own


def per_packet(plugin, target, subject, packets, work_dir):
    once_total, once_own = run_count(plugin, target, subject, packets, work_dir)
    twice_total, twice_own = run_count(plugin, target, subject, 2 * packets, work_dir)
    own = None if once_own is None else (twice_own - once_own) / packets
    return (twice_total - once_total) / packets, own


def number(value):
    return f"{value:,.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--packets", type=int, default=1000)
    parser.add_argument("--work-dir")
    parser.add_argument("--target", nargs=3, action="append", required=True,
                        metavar=("NAME", "HARNESS", "EMULATOR_COMMAND"))
    args = parser.parse_args()
    targets = [(name, harness, shlex.split(emulator)) for name, harness, emulator in args.target]

    with tempfile.TemporaryDirectory() as scratch:
        work_dir = args.work_dir or scratch
        os.makedirs(work_dir, exist_ok=True)
        figures = {}
        for target in targets:
            for subject, _, _ in SUBJECTS:
                figures[target[0], subject] = per_packet(args.plugin, target, subject,
                                                         args.packets, work_dir)
                sys.stderr.write(f"bench_counts.py: {target[0]} {subject}: "
                                 f"{number(figures[target[0], subject][0])} per packet\n")

    names = [target[0] for target in targets]
    print(f"Instructions per packet, (count at {2 * args.packets} packets - count at "
          f"{args.packets}) / {args.packets}, and per 20 ms of audio:\n")
    print("| decoder | " + " | ".join(f"{n}: per packet | {n}: per 20 ms" for n in names) + " |")
    print("|---|" + "---|---|" * len(names))
    for subject, label, milliseconds in SUBJECTS:
        cells = []
        for n in names:
            total = figures[n, subject][0]
            cells += [number(total), number(total * 20.0 / milliseconds)]
        print(f"| {label} | " + " | ".join(cells) + " |")

    print("\n| ratio | goal | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for numerator, denominator, label, goal in RATIOS:
        cells = [f"{figures[n, numerator][0] / figures[n, denominator][0]:.3f}" for n in names]
        print(f"| {label} | {goal} | " + " | ".join(cells) + " |")
    for library, reference in (("remote_r22", "ffmpeg_sbc"), ("remote_cmcc", "ffmpeg_siren")):
        cells = []
        for n in names:
            drain = figures[n, reference + "_drained"][0] - figures[n, reference][0]
            cells.append(f"{drain / figures[n, library][0]:.3f} ({number(drain)} per packet)")
        print(f"| the drain's share of `{library}` | | " + " | ".join(cells) + " |")

    print("\n| instructions per packet in the library's own code | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for library in LIBRARIES:
        cells = [number(figures[n, library][1]) if figures[n, library][1] is not None else "?"
                 for n in names]
        print(f"| `{library}` | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
