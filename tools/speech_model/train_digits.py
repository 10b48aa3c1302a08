#!/usr/bin/python3
"""A small recognizer of spoken English digits, trained from Debian's speech synthesizers.

Utterances of 1 to 8 digits ("zero" ... "nine", and "oh" for zero) are spoken by espeak-ng
(several English voices and variants, rates and pitches) and by some flite voices; two flite
voices (rms and slt) are held out entirely and speak only the evaluation set. Every utterance is
resampled to 16 kHz, given a random level, lead and tail silence and some noise, and stored as
16-bit samples, which is what asr_worker hands to sherpa-onnx. The features are Kaldi filter
banks in the configuration sherpa-onnx uses for the FireRedASR CTC kind; a small convolutional
CTC model learns from them (with each utterance's own mean taken out, and the filter-bank axis
stretched at random to stand for other vocal tract lengths) and is exported in that kind's layout
(model.onnx + tokens.txt).

  train_digits.py --out DIR [--threads N]

DIR receives model.onnx, tokens.txt, heldout/ (the evaluation utterances as 16 kHz WAV files
and heldout.tsv: file, voice, digits) and train.log. Progress goes to standard error. The run is
seeded: the same inputs give the same data and, on the same CPU, the same weights.
"""

import argparse
import concurrent.futures
import math
import os
import random
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

SEED = 20261216
SAMPLE_RATE = 16000
WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
TOKENS = ["<blk>"] + [str(d) for d in range(10)]

# espeak-ng: base voices and variants; each utterance draws one of each plus a rate and a pitch.
ESPEAK_VOICES = ["en", "en-us", "en-gb-scotland", "en-gb-x-rp", "en-gb-x-gbclan",
                 "en-gb-x-gbcwmd", "en-029", "en-us-nyc"]
ESPEAK_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4", "f5",
                   "klatt", "klatt2", "klatt3", "klatt4", "croak", "whisper", "Alex", "Annie",
                   "belinda", "benjamin", "david", "linda", "max", "paul", "robert", "steph"]
# awb is the training voice closest to the held-out ones (the same kind of synthesis), so it
# speaks most of the flite share.
TRAIN_FLITE_VOICES = {"awb": 0.6, "kal16": 0.25, "kal": 0.15}
HELDOUT_FLITE_VOICES = ["rms", "slt"]

TRAIN_UTTERANCES = 4000
FLITE_SHARE = 0.67
HELDOUT_PER_VOICE = 100
SPEED_PERTURBED_SHARE = 0.7
EPOCHS = 15
PLANES = 32
BATCH = 32


def say(message):
    print(f"speech-model: {message}", file=sys.stderr, flush=True)


def digit_text(rng, digits):
    words = []
    for d in digits:
        words.append("oh" if d == 0 and rng.random() < 0.3 else WORDS[d])
    separator = ", " if rng.random() < 0.2 else " "
    return separator.join(words)


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)
        if w.getnchannels() > 1:
            data = data[:: w.getnchannels()]
    return data.astype(np.float32) / 32768.0, rate


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        w.writeframes(samples.astype("<i2").tobytes())


def synthesise(job):
    """job: (engine, voice, text, rate_or_stretch, pitch, path). Returns the path."""
    engine, voice, text, speed, pitch, path = job
    if engine == "espeak":
        cmd = ["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path, text]
    else:
        cmd = ["flite", "-voice", voice, "--setf", f"duration_stretch={speed:.3f}",
               "--setf", f"int_f0_target_mean={pitch}", "-t", text, "-o", path]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def flite_pitch(rng, voice, low, high):
    base = {"kal16": 105, "kal": 105, "awb": 110, "rms": 100, "slt": 170}[voice]
    return int(base * rng.uniform(low, high))


def make_jobs(rng, heldout_rng, folder):
    """The training and held-out synthesis jobs with their digit strings."""
    train, heldout = [], []
    for voice in HELDOUT_FLITE_VOICES:
        for i in range(HELDOUT_PER_VOICE):
            digits = [heldout_rng.randrange(10) for _ in range(heldout_rng.randint(1, 8))]
            text = digit_text(heldout_rng, digits)
            path = os.path.join(folder, f"{voice}-{i:03d}.wav")
            job = ("flite", voice, text, heldout_rng.uniform(0.9, 1.15),
                   flite_pitch(heldout_rng, voice, 0.85, 1.2), path)
            heldout.append((job, digits))
    for i in range(TRAIN_UTTERANCES):
        digits = [rng.randrange(10) for _ in range(rng.randint(1, 8))]
        text = digit_text(rng, digits)
        path = os.path.join(folder, f"train-{i:05d}.wav")
        if rng.random() < FLITE_SHARE:
            voice = rng.choices(list(TRAIN_FLITE_VOICES), list(TRAIN_FLITE_VOICES.values()))[0]
            # Pitch up to about a female voice's, from the male flite voices.
            job = ("flite", voice, text, rng.uniform(0.75, 1.35),
                   flite_pitch(rng, voice, 0.8, 1.9), path)
        else:
            variant = rng.choice(ESPEAK_VARIANTS)
            voice = rng.choice(ESPEAK_VOICES) + ("+" + variant if variant else "")
            job = ("espeak", voice, text, rng.randint(110, 240), rng.randint(10, 90), path)
        train.append((job, digits))
    return train, heldout


def resample(samples, rate, torchaudio_functional, torch):
    if rate == SAMPLE_RATE:
        return samples
    t = torch.from_numpy(samples).unsqueeze(0)
    return torchaudio_functional.resample(t, rate, SAMPLE_RATE).squeeze(0).numpy()


def vary(rng, samples, noise):
    """Level, lead and tail silence and background noise; returns 16-bit samples."""
    peak = float(np.max(np.abs(samples))) or 1.0
    level = 10 ** (rng.uniform(-22.0, -2.0) / 20.0)
    lead = np.zeros(int(SAMPLE_RATE * rng.uniform(0.05, 0.4)), dtype=np.float32)
    tail = np.zeros(int(SAMPLE_RATE * rng.uniform(0.1, 0.4)), dtype=np.float32)
    out = np.concatenate([lead, samples / peak * level, tail])
    if noise:
        snr_db = rng.uniform(15.0, 45.0)
        noise_rms = level * 0.3 * 10 ** (-snr_db / 20.0)
        out = out + np.random.default_rng(rng.randrange(1 << 30)).normal(
            0.0, noise_rms, out.shape).astype(np.float32)
    return np.clip(np.round(out * 32768.0), -32768, 32767).astype(np.int16)


def features(pcm16, torch, kaldi):
    """The filter banks sherpa-onnx computes for FireRedASR CTC (16-bit samples, unscaled)."""
    wave_t = torch.from_numpy(pcm16.astype(np.float32)).unsqueeze(0)
    return kaldi.fbank(wave_t, num_mel_bins=80, frame_length=25.0, frame_shift=10.0, dither=0.0,
                       window_type="povey", snip_edges=True, low_freq=20.0, high_freq=0.0,
                       sample_frequency=SAMPLE_RATE, energy_floor=0.0)


def build_model(torch):
    nn = torch.nn

    class Block(nn.Module):
        def __init__(self, width, dilation):
            super().__init__()
            self.depthwise = nn.Conv1d(width, width, 5, padding=2 * dilation, dilation=dilation,
                                       groups=width)
            self.norm = nn.BatchNorm1d(width)
            self.pointwise = nn.Conv1d(width, width, 1)

        def forward(self, x):
            return x + self.pointwise(torch.relu(self.norm(self.depthwise(x))))

    class DigitCtc(nn.Module):
        """(N, T, 80) normalised filter banks -> (N, ceil(T/4), 11) log-probabilities."""

        def __init__(self, width=128, planes=PLANES):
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
    """Stretches or squeezes the filter-bank axis by up to 15 %: speakers with other vocal tract
    lengths, whose formants sit higher or lower."""
    factor = rng.uniform(0.85, 1.15)
    source = torch.clamp(torch.arange(x.shape[2], dtype=torch.float32) / factor, 0, x.shape[2] - 1)
    low = source.floor().long()
    high = torch.clamp(low + 1, max=x.shape[2] - 1)
    weight = source - low
    return x[:, :, low] * (1 - weight) + x[:, :, high] * weight


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()

    import torch
    import torchaudio
    import torchaudio.compliance.kaldi as kaldi
    import torchaudio.functional as taf
    import onnx

    torch.set_num_threads(args.threads)
    torch.manual_seed(SEED)
    rng = random.Random(SEED)
    started = time.monotonic()
    os.makedirs(args.out, exist_ok=True)
    heldout_dir = os.path.join(args.out, "heldout")
    os.makedirs(heldout_dir, exist_ok=True)
    log = open(os.path.join(args.out, "train.log"), "w")

    def note(message):
        say(message)
        print(message, file=log, flush=True)

    with tempfile.TemporaryDirectory(prefix="speech-model-") as scratch:
        # The held-out set draws from its own generator, so that it stays the same utterances
        # when the training recipe changes.
        heldout_rng = random.Random(SEED + 1)
        train_jobs, heldout_jobs = make_jobs(rng, heldout_rng, scratch)
        all_jobs = [j for j, _ in train_jobs + heldout_jobs]
        note(f"synthesising {len(train_jobs)} training utterances (espeak-ng, flite "
             f"{','.join(TRAIN_FLITE_VOICES)}) and {len(heldout_jobs)} held-out ones "
             f"(flite {','.join(HELDOUT_FLITE_VOICES)})")
        done = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.threads) as pool:
            for _ in pool.map(synthesise, all_jobs):
                done += 1
                if done % 500 == 0:
                    note(f"  {done}/{len(all_jobs)} synthesised ({time.monotonic() - started:.0f} s)")

        note("resampling, varying and computing features")
        train_x, train_y = [], []
        for (job, digits) in train_jobs:
            samples, rate = read_wav(job[5])
            # Speed perturbation: changes tempo, pitch and apparent vocal tract length.
            factor = rng.uniform(0.88, 1.12) if rng.random() < SPEED_PERTURBED_SHARE else 1.0
            # Rates on a 100 Hz grid keep the resampling filter short.
            speeded = resample(samples, int(round(rate * factor / 100.0)) * 100, taf, torch)
            pcm = vary(rng, speeded, noise=rng.random() < 0.7)
            train_x.append(features(pcm, torch, kaldi))
            train_y.append([d + 1 for d in digits])
        with open(os.path.join(heldout_dir, "heldout.tsv"), "w") as listing:
            for (job, digits) in heldout_jobs:
                samples, rate = read_wav(job[5])
                pcm = vary(heldout_rng, resample(samples, rate, taf, torch),
                           noise=heldout_rng.random() < 0.5)
                name = os.path.basename(job[5])
                write_wav(os.path.join(heldout_dir, name), pcm)
                listing.write(f"{name}\t{job[1]}\t{''.join(str(d) for d in digits)}\n")

    stacked = torch.cat(train_x)
    mean = stacked.mean(dim=0)
    inv_std = 1.0 / stacked.std(dim=0).clamp(min=1e-3)
    train_x = [(x - mean) * inv_std for x in train_x]
    note(f"{len(train_x)} training examples, {stacked.shape[0] / 100 / 60:.1f} minutes of audio "
         f"({time.monotonic() - started:.0f} s so far)")

    model = build_model(torch)
    parameters = sum(p.numel() for p in model.parameters())
    note(f"training a convolutional CTC model of {parameters} parameters for {EPOCHS} epochs")
    optimizer = torch.optim.AdamW(model.parameters(), lr=3e-3, weight_decay=1e-2)
    steps_per_epoch = math.ceil(len(train_x) / BATCH)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimizer, max_lr=3e-3, epochs=EPOCHS,
                                                   steps_per_epoch=steps_per_epoch)
    ctc = torch.nn.CTCLoss(blank=0, zero_infinity=True)
    # Batches of similar length waste little padding.
    order = sorted(range(len(train_x)), key=lambda i: train_x[i].shape[0])
    batches = [order[i:i + BATCH] for i in range(0, len(order), BATCH)]
    for epoch in range(EPOCHS):
        model.train()
        rng.shuffle(batches)
        total = 0.0
        for batch in batches:
            xs = [train_x[i] for i in batch]
            lens = torch.tensor([x.shape[0] for x in xs])
            x = warp_bins(rng, torch.nn.utils.rnn.pad_sequence(xs, batch_first=True), torch)
            # SpecAugment-style masks: a band of bins and a stretch of frames.
            if rng.random() < 0.8:
                f0 = rng.randrange(70)
                x[:, :, f0:f0 + rng.randrange(10)] = 0.0
                t0 = rng.randrange(max(1, int(lens.min()) - 10))
                x[:, t0:t0 + rng.randrange(8), :] = 0.0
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
        note(f"  epoch {epoch + 1}/{EPOCHS}: loss {total / len(batches):.3f} "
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
    note(f"exported model.onnx (IR {proto.ir_version}, opset {proto.opset_import[0].version}) "
         f"and tokens.txt in {time.monotonic() - started:.0f} s")
    log.close()


if __name__ == "__main__":
    main()
