#!/usr/bin/python3
"""A small recognizer of spoken English digits, trained from Debian's speech synthesizers.

The utterances come from speech_data.py: espeak-ng's English voices in all their variants and
other languages' voices reading the English words, and the flite voices, made various by sox and
rubberband (speed, pitch with formants kept, formants and pitch moved together, reverberation,
band limits of 4 to 8 kHz, level, noise); a share of them passes through a remote family's
encoder and decoder (remote_pass). The held-out voices (flite rms and slt, espeak-ng en-029 in
every variant) never speak in training. The features are Kaldi filter banks in the configuration
sherpa-onnx uses for the FireRedASR CTC kind; a small convolutional CTC model learns from them
(with each utterance's own mean taken out, and the filter-bank axis stretched at random to stand
for other vocal tract lengths) and is exported in that kind's layout (model.onnx + tokens.txt).

  train_digits.py --out DIR --remote-pass PROGRAM [--threads N] [--utterances N] [--epochs N]
                  [--heldout DIR]

DIR receives model.onnx, tokens.txt and train.log (and with --heldout, heldout.json: the digit
error per held-out voice and band, greedy decoding in PyTorch). Progress goes to standard error.
The run is seeded: the same inputs give the same data and, on the same CPU, the same weights.
"""

import argparse
import hashlib
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speech_data  # noqa: E402
from speech_data import SAMPLE_RATE  # noqa: E402

SEED = 20261216
TOKENS = ["<blk>"] + [str(d) for d in range(10)]
FAMILIES = ["nanosic", "r22", "cmcc"]

TRAIN_UTTERANCES = 3500
EPOCHS = 36
PLANES = 32
WIDTH = 192
BATCH = 32
# Per utterance in training: how many bands of bins and stretches of frames are masked, and the
# widest of each.
BIN_MASKS = 1
BIN_MASK_WIDEST = 10
FRAME_MASKS = 1
FRAME_MASK_WIDEST = 8
DROPOUT = 0.0
# The filter-bank axis is stretched or squeezed by up to this fraction (vocal tract length).
BIN_WARP = 0.15

# Where the training utterances come from, and how they are varied.
FLITE_SHARE = 0.6
ACCENT_SHARE = 0.05  # espeak-ng voices of other languages; the rest are its English voices
PITCH_SHIFTED_SHARE = 0.15
# Of the rest: formants and pitch moved together, mostly upward for flite's voices (all male).
TRACT_SHIFTED_SHARE = 0.4
SPEED_PERTURBED_SHARE = 0.5
REVERB_SHARE = 0.2
BAND_LIMITED_SHARE = 0.35
NOISE_SHARE = 0.7
CODEC_SHARE = 0.25


def say(message):
    print(f"speech-model: {message}", file=sys.stderr, flush=True)


def training_jobs(rng, count):
    """The training utterances: what speaks, how it is varied, and which family (if any) carries
    it."""
    english = [v for v in speech_data.ESPEAK_ENGLISH if v != speech_data.HELDOUT_ESPEAK]
    jobs = []
    for i in range(count):
        digits = speech_data.random_digits(rng)
        text = speech_data.digit_text(rng, digits)
        draw = rng.random()
        kind = "flite" if draw < FLITE_SHARE else "accent" if draw < FLITE_SHARE + ACCENT_SHARE \
            else "espeak"
        if kind == "flite":
            voice = rng.choices(list(speech_data.TRAIN_FLITE),
                                list(speech_data.TRAIN_FLITE.values()))[0]
            # Pitch up to about a female voice's, from the male flite voices.
            source = ("flite", voice, rng.uniform(0.75, 1.35),
                      int(speech_data.FLITE_BASE_PITCH[voice] * rng.uniform(0.8, 1.9)))
        else:
            base = rng.choice(english if kind == "espeak" else speech_data.ESPEAK_ACCENTS)
            variant = rng.choice(speech_data.ESPEAK_VARIANTS)
            source = ("espeak", base + ("+" + variant if variant else ""), rng.randint(110, 240),
                      rng.randint(10, 90))
        effects = {}
        if rng.random() < PITCH_SHIFTED_SHARE:
            effects["semitones"] = rng.choice([-1, 1, 1, 1]) * rng.uniform(1.0, 6.0)
        elif rng.random() < TRACT_SHIFTED_SHARE:
            upward = 0.85 if kind == "flite" else 0.5
            effects["tract_semitones"] = ((1 if rng.random() < upward else -1) *
                                          rng.uniform(1.0, 3.5))
        if rng.random() < SPEED_PERTURBED_SHARE:
            effects["speed"] = rng.uniform(0.88, 1.12)
        if rng.random() < REVERB_SHARE:
            effects["reverb"] = (rng.randint(10, 70), rng.randint(20, 100))
        if rng.random() < BAND_LIMITED_SHARE:
            effects["band_hz"] = rng.randint(3800, 7600)
        family = rng.choice(FAMILIES) if rng.random() < CODEC_SHARE else None
        jobs.append({"name": f"train-{i:05d}", "digits": digits, "text": text, "source": source,
                     "effects": effects, "finish": speech_data.random_finish(rng, NOISE_SHARE),
                     "family": family})
    return jobs


def through_families(jobs, samples, remote_pass, threads):
    """Replaces the samples of jobs that name a family with what that family's decoder gives."""
    import concurrent.futures
    with tempfile.TemporaryDirectory(prefix="speech-model-") as scratch:
        batches = []
        for family in FAMILIES:
            chosen = [i for i, job in enumerate(jobs) if job["family"] == family]
            for at in range(0, len(chosen), 100):
                batches.append((family, chosen[at:at + 100]))

        def run(batch):
            family, indices = batch
            pairs = []
            for i in indices:
                source = os.path.join(scratch, f"{i}.wav")
                speech_data.write_wav(source, samples[i])
                pairs += [source, os.path.join(scratch, f"{i}-{family}.wav")]
            subprocess.run([remote_pass, family] + pairs, check=True)
            for i in indices:
                samples[i] = speech_data.read_wav(os.path.join(scratch, f"{i}-{family}.wav"))

        with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
            list(pool.map(run, batches))


def features(pcm16, torch, kaldi):
    """The filter banks sherpa-onnx computes for FireRedASR CTC (16-bit samples, unscaled)."""
    wave_t = torch.from_numpy(pcm16.astype(np.float32)).unsqueeze(0)
    return kaldi.fbank(wave_t, num_mel_bins=80, frame_length=25.0, frame_shift=10.0, dither=0.0,
                       window_type="povey", snip_edges=True, low_freq=20.0, high_freq=0.0,
                       sample_frequency=SAMPLE_RATE, energy_floor=0.0)


def data_cache_path(folder, jobs, remote_pass):
    """Where the features of these utterances are kept: named after the jobs, the code that renders
    them and the remote_pass program whose encoders and decoders a share of them goes through."""
    if not folder:
        return None
    key = hashlib.sha256(json.dumps(jobs, sort_keys=True).encode())
    for path in (speech_data.__file__, remote_pass):
        with open(path, "rb") as f:
            key.update(f.read())
    return os.path.join(folder, f"features-{key.hexdigest()[:16]}.pt")


def build_model(torch):
    nn = torch.nn

    class Block(nn.Module):
        def __init__(self, width, dilation):
            super().__init__()
            self.depthwise = nn.Conv1d(width, width, 5, padding=2 * dilation, dilation=dilation,
                                       groups=width)
            self.norm = nn.BatchNorm1d(width)
            self.dropout = nn.Dropout(DROPOUT)
            self.pointwise = nn.Conv1d(width, width, 1)

        def forward(self, x):
            return x + self.pointwise(self.dropout(torch.relu(self.norm(self.depthwise(x)))))

    class DigitCtc(nn.Module):
        """(N, T, 80) normalised filter banks -> (N, ceil(T/4), 11) log-probabilities."""

        def __init__(self, width=WIDTH, planes=PLANES):
            super().__init__()
            # Two-dimensional convolutions see a formant pattern the same wherever it sits on the
            # frequency axis, which carries over to voices with other formant positions far better
            # than one-dimensional ones over all bins; each halves time and frequency.
            self.subsample = nn.Sequential(
                nn.Conv2d(1, planes, 3, stride=2, padding=1), nn.ReLU(),
                nn.Conv2d(planes, planes, 3, stride=2, padding=1), nn.ReLU())
            self.project = nn.Sequential(nn.Conv1d(planes * 20, width, 1), nn.ReLU())
            self.blocks = nn.Sequential(*[Block(width, d) for d in (1, 2, 4, 1, 2, 4)])
            self.output = nn.Conv1d(width, len(TOKENS), 1)

        def forward(self, x, x_lens):
            # Each utterance's own mean per bin is taken out (over its frames only, not the
            # padding): a voice's or channel's steady colouring then never reaches the layers.
            frames = torch.arange(x.shape[1]).unsqueeze(0) < x_lens.unsqueeze(1)
            mask = frames.unsqueeze(2).to(x.dtype)
            mean = (x * mask).sum(dim=1, keepdim=True) / x_lens.view(-1, 1, 1).to(x.dtype)
            x = (x - mean) * mask
            planes = self.subsample(x.unsqueeze(1))  # (N, planes, T / 4, 20)
            y = self.project(planes.transpose(2, 3).flatten(1, 2))
            y = self.output(self.blocks(y))
            return torch.log_softmax(y.transpose(1, 2), dim=-1), (x_lens + 3) // 4

    return DigitCtc()


def warp_bins(rng, x, torch):
    """Stretches or squeezes the filter-bank axis by up to BIN_WARP: speakers with other vocal
    tract lengths, whose formants sit higher or lower."""
    factor = rng.uniform(1.0 - BIN_WARP, 1.0 + BIN_WARP)
    source = torch.clamp(torch.arange(x.shape[2], dtype=torch.float32) / factor, 0, x.shape[2] - 1)
    low = source.floor().long()
    high = torch.clamp(low + 1, max=x.shape[2] - 1)
    weight = source - low
    return x[:, :, low] * (1 - weight) + x[:, :, high] * weight


def greedy_digits(log_probs, length):
    best = log_probs[:length].argmax(dim=-1).tolist()
    out, previous = [], 0
    for token in best:
        if token != previous and token != 0:
            out.append(token - 1)
        previous = token
    return out


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[len(b)]


def heldout_figures(model, heldout_dir, mean, inv_std, torch, kaldi):
    """Digit error rate (%) per held-out voice and band, greedy decoding."""
    totals = {}
    model.eval()
    with torch.no_grad():
        for line in open(os.path.join(heldout_dir, "heldout.tsv")):
            name, voice, digits, band = line.rstrip("\n").split("\t")
            pcm = speech_data.read_wav(os.path.join(heldout_dir, name))
            x = (features(pcm, torch, kaldi) - mean) * inv_std
            log_probs, lens = model(x.unsqueeze(0), torch.tensor([x.shape[0]]))
            heard = greedy_digits(log_probs[0], int(lens[0]))
            wanted = [int(d) for d in digits]
            for key in (f"{voice} {band}", f"all {band}"):
                t = totals.setdefault(key, [0, 0, 0, 0])
                t[0] += edit_distance(wanted, heard)
                t[1] += len(wanted)
                t[2] += heard == wanted
                t[3] += 1
    return {key: {"digit_error_percent": round(100.0 * e / n, 2),
                  "sequence_accuracy_percent": round(100.0 * ok / u, 1)}
            for key, (e, n, ok, u) in sorted(totals.items())}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--remote-pass", required=True)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--utterances", type=int, default=TRAIN_UTTERANCES)
    parser.add_argument("--epochs", type=int, default=EPOCHS)
    parser.add_argument("--heldout")
    # For comparing recipe changes: NAME=VALUE overrides one of the shares or settings above.
    parser.add_argument("--set", action="append", default=[])
    # A folder where the rendered utterances' features are kept, so that runs which differ only
    # in training compare on the same data without rendering it again.
    parser.add_argument("--data-cache")
    args = parser.parse_args()
    tunable = {"PLANES", "WIDTH", "BIN_MASKS", "BIN_MASK_WIDEST", "FRAME_MASKS",
               "FRAME_MASK_WIDEST", "DROPOUT", "BIN_WARP"}
    for setting in args.set:
        name, value = setting.split("=")
        if not name.endswith("_SHARE") and name not in tunable:
            sys.exit(f"train_digits: --set takes a share or one of {sorted(tunable)}, not {name}")
        globals()[name] = type(globals()[name])(float(value))

    import torch
    import torchaudio.compliance.kaldi as kaldi
    import onnx

    # One thread for PyTorch: on a busy machine its second thread waits far more than it works
    # (filter banks ran 14 times slower on two). The other threads render utterances.
    torch.set_num_threads(1)
    torch.manual_seed(SEED)
    rng = random.Random(SEED)
    started = time.monotonic()
    os.makedirs(args.out, exist_ok=True)
    log = open(os.path.join(args.out, "train.log"), "w")
    if args.set:
        print(f"settings: {' '.join(args.set)}", file=log, flush=True)

    def note(message):
        say(message)
        print(message, file=log, flush=True)

    jobs = training_jobs(rng, args.utterances)
    train_y = [[d + 1 for d in job["digits"]] for job in jobs]
    cached = data_cache_path(args.data_cache, jobs, args.remote_pass)
    if cached and os.path.exists(cached):
        note(f"features of {len(jobs)} training utterances from the data cache")
        train_x = torch.load(cached)
    else:
        note(f"rendering {len(jobs)} training utterances (espeak-ng, flite "
             f"{','.join(speech_data.TRAIN_FLITE)}; {CODEC_SHARE:.0%} through a remote family)")
        samples = speech_data.render_all(jobs, args.threads, lambda done, total: note(
            f"  {done}/{total} rendered ({time.monotonic() - started:.0f} s)"))
        through_families(jobs, samples, args.remote_pass, args.threads)
        note(f"computing features ({time.monotonic() - started:.0f} s so far)")
        train_x = [features(pcm, torch, kaldi) for pcm in samples]
        del samples
        if cached:
            os.makedirs(args.data_cache, exist_ok=True)
            torch.save(train_x, cached + ".partial")
            os.replace(cached + ".partial", cached)
            # One set of features is kept: an earlier recipe's would only take up room.
            for name in os.listdir(args.data_cache):
                if name.startswith("features-") and name != os.path.basename(cached):
                    os.remove(os.path.join(args.data_cache, name))

    stacked = torch.cat(train_x)
    mean = stacked.mean(dim=0)
    inv_std = 1.0 / stacked.std(dim=0).clamp(min=1e-3)
    train_x = [(x - mean) * inv_std for x in train_x]
    note(f"{len(train_x)} training examples, {stacked.shape[0] / 100 / 60:.1f} minutes of audio "
         f"({time.monotonic() - started:.0f} s so far)")
    del stacked

    model = build_model(torch)
    parameters = sum(p.numel() for p in model.parameters())
    epochs = args.epochs
    note(f"training a convolutional CTC model of {parameters} parameters for {epochs} epochs")
    optimizer = torch.optim.AdamW(model.parameters(), lr=3e-3, weight_decay=1e-2)
    steps_per_epoch = math.ceil(len(train_x) / BATCH)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimizer, max_lr=3e-3, epochs=epochs,
                                                   steps_per_epoch=steps_per_epoch)
    ctc = torch.nn.CTCLoss(blank=0, zero_infinity=True)
    # Batches of similar length waste little padding.
    order = sorted(range(len(train_x)), key=lambda i: train_x[i].shape[0])
    batches = [order[i:i + BATCH] for i in range(0, len(order), BATCH)]
    for epoch in range(epochs):
        model.train()
        rng.shuffle(batches)
        total = 0.0
        for batch in batches:
            xs = [train_x[i] for i in batch]
            lens = torch.tensor([x.shape[0] for x in xs])
            x = warp_bins(rng, torch.nn.utils.rnn.pad_sequence(xs, batch_first=True), torch)
            # SpecAugment-style masks, each utterance its own: bands of bins and stretches of
            # frames.
            for n in range(len(batch)):
                for _ in range(BIN_MASKS):
                    f0 = rng.randrange(80 - BIN_MASK_WIDEST)
                    x[n, :, f0:f0 + rng.randrange(BIN_MASK_WIDEST)] = 0.0
                for _ in range(FRAME_MASKS):
                    t0 = rng.randrange(max(1, int(lens[n]) - FRAME_MASK_WIDEST))
                    x[n, t0:t0 + rng.randrange(FRAME_MASK_WIDEST), :] = 0.0
            targets = [torch.tensor(train_y[i]) for i in batch]
            log_probs, out_lens = model(x, lens)
            loss = ctc(log_probs.transpose(0, 1), torch.cat(targets), out_lens,
                       torch.tensor([len(t) for t in targets]))
            optimizer.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            optimizer.step()
            schedule.step()
            total += float(loss)
        note(f"  epoch {epoch + 1}/{epochs}: loss {total / len(batches):.3f} "
             f"({time.monotonic() - started:.0f} s)")

    model.eval()
    model_path = os.path.join(args.out, "model.onnx")
    example = torch.zeros(1, 200, 80)
    torch.onnx.export(model, (example, torch.tensor([200])), model_path, opset_version=13,
                      input_names=["features", "feature_lens"],
                      output_names=["log_probs", "log_prob_lens"],
                      dynamic_axes={"features": {0: "N", 1: "T"}, "feature_lens": {0: "N"},
                                    "log_probs": {0: "N", 1: "T_out"},
                                    "log_prob_lens": {0: "N"}})
    proto = onnx.load(model_path)
    meta = {"model_type": "fire-red-asr-2-ctc", "subsampling_factor": "4",
            "cmvn_mean": ",".join(f"{v:.6f}" for v in mean.tolist()),
            "cmvn_inv_stddev": ",".join(f"{v:.6f}" for v in inv_std.tolist()),
            "comment": "spoken English digits, trained from espeak-ng and flite voices"}
    for key, value in meta.items():
        entry = proto.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.checker.check_model(proto)
    onnx.save(proto, model_path)
    with open(os.path.join(args.out, "tokens.txt"), "w") as tokens:
        for i, symbol in enumerate(TOKENS):
            tokens.write(f"{symbol} {i}\n")
    seconds = time.monotonic() - started
    note(f"exported model.onnx (IR {proto.ir_version}, opset {proto.opset_import[0].version}) "
         f"and tokens.txt in {seconds:.0f} s")
    summary = {"data": {
        "utterances": len(jobs),
        "audio_minutes": round(sum(x.shape[0] for x in train_x) / 100 / 60, 1),
        "shares": {name.lower(): value for name, value in sorted(globals().items())
                   if name.endswith("_SHARE")},
        "flite_voices": speech_data.TRAIN_FLITE,
        "espeak_english_voices": [v for v in speech_data.ESPEAK_ENGLISH
                                  if v != speech_data.HELDOUT_ESPEAK],
        "espeak_accent_voices": speech_data.ESPEAK_ACCENTS,
        "espeak_variants": len(speech_data.ESPEAK_VARIANTS),
        "heldout_voices": speech_data.HELDOUT_FLITE + [
            speech_data.HELDOUT_ESPEAK + " in every variant"]},
        "training": {"epochs": epochs, "parameters": parameters, "seconds": round(seconds),
                     "settings": {name.lower(): globals()[name] for name in sorted(tunable)}}}
    if args.heldout:
        summary["heldout_pytorch_greedy"] = heldout_figures(model, args.heldout, mean, inv_std,
                                                            torch, kaldi)
        for key, value in summary["heldout_pytorch_greedy"].items():
            note(f"  held-out {key}: {value['digit_error_percent']:.2f} % digit error, "
                 f"{value['sequence_accuracy_percent']:.1f} % sequences")
    with open(os.path.join(args.out, "training.json"), "w") as out:
        json.dump(summary, out, indent=1)
    log.close()


if __name__ == "__main__":
    main()
