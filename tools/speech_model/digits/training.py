"""What both recipes do the same way: progress, the training data as features, batches, the
optimiser and its steps, the bin warp, the held-out figures and the ONNX files' metadata. Needs
PyTorch."""

import argparse
import dataclasses
import math
import os
import sys
import time

import torch

from . import features, fingerprint, heldout, human, plan, render, scoring
from .audio import read_wav
from .families import through_families
from .recipes import TOKENS, with_overrides


class Progress:
    """Progress lines to standard error and to DIR/train.log, with the seconds since the start."""

    def __init__(self, prefix, out_dir):
        self.prefix = prefix
        self.started = time.monotonic()
        os.makedirs(out_dir, exist_ok=True)
        self.log = open(os.path.join(out_dir, "train.log"), "w")

    def seconds(self):
        return time.monotonic() - self.started

    def note(self, message):
        print(f"{self.prefix}: {message}", file=sys.stderr, flush=True)
        print(message, file=self.log, flush=True)

    def close(self):
        self.log.close()


def start(seed):
    """PyTorch on one thread (on a busy machine a second one waits far more than it works: filter
    banks ran 14 times slower on two; the other threads render utterances), seeded."""
    torch.set_num_threads(1)
    torch.manual_seed(seed)


def run_fingerprint(jobs, settings, remote_pass):
    """The fingerprint of this run: the plan it renders, its settings, the coded audio."""
    return fingerprint.fingerprint(jobs, settings, fingerprint.audio_record(remote_pass))


def render_features(jobs, feature_settings, remote_pass, threads, progress):
    """The jobs rendered, a share passed through the remote families, as filter banks."""
    samples = render.render_all(jobs, threads, lambda done, total: progress.note(
        f"  {done}/{total} rendered ({progress.seconds():.0f} s)"))
    through_families(jobs, samples, remote_pass, threads)
    progress.note(f"computing features ({progress.seconds():.0f} s so far)")
    return [features.fbank(pcm, feature_settings) for pcm in samples]


def plan_features(jobs, feature_settings, run_fingerprint, args, progress):
    """The filter banks of the plan's utterances: from args.data_cache when a run of the same plan,
    coded audio and features kept them there, else rendered (and kept there)."""
    cached = features.cache_path(args.data_cache, run_fingerprint, feature_settings)
    train_x = features.load_cached(cached)
    if train_x is not None:
        progress.note("their features from the data cache")
        return train_x
    train_x = render_features(jobs, feature_settings, args.remote_pass, args.threads, progress)
    if cached:
        features.keep_cached(cached, train_x)
    return train_x


def targets(jobs):
    """Each job's digits as token numbers (0 is the blank)."""
    return [[d + 1 for d in job.digits] for job in jobs]


def normalisation(train_x):
    """The mean and inverse standard deviation per bin over the training set."""
    stacked = torch.cat(train_x)
    return stacked.mean(dim=0), 1.0 / stacked.std(dim=0).clamp(min=1e-3)


def length_batches(train_x, size):
    """Batches of similar length, which waste little padding."""
    order = sorted(range(len(train_x)), key=lambda i: train_x[i].shape[0])
    return [order[i:i + size] for i in range(0, len(order), size)]


def optimiser(parameters, settings, steps_per_epoch):
    """AdamW with a one-cycle schedule over the recipe's epochs."""
    optimizer = torch.optim.AdamW(parameters, lr=settings.learning_rate,
                                  weight_decay=settings.weight_decay)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimizer, max_lr=settings.learning_rate,
                                                   epochs=settings.epochs,
                                                   steps_per_epoch=steps_per_epoch)
    return optimizer, schedule


def learn(loss, parameters, optimizer, schedule, clip_norm):
    optimizer.zero_grad()
    loss.backward()
    torch.nn.utils.clip_grad_norm_(parameters, clip_norm)
    optimizer.step()
    schedule.step()
    return float(loss)


def warp_bins(rng, x, warp):
    """Stretches or squeezes the filter-bank axis of (N, T, bins) by up to the fraction warp:
    speakers with other vocal tract lengths, whose formants sit higher or lower."""
    factor = rng.uniform(1.0 - warp, 1.0 + warp)
    source = torch.clamp(torch.arange(x.shape[2], dtype=torch.float32) / factor, 0, x.shape[2] - 1)
    low = source.floor().long()
    high = torch.clamp(low + 1, max=x.shape[2] - 1)
    weight = source - low
    return x[:, :, low] * (1 - weight) + x[:, :, high] * weight


def heldout_figures(folder, hear):
    """Digit error rate and sequence accuracy per held-out voice and band, and over all voices;
    hear(samples) gives the digits a model hears."""
    totals = scoring.tallies()
    for utterance in heldout.read_heldout(folder):
        scoring.count(totals, (f"{utterance.voice} {utterance.band}", f"all {utterance.band}"),
                      utterance.digits, hear(read_wav(utterance.path)))
    return {key: tally.figures() for key, tally in sorted(totals.items())}


def report_heldout(figures, progress):
    for key, value in figures.items():
        progress.note(f"  held-out {key}: {value['digit_error_percent']:.2f} % digit error, "
                      f"{value['sequence_accuracy_percent']:.1f} % sequences")


def add_metadata(onnx, path, meta):
    proto = onnx.load(path)
    for key, value in meta.items():
        entry = proto.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.checker.check_model(proto)
    onnx.save(proto, path)
    return proto


def write_tokens(out_dir):
    with open(os.path.join(out_dir, "tokens.txt"), "w") as tokens:
        for i, symbol in enumerate(TOKENS):
            tokens.write(f"{symbol} {i}\n")


def recipe_data(parser, args, data, shares):
    """The recipe's data at the run's scale, with --set's shares."""
    try:
        data = with_overrides(dataclasses.replace(data, utterances=args.utterances), shares)
    except ValueError as unknown:
        parser.error(f"--set takes a share or a setting of the recipe, not {unknown}")
    return data


def leave_out(speaker, jobs, *lists):
    """jobs and each of lists (one item per job) without the utterances of speaker."""
    kept = plan.without_speaker(jobs, speaker)
    return tuple([items[i] for i in kept] for items in (jobs,) + lists)


def human_summary(data, jobs):
    """The recorded speakers a plan joins, with the data set's credit and licence."""
    if not plan.uses_recordings(jobs):
        return {}
    spoken = [plan.joined_speaker(job) for job in jobs if plan.joined_speaker(job)]
    return {"human_speakers": [s for s in data.human_speakers if s in spoken],
            "human_utterances": len(spoken),
            "human_takes": "0 to 44 of each digit", "human_recordings": human.CREDIT}


def data_credit(jobs):
    """What a model was trained from, for its files' metadata."""
    if not plan.uses_recordings(jobs):
        return "trained from espeak-ng and flite voices"
    return ("trained from espeak-ng and flite voices and from recordings of the Free Spoken "
            "Digit Dataset (CC BY-SA 4.0)")


def steps_per_epoch(count, batch):
    return math.ceil(count / batch)


def recipe_arguments(description, settings, data):
    """The options both recipes take; settings gives the default epoch count, data the default
    utterance count."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--out", required=True)
    parser.add_argument("--remote-pass", required=True)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--utterances", type=int, default=data.utterances)
    parser.add_argument("--epochs", type=int, default=settings.epochs)
    parser.add_argument("--heldout")
    # Measuring how the recipe hears a person it never heard: one recorded speaker left out.
    parser.add_argument("--leave-out", choices=human.SPEAKERS)
    return parser
