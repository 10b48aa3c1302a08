#!/usr/bin/python3
"""Measures the committed voice (models/voice) against its teacher in one run, on the held-out
texts the recipe never trained on (digits/voice_text.py): 200 digit strings and 100 sentences.

  evaluate_voice.py --matcha-worker PROGRAM --asr-worker PROGRAM --remote-pass PROGRAM
                    --voice-dir DIR --models DIR --data-cache DIR [--jobs N]
                    [--manifest FILE] [--markdown FILE] [--plot FILE] [--keep DIR] [--limit N]

- the voice speaks every held-out text through matcha_worker as a host starts it (one inference
  thread, scale percent 100); the teacher's audio is what festival said (the recipe's cache);
- pocketsphinx (digits/judge.py) hears the digit strings with a grammar of digit words and the
  sentences with its general language model: digit error and word error, voice and teacher;
- both committed recognizers (models/spoken-digits as fire_red_ctc in 1 s chunks, models/
  streaming-digits as zipformer in 0.1 s chunks, greedy) hear the digit strings directly and
  after each remote family's encoder and decoder (remote_pass), voice and teacher;
- speed through matcha_worker with one thread: real-time factor over the held-out sentences,
  time to the reply of a ten-word sentence (median of 5), load time (median of 3 starts), peak
  resident memory; and samples at full scale (a float beyond full scale before the conversion
  becomes +-32767).
--manifest adds the figures to the voice's manifest under "evaluation"; --plot draws the
teacher's and the voice's spectrograms of one held-out sentence. Progress goes to standard
error.
"""

import argparse
import concurrent.futures
import json
import os
import statistics
import sys
import tempfile
import time

import numpy as np

from digits import judge, manifest, recipes, scoring, voice_data, voice_text
from digits import voice_lexicon as lex
from digits.audio import SAMPLE_RATE, read_wav, write_wav
from digits.families import PATHS, route_files
from digits.worker import (MatchaWorker, ctc_model, recognise_files, transducer_model,  # noqa
                           voice_arguments)

TEN_WORDS = "Please set the kitchen lights to 40 percent before 7"
PICTURE = "heldout-0001"


def note(message):
    print(f"evaluate_voice: {message}", file=sys.stderr, flush=True)


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def speak_all(program, voice_dir, texts):
    """{name: samples}, and the speed figures, from one matcha_worker with one thread."""
    spoken, seconds = {}, {}
    with MatchaWorker(program, voice_arguments(voice_dir)) as worker:
        if worker.sample_rate != SAMPLE_RATE:
            sys.exit(f"the voice speaks at {worker.sample_rate} Hz, not {SAMPLE_RATE}")
        for t in texts:
            began = time.perf_counter()
            spoken[t["name"]], _ = worker.say(t["text"])
            seconds[t["name"]] = time.perf_counter() - began
        replies = []
        for _ in range(5):
            pcm, first = worker.say(TEN_WORDS)
            replies.append(first)
        memory = peak_memory_kib(worker.process.pid)
    loads = []
    for _ in range(3):
        with MatchaWorker(program, voice_arguments(voice_dir)) as worker:
            loads.append(worker.load_seconds)
    sentences = [t["name"] for t in texts if t["kind"] == "sentence"]
    audio = sum(len(spoken[n]) for n in sentences) / SAMPLE_RATE
    samples = np.concatenate(list(spoken.values()))
    speed = {
        "real_time_factor": round(sum(seconds[n] for n in sentences) / audio, 4),
        "ten_word_reply_seconds": round(statistics.median(replies), 3),
        "ten_word_audio_seconds": round(len(pcm) / SAMPLE_RATE, 2),
        "load_seconds": round(statistics.median(loads), 3),
        "peak_resident_mib": round(memory / 1024, 1),
        "samples_at_full_scale": int(np.sum(np.abs(samples.astype(np.int32)) >= 32767)),
        "peak_of_full_scale": round(float(np.max(np.abs(samples.astype(np.int32)))) / 32767, 3),
    }
    return spoken, speed


def word_errors(pairs):
    edits = words = 0
    for ref, hyp in pairs:
        edits += scoring.alignment(ref, hyp)[0]
        words += len(ref)
    return round(scoring.percent(edits, words), 2)


def digit_tally(pairs):
    tally = scoring.Tally()
    for ref, hyp in pairs:
        tally.add(ref, hyp)
    return tally.figures()


def judge_figures(files, texts):
    digits = [t for t in texts if t["kind"] == "digits"]
    sentences = [t for t in texts if t["kind"] == "sentence"]
    heard_digits = judge.hear([files[t["name"]] for t in digits], True)
    heard_sentences = judge.hear([files[t["name"]] for t in sentences], False)
    return {"digits": digit_tally([(t["text"].replace(" ", ""), judge.as_digits(h))
                                   for t, h in zip(digits, heard_digits)]),
            "sentence_word_error_percent": word_errors(
                [(lex.spoken_words(t["text"]), h) for t, h in zip(sentences, heard_sentences)])}


def recognizer_figures(args, files, texts, scratch):
    digits = [t for t in texts if t["kind"] == "digits"]
    wavs = [files[t["name"]] for t in digits]
    routed = route_files(args.remote_pass, wavs, scratch)
    models = {"ctc": (ctc_model(os.path.join(args.models, "spoken-digits")), 16000),
              "streaming": (transducer_model(os.path.join(args.models, "streaming-digits")),
                            1600)}
    tasks = [(name, path) for name in models for path in PATHS]

    def run(task):
        name, path = task
        model, chunk = models[name]
        heard = recognise_files(args.asr_worker, model, [routed[path][w] for w in wavs], chunk)
        return digit_tally([(t["text"].replace(" ", ""), scoring.digits_only(final))
                            for t, (_, final) in zip(digits, heard)])

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(run, tasks))
    out = {}
    for (name, path), figures in zip(tasks, results):
        out.setdefault(name, {})[path] = figures
    return out


def plot(path, teacher, voice):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import torch
    settings = recipes.MelSettings()
    fig, axes = plt.subplots(2, 1, figsize=(9, 5.5), sharex=True)
    for ax, (label, samples) in zip(axes, (("teacher: festival us-slt-hts", teacher),
                                           ("voice: models/voice through matcha_worker", voice))):
        x = torch.as_tensor(samples.astype(np.float32) / 32768.0)
        spectrum = torch.stft(x, 512, 128, 512, torch.hann_window(512), return_complex=True).abs()
        db = 20 * np.log10(np.maximum(spectrum.numpy(), 1e-5))
        ax.imshow(db, origin="lower", aspect="auto", vmin=db.max() - 80, vmax=db.max(),
                  extent=(0, len(samples) / SAMPLE_RATE, 0, SAMPLE_RATE / 2), cmap="magma")
        ax.set_ylabel("Hz")
        ax.set_title(label, fontsize=10)
    axes[1].set_xlabel("seconds")
    fig.suptitle(f"held-out sentence {PICTURE} (mel hop {settings.hop})", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=80)


def markdown(figures):
    lines = ["| judge or recognizer | path | voice DER | teacher DER | voice seq. acc. | "
             "teacher seq. acc. |", scoring.rule(2, 4)]
    v, t = figures["voice"], figures["teacher"]
    lines.append(scoring.row("pocketsphinx, digit grammar", "pcm",
                             f"{v['pocketsphinx']['digits']['digit_error_percent']:.2f} %",
                             f"{t['pocketsphinx']['digits']['digit_error_percent']:.2f} %",
                             f"{v['pocketsphinx']['digits']['sequence_accuracy_percent']:.1f} %",
                             f"{t['pocketsphinx']['digits']['sequence_accuracy_percent']:.1f} %"))
    for name in ("ctc", "streaming"):
        for path in PATHS:
            a, b = v["recognizers"][name][path], t["recognizers"][name][path]
            lines.append(scoring.row(name, path, f"{a['digit_error_percent']:.2f} %",
                                     f"{b['digit_error_percent']:.2f} %",
                                     f"{a['sequence_accuracy_percent']:.1f} %",
                                     f"{b['sequence_accuracy_percent']:.1f} %"))
    lines += ["", "| pocketsphinx, language model | voice WER | teacher WER |", scoring.rule(1, 2),
              scoring.row("held-out sentences",
                          f"{v['pocketsphinx']['sentence_word_error_percent']:.2f} %",
                          f"{t['pocketsphinx']['sentence_word_error_percent']:.2f} %"),
              "", "| speed and level (matcha_worker, 1 thread) | value |", scoring.rule(1, 1)]
    for key, value in figures["speed"].items():
        lines.append(scoring.row(key, value))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    for name in ("--matcha-worker", "--asr-worker", "--remote-pass", "--voice-dir", "--models",
                 "--data-cache"):
        parser.add_argument(name, required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--manifest")
    parser.add_argument("--markdown")
    parser.add_argument("--plot")
    parser.add_argument("--keep")
    parser.add_argument("--limit", type=int, help="only the first N texts of each kind")
    args = parser.parse_args()
    texts = voice_text.heldout_texts()
    teacher = voice_data.utterances(texts, recipes.MelSettings().hop, args.jobs,
                                    args.data_cache)
    texts = [t for t in texts if t["name"] in teacher]
    if args.limit:
        texts = [t for kind in ("digits", "sentence")
                 for t in [t for t in texts if t["kind"] == kind][:args.limit]]
    note(f"the voice says {len(texts)} held-out texts")
    spoken, speed = speak_all(args.matcha_worker, args.voice_dir, texts)
    note(json.dumps(speed))
    with tempfile.TemporaryDirectory(prefix="voice-eval-") as scratch:
        folder = args.keep or scratch
        figures = {"speed": speed, "texts": {"digit_strings": sum(t["kind"] == "digits"
                                                                  for t in texts),
                                             "sentences": sum(t["kind"] == "sentence"
                                                              for t in texts)}}
        for who, audio in (("voice", spoken),
                           ("teacher", {n: u["samples"] for n, u in teacher.items()})):
            os.makedirs(os.path.join(folder, who), exist_ok=True)
            files = {}
            for t in texts:
                files[t["name"]] = os.path.join(folder, who, t["name"] + ".wav")
                write_wav(files[t["name"]], audio[t["name"]])
            note(f"pocketsphinx hears the {who}")
            figures[who] = {"pocketsphinx": judge_figures(files, texts)}
            note(f"the recognizers hear the {who} directly and through every family")
            routed = os.path.join(scratch, who + "-routed")
            os.makedirs(routed)
            figures[who]["recognizers"] = recognizer_figures(args, files, texts, routed)
            note(json.dumps(figures[who]))
        if args.plot:
            plot(args.plot, read_wav(os.path.join(folder, "teacher", PICTURE + ".wav")),
                 read_wav(os.path.join(folder, "voice", PICTURE + ".wav")))
    table = markdown(figures)
    print(table)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(table)
    if args.manifest:
        record = manifest.read(args.manifest)
        record["evaluation"] = figures
        manifest.write(args.manifest, record)


if __name__ == "__main__":
    main()
