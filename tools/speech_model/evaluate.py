#!/usr/bin/python3
"""What each remote family costs the digit recognizer, on the voices it never heard.

  evaluate.py --worker ASR_WORKER --remote-pass REMOTE_PASS --model-dir DIR --heldout DIR
              [--listing NAME] [--streaming] [--jobs N] [--markdown FILE] [--json FILE]
              [--plot FILE.png] [--manifest manifest.json]

Every held-out utterance (speech_data.py heldout: each voice at full band and limited to 4 kHz)
is sent to asr_worker with the model as a fire_red_ctc recognizer, as a host sends it (one
inference thread, chunks of 32000 bytes): directly as PCM, and as each remote family's encoder
and decoder library give it back (remote_pass, the codec's delay left in). The table gives, per
voice, band and path, the digit error rate (edits / spoken digits) and whole-sequence accuracy;
a second table shows which spoken digits the errors fall on. --manifest adds the figures to the
model's manifest (under "human" for another listing than heldout.tsv).

--listing names another listing of the folder (human.tsv: the recorded speakers' kept takes,
"isolated" and "joined" in place of the bands); --streaming sends the utterances to a streaming
transducer (zipformer kind) in chunks of 0.1 s with greedy search; --json writes the figures per
voice, band and path.
"""

import argparse
import collections
import json
import tempfile

from digits import manifest, scoring
from digits.families import PATHS, route_files
from digits.heldout import LISTING, read_heldout
from digits.worker import ctc_model, recognise_tasks, transducer_model

# What a host sends to each kind: the largest chunks to the offline kind, 0.1 s to a streaming one.
OFFLINE_CHUNK = 16000
STREAMING_CHUNK = 1600


def hear_everything(args, utterances):
    """{path: [text heard in each utterance]}."""
    with tempfile.TemporaryDirectory(prefix="evaluate-") as scratch:
        files = [u.path for u in utterances]
        routed = route_files(args.remote_pass, files, scratch)
        chunk = STREAMING_CHUNK if args.streaming else OFFLINE_CHUNK
        model = (transducer_model if args.streaming else ctc_model)(args.model_dir)
        tasks = [("greedy_search", chunk, [routed[path][f] for f in files]) for path in PATHS]
        results = recognise_tasks(args.worker, model, tasks, args.jobs)
    return {path: [final for _, final in heard] for path, heard in zip(PATHS, results)}


def tally(utterances, heard):
    """Tallies by (voice, band, path), the spoken digits by (voice, band), and the utterances
    heard wrongly."""
    totals = scoring.tallies()
    spoken = collections.defaultdict(collections.Counter)
    failures = []
    for k, u in enumerate(utterances):
        for v in (u.voice, "all"):
            spoken[(v, u.band)].update(u.digits)
        for path in PATHS:
            hyp = scoring.digits_only(heard[path][k])
            scoring.count(totals, ((u.voice, u.band, path), ("all", u.band, path)), u.digits, hyp)
            if hyp != u.digits:
                failures.append((u.voice, u.band, u.name, path, u.digits, hyp))
    return totals, spoken, failures


def voices_of(totals):
    return sorted({v for (v, _, _) in totals if v != "all"}) + ["all"]


def bands_of(totals):
    """The bands in the order of the listing's first utterances ("full" before "4k")."""
    return list(dict.fromkeys(b for (_, b, _) in totals))


def figures(totals):
    return {f"{voice} {band} {path}": totals[(voice, band, path)].figures()
            for voice in voices_of(totals) for band in bands_of(totals) for path in PATHS}


def error_table(totals):
    header = [cell for p in PATHS for cell in (f"{p} DER", f"{p} seq. acc.")]
    lines = [scoring.row("voice", "band", "utterances", "digits", *header),
             scoring.rule(2, 2 + 2 * len(PATHS))]
    for voice in voices_of(totals):
        for band in bands_of(totals):
            cells = []
            for path in PATHS:
                t = totals[(voice, band, path)]
                cells += [f"{t.error_rate():.2f} %", f"{t.accuracy():.1f} %"]
            direct = totals[(voice, band, "pcm")]
            lines.append(scoring.row(voice, band, direct.utterances, direct.digits, *cells))
    return lines


def digit_table(totals, spoken):
    lines = ["Errors per spoken digit (substituted or deleted), all held-out voices:", "",
             scoring.row("band", "path", *range(10)), scoring.rule(2, 10)]
    for band in bands_of(totals):
        lines.append(scoring.row(band, "spoken", *(spoken[("all", band)][str(d)]
                                                   for d in range(10))))
        for path in PATHS:
            lines.append(scoring.row(band, path, *(totals[("all", band, path)].missed[str(d)]
                                                   for d in range(10))))
    return lines


def failure_list(failures):
    return (["<details><summary>Utterances heard wrongly (voice, band, file, path, spoken, "
             "heard)</summary>", "", "```"]
            + ["%-6s %-4s %-15s %-8s %-9s %s" % f for f in failures]
            + ["```", "", "</details>"])


def add_to_manifest(path, totals, key, chunk_bytes):
    record = manifest.read(path)
    record[key] = {
        "how": f"every listed utterance sent to asr_worker as a host sends it (one inference "
               f"thread, chunks of {chunk_bytes} bytes, greedy search): directly as PCM and "
               f"through each remote family's encoder and decoder (remote_pass); digit error = "
               f"edits / spoken digits",
        "figures": figures(totals)}
    manifest.write(path, record)


def plot(path, totals):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    voices = voices_of(totals)
    fig, axes = plt.subplots(1, 2, figsize=(11, 3.8), sharey=True)
    width = 0.8 / len(voices)
    for ax, band in zip(axes, bands_of(totals)):
        for v, voice in enumerate(voices):
            rates = [totals[(voice, band, p)].error_rate() for p in PATHS]
            xs = [i + (v - (len(voices) - 1) / 2) * width for i in range(len(PATHS))]
            bars = ax.bar(xs, rates, width, label=voice)
            ax.bar_label(bars, fmt="%.1f", fontsize=6)
        ax.set_xticks(range(len(PATHS)), ["direct PCM", "Nanosic", "R22 (mSBC)", "CMCC (Siren)"])
        ax.set_title("full band" if band == "full" else "limited to a 4 kHz band")
    axes[0].set_ylabel("digit error rate (%)")
    axes[0].legend(title="held-out voice", loc="upper left", fontsize=8)
    fig.suptitle("Held-out voices: digit error rate per remote family")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", required=True)
    parser.add_argument("--remote-pass", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--heldout", required=True)
    parser.add_argument("--listing", default=LISTING)
    parser.add_argument("--streaming", action="store_true")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--markdown")
    parser.add_argument("--json")
    parser.add_argument("--plot")
    parser.add_argument("--manifest")
    args = parser.parse_args()
    utterances = read_heldout(args.heldout, listing_name=args.listing)
    totals, spoken, failures = tally(utterances, hear_everything(args, utterances))
    lines = error_table(totals) + [""] + digit_table(totals, spoken) + [""]
    text = "\n".join(lines + failure_list(failures)) + "\n"
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures(totals), out, indent=1)
    if args.manifest:
        add_to_manifest(args.manifest, totals, "heldout" if args.listing == LISTING else "human",
                        2 * (STREAMING_CHUNK if args.streaming else OFFLINE_CHUNK))
    if args.plot:
        plot(args.plot, totals)


if __name__ == "__main__":
    main()
