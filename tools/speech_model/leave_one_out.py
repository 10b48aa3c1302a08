#!/usr/bin/python3
"""How a recipe hears a person it never heard: trains it on its plan without the utterances of one
recorded speaker (the rest of the plan as in the full run, so --data-cache shares the full run's
features), then measures every recorded speaker the run did not hear (the left-out one, or all
three when the run joins no recordings) on all of that speaker's recordings: each on its own
("isolated") and digit strings joined from them ("joined"), sent to asr_worker directly and
through each remote family (evaluate.py).

  leave_one_out.py --worker ASR_WORKER --remote-pass REMOTE_PASS --speaker S --out DIR
                   --sets DIR [--heldout DIR] [--threads N] [--streaming] [--utterances N]
                   [--epochs N] [--set NAME=VALUE]... [--data-cache DIR]
  leave_one_out.py --table DIR...
  leave_one_out.py --plot FILE.png DIR...

--utterances and --epochs reduce the recipe's own scale; other options go to the recipe.
DIR receives the model (model/, with its train.log and training.json), each measured speaker's
figures (SPEAKER.json, SPEAKER.md) and results.json (the run's settings, its training time and
every speaker's figures). --sets keeps each speaker's rendered recordings between runs.
--heldout adds the synthetic held-out figures of the CTC recipe (in PyTorch) to training.json.
--table prints the figures of earlier runs' folders as one Markdown table: a row per run and
speaker not heard, its digit error isolated and joined, directly and through each family; --plot
draws each speaker's direct figures, runs without recordings beside runs with them.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
from digits import heldout, human, scoring


def train(args, extra):
    script = "streaming_digits.py" if args.streaming else "train_digits.py"
    command = [sys.executable, os.path.join(here, script), "--out", os.path.join(args.out, "model"),
               "--remote-pass", args.remote_pass, "--threads", str(args.threads), "--leave-out",
               args.speaker]
    for option, value in (("--utterances", args.utterances), ("--epochs", args.epochs)):
        if value is not None:
            command += [option, str(value)]
    command += [option for setting in args.set for option in ("--set", setting)]
    if args.heldout and not args.streaming:
        command += ["--heldout", args.heldout]
    subprocess.run(command + extra, check=True)
    with open(os.path.join(args.out, "model", "training.json")) as f:
        return json.load(f)


def speaker_set(folder, speaker, threads):
    """The folder of one speaker's rendered recordings, made once."""
    dest = os.path.join(folder, speaker)
    if not os.path.exists(os.path.join(dest, heldout.LISTING)):
        os.makedirs(folder, exist_ok=True)
        made = tempfile.mkdtemp(dir=folder, prefix=".making-")
        heldout.write_speaker_set(made, speaker, threads)
        try:
            os.rename(made, dest)
        except OSError:
            # Another run made the same set meanwhile.
            shutil.rmtree(made)
    return dest


def measure(args, speaker):
    folder = speaker_set(args.sets, speaker, args.threads)
    out = os.path.join(args.out, speaker)
    model = os.path.join(args.out, "model")
    subprocess.run([sys.executable, os.path.join(here, "evaluate.py"), "--worker", args.worker,
                    "--remote-pass", args.remote_pass, "--model-dir", model, "--heldout", folder,
                    "--jobs", str(args.threads), "--json", out + ".json", "--markdown",
                    out + ".md"] + (["--streaming"] if args.streaming else []),
                   check=True, stdout=subprocess.DEVNULL)
    with open(out + ".json") as f:
        return json.load(f)


def table(folders):
    paths = ("pcm", "nanosic", "r22", "cmcc")
    lines = [scoring.row("run", "speaker", *(f"{band} {p}" for band in ("isolated", "joined")
                                              for p in paths), "synthetic full / 4k"),
             scoring.rule(2, 9)]
    for folder in folders:
        with open(os.path.join(folder, "results.json")) as f:
            run = json.load(f)
        name = ("streaming" if run["streaming"] else "ctc") + f", {run['utterances']} utt., " \
            f"{run['epochs']} ep." + "".join(f", {s}" for s in run["set"])
        synthetic = run.get("heldout_pytorch_greedy") or {}
        synthetic = " / ".join(f"{synthetic[k]['digit_error_percent']:.1f} %"
                               for k in ("all full", "all 4k") if k in synthetic)
        for speaker, figures in run["speakers"].items():
            cells = [f"{figures[f'{speaker} {band} {p}']['digit_error_percent']:.1f} %"
                     for band in ("isolated", "joined") for p in paths]
            lines.append(scoring.row(name, speaker, *cells, synthetic))
    print("\n".join(lines))


def plot(path, folders):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    bars = {}
    for folder in folders:
        with open(os.path.join(folder, "results.json")) as f:
            run = json.load(f)
        # A run that joined recordings heard all but the one speaker it is measured on.
        kind = "with recordings" if len(run["speakers"]) == 1 else "without recordings"
        for speaker, figures in run["speakers"].items():
            for band in ("isolated", "joined"):
                bars[(kind, speaker, band)] = figures[f"{speaker} {band} pcm"][
                    "digit_error_percent"]
    fig, axes = plt.subplots(1, 2, figsize=(10, 3.8), sharey=True)
    for ax, band in zip(axes, ("isolated", "joined")):
        labels = {"without recordings": "trained without any recordings",
                  "with recordings": "trained with the other two men's recordings"}
        for k, kind in enumerate(labels):
            rates = [bars.get((kind, s, band), 0.0) for s in human.SPEAKERS]
            drawn = ax.bar([i + (k - 0.5) * 0.38 for i in range(len(human.SPEAKERS))], rates,
                           0.38, label=labels[kind])
            ax.bar_label(drawn, fmt="%.1f", fontsize=7)
        ax.axhline(10.0, color="grey", linestyle="--", linewidth=1)
        ax.set_xticks(range(len(human.SPEAKERS)), human.SPEAKERS)
        ax.set_title(f"{band} digits, direct PCM")
    # Room above the bars for the legend.
    axes[0].set_ylim(0, 1.35 * max(bars.values()))
    axes[0].set_ylabel("digit error rate (%)")
    axes[0].legend(fontsize=8, loc="upper right")
    fig.suptitle("A recorded speaker the CTC recipe never heard (dashed: the aim)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    if sys.argv[1:2] == ["--table"]:
        table(sys.argv[2:])
        return
    if sys.argv[1:2] == ["--plot"]:
        plot(sys.argv[2], sys.argv[3:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", required=True)
    parser.add_argument("--remote-pass", required=True)
    parser.add_argument("--speaker", required=True, choices=human.SPEAKERS)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sets", required=True)
    parser.add_argument("--heldout")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--streaming", action="store_true")
    # The recipe's own scale unless these reduce it.
    parser.add_argument("--utterances", type=int)
    parser.add_argument("--epochs", type=int)
    parser.add_argument("--set", action="append", default=[])
    args, extra = parser.parse_known_args()
    training = train(args, extra)
    heard = training["data"].get("human_speakers", [])
    unheard = [s for s in human.SPEAKERS if s not in heard]
    results = {"speaker_left_out": args.speaker, "streaming": args.streaming,
               "utterances": training["data"]["utterances"],
               "epochs": training["training"]["epochs"], "set": args.set,
               "training_seconds": training["training"]["seconds"],
               "heldout_pytorch_greedy": training.get("heldout_pytorch_greedy"),
               "speakers": {s: measure(args, s) for s in unheard}}
    with open(os.path.join(args.out, "results.json"), "w") as out:
        json.dump(results, out, indent=1)
    for speaker, figures in results["speakers"].items():
        for band in ("isolated", "joined"):
            cells = [f"{figures[f'{speaker} {band} {p}']['digit_error_percent']:.1f}"
                     for p in ("pcm", "nanosic", "r22", "cmcc")]
            print(f"{speaker} {band}: " + " / ".join(cells) + " % (pcm / nanosic / r22 / cmcc)")


if __name__ == "__main__":
    main()
