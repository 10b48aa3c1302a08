"""The CTC recipe: a small convolutional recognizer of spoken digits for asr_worker's fire_red_ctc
kind, trained on the seeded utterance plan.

The features are Kaldi filter banks in the configuration sherpa-onnx uses for FireRedASR CTC; the
model takes each utterance's own mean out, sees the filter-bank axis stretched at random (other
vocal tract lengths) and masked, and is exported in that kind's layout (model.onnx with its CMVN
in the metadata, tokens.txt). Needs PyTorch, torchaudio and onnx.
"""

import dataclasses
import json
import os
import random

import onnx
import torch
from torch import nn

from . import features, plan, training, voices
from .recipes import TOKENS, CtcSettings, with_overrides


class Block(nn.Module):
    """A residual depthwise-separable block."""

    def __init__(self, settings, dilation):
        super().__init__()
        width, kernel = settings.width, settings.kernel
        self.depthwise = nn.Conv1d(width, width, kernel, padding=kernel // 2 * dilation,
                                   dilation=dilation, groups=width)
        self.norm = nn.BatchNorm1d(width)
        self.dropout = nn.Dropout(settings.dropout)
        self.pointwise = nn.Conv1d(width, width, 1)

    def forward(self, x):
        return x + self.pointwise(self.dropout(torch.relu(self.norm(self.depthwise(x)))))


class DigitCtc(nn.Module):
    """(N, T, 80) normalised filter banks -> (N, ceil(T/4), 11) log-probabilities."""

    def __init__(self, settings):
        super().__init__()
        planes, bins = settings.planes, settings.features.num_mel_bins // settings.subsampling
        self.subsampling = settings.subsampling
        # Two-dimensional convolutions see a formant pattern the same wherever it sits on the
        # frequency axis, which carries over to voices with other formant positions far better
        # than one-dimensional ones over all bins; each halves time and frequency.
        self.subsample = nn.Sequential(
            nn.Conv2d(1, planes, 3, stride=2, padding=1), nn.ReLU(),
            nn.Conv2d(planes, planes, 3, stride=2, padding=1), nn.ReLU())
        self.project = nn.Sequential(nn.Conv1d(planes * bins, settings.width, 1), nn.ReLU())
        self.blocks = nn.Sequential(*[Block(settings, d) for d in settings.dilations])
        self.output = nn.Conv1d(settings.width, len(TOKENS), 1)

    def forward(self, x, x_lens):
        # Each utterance's own mean per bin is taken out (over its frames only, not the padding):
        # a voice's or channel's steady colouring then never reaches the layers.
        frames = torch.arange(x.shape[1]).unsqueeze(0) < x_lens.unsqueeze(1)
        mask = frames.unsqueeze(2).to(x.dtype)
        mean = (x * mask).sum(dim=1, keepdim=True) / x_lens.view(-1, 1, 1).to(x.dtype)
        x = (x - mean) * mask
        planes = self.subsample(x.unsqueeze(1))  # (N, planes, T / 4, 20)
        y = self.project(planes.transpose(2, 3).flatten(1, 2))
        y = self.output(self.blocks(y))
        # One addition of a constant, so that the exported graph has a single Add before the Div.
        return (torch.log_softmax(y.transpose(1, 2), dim=-1),
                (x_lens + (self.subsampling - 1)) // self.subsampling)


def greedy_digits(log_probs, length):
    """The digits of a greedy CTC decoding, as a string."""
    best = log_probs[:length].argmax(dim=-1).tolist()
    out, previous = [], 0
    for token in best:
        if token != previous and token != 0:
            out.append(TOKENS[token])
        previous = token
    return "".join(out)


def masked(rng, x, lens, settings):
    """SpecAugment-style masks, each utterance its own: bands of bins and stretches of frames."""
    bins = settings.features.num_mel_bins
    for n in range(x.shape[0]):
        for _ in range(settings.bin_masks):
            f0 = rng.randrange(bins - settings.bin_mask_widest)
            x[n, :, f0:f0 + rng.randrange(settings.bin_mask_widest)] = 0.0
        for _ in range(settings.frame_masks):
            t0 = rng.randrange(max(1, int(lens[n]) - settings.frame_mask_widest))
            x[n, t0:t0 + rng.randrange(settings.frame_mask_widest), :] = 0.0
    return x


def train(model, train_x, train_y, settings, rng, progress):
    """CTC loss over length-sorted batches in a shuffled order; rng goes on from the plan's."""
    optimizer, schedule = training.optimiser(
        model.parameters(), settings, training.steps_per_epoch(len(train_x), settings.batch))
    ctc = nn.CTCLoss(blank=0, zero_infinity=True)
    batches = training.length_batches(train_x, settings.batch)
    for epoch in range(settings.epochs):
        model.train()
        rng.shuffle(batches)
        total = 0.0
        for batch in batches:
            xs = [train_x[i] for i in batch]
            lens = torch.tensor([x.shape[0] for x in xs])
            x = training.warp_bins(rng, nn.utils.rnn.pad_sequence(xs, batch_first=True),
                                   settings.bin_warp)
            x = masked(rng, x, lens, settings)
            wanted = [torch.tensor(train_y[i]) for i in batch]
            log_probs, out_lens = model(x, lens)
            loss = ctc(log_probs.transpose(0, 1), torch.cat(wanted), out_lens,
                       torch.tensor([len(t) for t in wanted]))
            total += training.learn(loss, model.parameters(), optimizer, schedule,
                                    settings.clip_norm)
        progress.note(f"  epoch {epoch + 1}/{settings.epochs}: loss {total / len(batches):.3f} "
                      f"({progress.seconds():.0f} s)")
    model.eval()


def export(model, mean, inv_std, settings, out_dir, comment):
    """model.onnx in the FireRedASR CTC layout, with the CMVN in its metadata, and tokens.txt."""
    path = os.path.join(out_dir, "model.onnx")
    example = torch.zeros(1, 200, settings.features.num_mel_bins)
    torch.onnx.export(model, (example, torch.tensor([200])), path, opset_version=settings.opset,
                      input_names=["features", "feature_lens"],
                      output_names=["log_probs", "log_prob_lens"],
                      dynamic_axes={"features": {0: "N", 1: "T"}, "feature_lens": {0: "N"},
                                    "log_probs": {0: "N", 1: "T_out"},
                                    "log_prob_lens": {0: "N"}})
    proto = training.add_metadata(onnx, path, {
        "model_type": "fire-red-asr-2-ctc", "subsampling_factor": str(settings.subsampling),
        "cmvn_mean": ",".join(f"{v:.6f}" for v in mean.tolist()),
        "cmvn_inv_stddev": ",".join(f"{v:.6f}" for v in inv_std.tolist()),
        "comment": comment})
    training.write_tokens(out_dir)
    return proto


def heldout_hearing(model, mean, inv_std, settings):
    """hear(samples): the digits the model hears in PyTorch with greedy decoding."""
    def hear(pcm):
        with torch.no_grad():
            x = (features.fbank(pcm, settings.features) - mean) * inv_std
            log_probs, lens = model(x.unsqueeze(0), torch.tensor([x.shape[0]]))
            return greedy_digits(log_probs[0], int(lens[0]))
    return hear


def data_summary(data, jobs, train_x):
    return {"utterances": len(jobs), "audio_minutes": features.audio_minutes(train_x),
            "shares": data.shares(), **training.human_summary(data, jobs),
            "flite_voices": voices.TRAIN_FLITE,
            "espeak_english_voices": voices.training_english(),
            "espeak_accent_voices": voices.ESPEAK_ACCENTS,
            "espeak_variants": len(voices.ESPEAK_VARIANTS),
            "heldout_voices": voices.HELDOUT_FLITE + [
                voices.HELDOUT_ESPEAK + " in every variant"]}


def parse_arguments(argv):
    parser = training.recipe_arguments("Trains the spoken-digit CTC recognizer.", CtcSettings,
                                       plan.CTC_DATA)
    # For comparing recipe changes: NAME=VALUE overrides one of the data's shares or one of the
    # recipe's settings (recipes.CtcSettings).
    parser.add_argument("--set", action="append", default=[])
    # A folder where the rendered utterances' features are kept, so that runs which differ only
    # in training compare on the same data without rendering it again.
    parser.add_argument("--data-cache")
    args = parser.parse_args(argv)
    shares = [s for s in args.set if s.partition("=")[0].lower().endswith("_share")]
    args.data = training.recipe_data(parser, args, plan.CTC_DATA, shares)
    try:
        args.settings = with_overrides(CtcSettings(epochs=args.epochs),
                                       [s for s in args.set if s not in shares])
    except ValueError as unknown:
        parser.error(f"--set takes a share or a setting of the recipe, not {unknown}")
    return args


def main(argv=None):
    args = parse_arguments(argv)
    settings = args.settings
    training.start(settings.seed)
    progress = training.Progress("speech-model", args.out)
    if args.set or args.leave_out:
        print(f"settings: {' '.join(args.set)} leave out {args.leave_out}", file=progress.log,
              flush=True)
    # The plan's generator goes on to shuffle and augment the training.
    rng = random.Random(args.data.seed)
    jobs = plan.training_jobs(rng, args.data)
    run_fingerprint = training.run_fingerprint(jobs, settings, args.remote_pass)
    progress.note(f"{len(jobs)} training utterances (espeak-ng, flite "
                  f"{','.join(voices.TRAIN_FLITE)}; {args.data.codec_share:.0%} through a remote "
                  "family)")
    train_x = training.plan_features(jobs, settings.features, run_fingerprint, args, progress)
    if args.leave_out:
        jobs, train_x = training.leave_out(args.leave_out, jobs, train_x)
        run_fingerprint = training.run_fingerprint(jobs, settings, args.remote_pass)
    mean, inv_std = training.normalisation(train_x)
    train_x = [(x - mean) * inv_std for x in train_x]
    progress.note(f"{len(train_x)} training examples, "
                  f"{sum(x.shape[0] for x in train_x) / 100 / 60:.1f} minutes of audio "
                  f"({progress.seconds():.0f} s so far)")
    model = DigitCtc(settings)
    parameters = sum(p.numel() for p in model.parameters())
    progress.note(f"training a convolutional CTC model of {parameters} parameters for "
                  f"{settings.epochs} epochs")
    train(model, train_x, training.targets(jobs), settings, rng, progress)
    proto = export(model, mean, inv_std, settings, args.out,
                   "spoken English digits, " + training.data_credit(jobs))
    progress.note(f"exported model.onnx (IR {proto.ir_version}, opset "
                  f"{proto.opset_import[0].version}) and tokens.txt in {progress.seconds():.0f} s")
    summary = {"data": data_summary(args.data, jobs, train_x), "training": {
        "epochs": settings.epochs, "parameters": parameters, "seconds": round(progress.seconds()),
        "settings": {k: v for k, v in dataclasses.asdict(settings).items() if k != "features"}},
        "fingerprint": run_fingerprint}
    if args.heldout:
        summary["heldout_pytorch_greedy"] = training.heldout_figures(
            args.heldout, heldout_hearing(model, mean, inv_std, settings))
        training.report_heldout(summary["heldout_pytorch_greedy"], progress)
    with open(os.path.join(args.out, "training.json"), "w") as out:
        json.dump(summary, out, indent=1)
    progress.close()
