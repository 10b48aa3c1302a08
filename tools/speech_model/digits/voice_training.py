"""The voice's recipe: the teacher's utterances (voice_data) as log-mel frames, the acoustic model
(voice_model) trained on them with the teacher's durations, the export with the front end, and
what the run reports (training.json). Needs PyTorch."""

import argparse
import json
import os
import random

import torch

from . import fingerprint, voice_data, voice_fst, voice_model, voice_text
from . import voice_lexicon as lex
from . import recipes
from .recipes import as_record
from .training import Progress


def batches(lengths, frames_per_batch, rng):
    """Indices grouped by length into batches of at most frames_per_batch padded frames, in a
    seeded random order."""
    order = sorted(range(len(lengths)), key=lambda i: lengths[i])
    out, current = [], []
    for i in order:
        if current and (len(current) + 1) * lengths[i] > frames_per_batch:
            out.append(current)
            current = []
        current.append(i)
    if current:
        out.append(current)
    rng.shuffle(out)
    return out


def pad(tensors, value=0):
    longest = max(t.shape[-1] for t in tensors)
    return torch.stack([torch.nn.functional.pad(t, (0, longest - t.shape[-1]), value=value)
                        for t in tensors])


def losses(model, items, settings):
    """(mel L1, log-duration MSE) of a batch of utterances, teacher's durations."""
    ids = pad([it["ids"] for it in items])
    token_mask = pad([torch.ones(len(it["ids"])) for it in items]).unsqueeze(1)
    _, log_d, keys = model.encode(ids, token_mask)
    # Every frame's two keyframes, found once per utterance (prepare), gathered for the batch.
    per_row = keys.shape[1] * keys.shape[2]
    low = pad([it["low"] + b * per_row for b, it in enumerate(items)])
    high = pad([it["high"] + b * per_row for b, it in enumerate(items)])
    weight = pad([it["weight"] for it in items]).unsqueeze(2)
    flat = keys.reshape(-1, keys.shape[3])
    frames = (flat[low] * (1.0 - weight) + flat[high] * weight).transpose(1, 2)
    mels = pad([it["mel"] for it in items], value=0.0)
    frame_mask = pad([torch.ones(it["mel"].shape[1]) for it in items]).unsqueeze(1)
    predicted = model.decode(frames, frame_mask)
    mel_loss = ((predicted - mels).abs() * frame_mask).sum() / (frame_mask.sum() * mels.shape[1])
    target = pad([torch.log1p(it["durations"].float()) for it in items])
    dur_loss = (((log_d - target) ** 2) * token_mask.squeeze(1)).sum() / token_mask.sum()
    return mel_loss, dur_loss


def prepare(utterances, settings):
    items = []
    for name in sorted(utterances):
        u = utterances[name]
        mel = voice_model.log_mel(u["samples"], settings.mel)
        durations = torch.as_tensor(u["durations"])
        if int(durations.sum()) != mel.shape[1]:
            continue
        token, place = voice_model.frame_places(durations)
        count = settings.keyframes
        at = torch.clamp(place * count - 0.5, min=0.0, max=count - 1.0)
        low = torch.floor(at)
        items.append({"name": name, "ids": torch.as_tensor(u["ids"]), "durations": durations,
                      "mel": mel, "low": token * count + low.long(),
                      "high": token * count + torch.clamp(low.long() + 1, max=count - 1),
                      "weight": at - low})
    return items


def evaluate(model, items, settings):
    model.eval()
    with torch.no_grad():
        total = [0.0, 0.0]
        for start in range(0, len(items), 16):
            mel_loss, dur_loss = losses(model, items[start:start + 16], settings)
            total[0] += float(mel_loss) * len(items[start:start + 16])
            total[1] += float(dur_loss) * len(items[start:start + 16])
    model.train()
    return total[0] / len(items), total[1] / len(items)


def train(args, settings, text_settings):
    progress = Progress("train_voice", args.out)
    torch.set_num_threads(args.threads)
    torch.manual_seed(settings.seed)
    jobs = voice_text.training_texts(text_settings, args.utterances)
    # The held-out texts' loss only at full scale (a smaller scale is a smoke run).
    held = [] if args.utterances else voice_text.heldout_texts(text_settings)
    progress.note(f"the teacher says {len(jobs)} training and {len(held)} held-out texts")
    said = voice_data.utterances(jobs, settings.mel.hop, args.threads, args.data_cache,
                                 lambda d, n: progress.note(f"  {d}/{n} said "
                                                            f"({progress.seconds():.0f} s)"))
    said_held = voice_data.utterances(held, settings.mel.hop, args.threads, args.data_cache) \
        if held else {}
    items = prepare(said, settings)
    held_items = prepare(said_held, settings)
    frames = sum(it["mel"].shape[1] for it in items)
    rendered = progress.seconds()
    progress.note(f"{len(items)} utterances, {frames} frames "
                  f"({frames * settings.mel.hop / 16000 / 3600:.2f} h) in {rendered:.0f} s")
    model = voice_model.Acoustic(settings)
    parameters = sum(p.numel() for p in model.parameters())
    optimiser = torch.optim.AdamW(model.parameters(), lr=settings.learning_rate,
                                  weight_decay=settings.weight_decay)
    rng = random.Random(settings.seed)
    lengths = [it["mel"].shape[1] for it in items]
    plan = [batches(lengths, settings.batch_frames, rng) for _ in range(settings.epochs)]
    steps = sum(len(p) for p in plan)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, settings.learning_rate,
                                                   total_steps=steps, pct_start=0.1)
    history = []
    for epoch, order in enumerate(plan):
        began = progress.seconds()
        sums = [0.0, 0.0]
        for group in order:
            mel_loss, dur_loss = losses(model, [items[i] for i in group], settings)
            loss = mel_loss + settings.duration_weight * dur_loss
            optimiser.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), settings.clip_norm)
            optimiser.step()
            schedule.step()
            sums[0] += float(mel_loss)
            sums[1] += float(dur_loss)
        # The held-out loss (teacher's durations) now and then: it costs as much as training.
        last = epoch + 1 == len(plan)
        held_mel, held_dur = evaluate(model, held_items[:60], settings) \
            if held_items and ((epoch + 1) % 10 == 0 or last) else (0.0, 0.0)
        history.append({"epoch": epoch + 1, "mel_l1": round(sums[0] / len(order), 4),
                        "duration_mse": round(sums[1] / len(order), 4),
                        "heldout_mel_l1": round(held_mel, 4),
                        "heldout_duration_mse": round(held_dur, 4),
                        "seconds": round(progress.seconds() - began, 1)})
        progress.note(json.dumps(history[-1]))
    trained = progress.seconds() - rendered
    write_voice(model, settings, args.out)
    report = {
        "teacher": "festival us-slt-hts (Debian festvox-us-slt-hts), durations from festival's "
                   "segment end times",
        "data": {"training_utterances": len(items), "training_hours":
                 round(frames * settings.mel.hop / 16000 / 3600, 3),
                 "heldout_utterances": len(held_items), "texts": as_record(text_settings)},
        "settings": as_record(settings),
        "parameters": parameters,
        "seconds": {"teacher": round(rendered), "training": round(trained)},
        "history": history,
        "fingerprint": fingerprint.voice_fingerprint(settings, text_settings, args.utterances),
    }
    with open(os.path.join(args.out, "training.json"), "w") as out:
        json.dump(report, out, indent=1)
    progress.note(f"done in {progress.seconds():.0f} s")
    progress.close()


def write_voice(model, settings, out):
    torch.save(model.state_dict(), os.path.join(out, "weights.pt"))
    voice_model.export(model, settings, os.path.join(out, "acoustic.onnx"),
                       os.path.join(out, "vocoder.onnx"))
    lex.write_tokens(os.path.join(out, "tokens.txt"))
    lex.write_lexicon(os.path.join(out, "lexicon.txt"), lex.read_cmudict())
    voice_fst.write(os.path.join(out, "rules.fst"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--utterances", type=int)
    parser.add_argument("--epochs", type=int)
    parser.add_argument("--data-cache")
    args = parser.parse_args()
    settings = recipes.VoiceSettings()
    if args.epochs:
        import dataclasses
        settings = dataclasses.replace(settings, epochs=args.epochs)
    train(args, settings, voice_text.TextSettings())
