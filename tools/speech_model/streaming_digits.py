#!/usr/bin/python3
"""A small streaming transducer for spoken English digits, for asr_worker's zipformer kind.

The utterances are those of the CTC recognizer's data recipe (train_digits.py): the same
synthesised voices, the same variations and the same held-out voices. The features are the
filter banks sherpa-onnx computes for a streaming transducer (samples in [-1, 1], 20 to 7600 Hz,
frames centred on multiples of 10 ms, no CMVN from the model). The model:

- encoder, strictly causal apart from a lookahead of LOOKAHEAD feature frames inside one call:
  per-bin running-mean removal, two 3x3 convolutions of stride 2 (one encoder frame per four
  feature frames), a projection, residual depthwise-separable blocks whose left context is carried
  from call to call in the state tensors;
- a stateless decoder over the last CONTEXT tokens, a joiner, blank = 0;
- trained with the RNN-T loss on exactly the frames the library decodes.

It is exported as sherpa-onnx 1.13.4 drives a streaming Zipformer transducer: encoder metadata
model_type=zipformer2 with per-stack lists, inputs features (N, T, 80), six state tensors per
layer, embed_states and processed_lens, outputs encoder_out and the next states in the same order
and shapes. The encoder's own context lives in those states: each block's left context in its
layer's cached_conv1, the front end's carried frames and the running sum in embed_states; the
other state tensors are passed through unchanged.

  streaming_digits.py --out DIR [--threads N] [--smoke] [--epochs E] [--train-utterances U]

DIR receives encoder.onnx, decoder.onnx, joiner.onnx, tokens.txt, heldout/ (the held-out
utterances as WAV files with heldout.tsv) and train.log. --smoke trains on a few hundred
utterances for one short epoch, to show the recipe runs end to end. The run is seeded.
"""

import argparse
import concurrent.futures
import math
import os
import random
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train_digits as data_recipe  # noqa: E402  the utterances, voices and variations

SEED = 20261216
SAMPLE_RATE = 16000
MEL_BINS = 80
TOKENS = ["<blk>"] + [str(d) for d in range(10)]
VOCAB = len(TOKENS)

# One call of the encoder: CHUNK feature frames are consumed, LOOKAHEAD more are seen. T stays
# well under the 50 frames of silence the worker appends, so the last digits are always decoded.
CHUNK = 16
LOOKAHEAD = 8
T = CHUNK + LOOKAHEAD
SUBSAMPLING = 4
CHUNK_OUT = CHUNK // SUBSAMPLING
# The worker appends half a second of silence before it finishes the input.
TAIL_SAMPLES = 8000

PLANES = 32
WIDTH = 128
# Residual blocks: (kernel, dilation, frames of right context). The right contexts add up to
# LOOKAHEAD / SUBSAMPLING encoder frames.
BLOCKS = [(5, 1, 1), (5, 2, 0), (5, 4, 0), (5, 1, 1), (5, 2, 0), (5, 4, 0)]
CONTEXT = 2
EMBED = 64
DECODER_DIM = 128
JOINER_DIM = 128
# Weight, in frames, of the global mean that the running mean starts from.
PRIOR_FRAMES = 50

# embed_states (N, 128, 3, 19) as a flat row: the front end's carried frames and the running sum.
EMBED_STATE_SHAPE = (128, 3, 19)
EMBED_STATE_SIZE = 128 * 3 * 19

BATCH = 32


def say(message):
    print(f"streaming-model: {message}", file=sys.stderr, flush=True)


def block_left(block):
    kernel, dilation, right = block
    return (kernel - 1) * dilation - right


assert sum(b[2] for b in BLOCKS) * SUBSAMPLING == LOOKAHEAD
assert all(block_left(b) >= 1 for b in BLOCKS)


def decoded_frames(feature_frames):
    """Encoder frames the library decodes for an utterance of this many feature frames: a call
    runs while processed + T < frames ready, and each call consumes CHUNK frames."""
    calls = max(0, math.ceil((feature_frames - T) / CHUNK))
    return calls * CHUNK_OUT


def features(pcm16, torch, kaldi):
    """The filter banks sherpa-onnx computes for a streaming transducer, for 16-bit samples as
    the worker sends them, with its half second of silence appended."""
    samples = np.concatenate([pcm16.astype(np.float32) / 32768.0,
                              np.zeros(TAIL_SAMPLES, np.float32)])
    wave_t = torch.from_numpy(samples).unsqueeze(0)
    return kaldi.fbank(wave_t, num_mel_bins=MEL_BINS, frame_length=25.0, frame_shift=10.0,
                       dither=0.0, window_type="povey", snip_edges=False, low_freq=20.0,
                       high_freq=-400.0, sample_frequency=SAMPLE_RATE, energy_floor=0.0)


def build_models(torch, global_mean, global_inv_std):
    nn = torch.nn
    functional = torch.nn.functional

    class Block(nn.Module):
        def __init__(self, kernel, dilation, right):
            super().__init__()
            self.left = (kernel - 1) * dilation - right
            self.right = right
            self.depthwise = nn.Conv1d(WIDTH, WIDTH, kernel, dilation=dilation, groups=WIDTH)
            self.norm = nn.BatchNorm1d(WIDTH)
            self.pointwise = nn.Conv1d(WIDTH, WIDTH, 1)

        def branch(self, x):
            return self.pointwise(torch.relu(self.norm(self.depthwise(x))))

        def forward(self, x):
            """Whole sequences (N, WIDTH, frames): zeros before the start and after the end."""
            return x + self.branch(functional.pad(x, (self.left, self.right)))

        def step(self, x, state):
            """One call: x holds the frames available to this block (the chunk and what is left
            of the lookahead), state the `left` frames before them. Returns the frames it can
            compute (the lookahead shrinks by `right`) and the state for the next call."""
            joined = torch.cat([state, x], dim=2)
            frames = x.shape[2] - self.right
            out = x[:, :, :frames] + self.branch(joined)
            return out, joined[:, :, CHUNK_OUT:CHUNK_OUT + self.left]

    class Encoder(nn.Module):
        def __init__(self):
            super().__init__()
            self.register_buffer("global_mean", torch.as_tensor(global_mean, dtype=torch.float32))
            self.register_buffer("inv_std", torch.as_tensor(global_inv_std, dtype=torch.float32))
            # A 3x3 kernel over time t-1, t, t+1 of stride 2 sees a pair of frames and the one
            # before it, so an encoder frame sees its own four feature frames and three earlier.
            self.conv1 = nn.Conv2d(1, PLANES, 3, stride=2, padding=(0, 1))
            self.conv2 = nn.Conv2d(PLANES, PLANES, 3, stride=2, padding=(0, 1))
            self.project = nn.Linear(PLANES * MEL_BINS // 4, WIDTH)
            self.blocks = nn.ModuleList([Block(*b) for b in BLOCKS])

        def normalise(self, x, sum_before, frames_before):
            """Each bin less its running mean (the mean of the frames so far, starting from the
            global mean weighted as PRIOR_FRAMES frames), times the global inverse deviation."""
            running = sum_before.unsqueeze(1) + torch.cumsum(x, dim=1)
            count = frames_before.unsqueeze(1) + torch.arange(
                1, x.shape[1] + 1, dtype=torch.float32).unsqueeze(0)
            mean = (running + PRIOR_FRAMES * self.global_mean) / (count + PRIOR_FRAMES).unsqueeze(2)
            return (x - mean) * self.inv_std

        def front(self, planes):
            """(N, PLANES, frames, 20) -> (N, WIDTH, frames)."""
            n, _, frames, _ = planes.shape
            flat = planes.permute(0, 2, 1, 3).reshape(n, frames, PLANES * MEL_BINS // 4)
            return torch.relu(self.project(flat)).transpose(1, 2)

        def forward(self, x):
            """Whole utterances (N, frames, 80), frames a multiple of 4 -> (N, frames / 4,
            WIDTH)."""
            n = x.shape[0]
            x = self.normalise(x, torch.zeros(n, MEL_BINS), torch.zeros(n))
            h = torch.relu(self.conv1(functional.pad(x.unsqueeze(1), (0, 0, 1, 0))))
            h = torch.relu(self.conv2(functional.pad(h, (0, 0, 1, 0))))
            y = self.front(h)
            for block in self.blocks:
                y = block(y)
            return y.transpose(1, 2)

        def step(self, x, block_states, embed_states, processed_lens):
            """One call of the library: x (N, T, 80) -> (N, CHUNK_OUT, WIDTH) and the next
            states."""
            n = x.shape[0]
            flat = embed_states.reshape(n, EMBED_STATE_SIZE)
            a = MEL_BINS
            b = a + PLANES * MEL_BINS // 2
            c = b + MEL_BINS
            frame_before = flat[:, :a].reshape(n, 1, 1, MEL_BINS)
            plane_before = flat[:, a:b].reshape(n, PLANES, 1, MEL_BINS // 2)
            sum_before = flat[:, b:c]
            frames_before = (processed_lens * SUBSAMPLING).to(torch.float32)
            normalised = self.normalise(x, sum_before, frames_before)
            h1 = torch.relu(self.conv1(torch.cat([frame_before, normalised.unsqueeze(1)], dim=2)))
            h2 = torch.relu(self.conv2(torch.cat([plane_before, h1], dim=2)))
            y = self.front(h2)
            next_block_states = []
            for block, state in zip(self.blocks, block_states):
                y, state = block.step(y, state)
                next_block_states.append(state)
            next_flat = torch.cat([
                normalised[:, CHUNK - 1, :],
                h1[:, :, CHUNK // 2 - 1, :].reshape(n, PLANES * MEL_BINS // 2),
                sum_before + x[:, :CHUNK, :].sum(dim=1),
                flat[:, c:]], dim=1)
            return (y.transpose(1, 2), next_block_states,
                    next_flat.reshape(n, *EMBED_STATE_SHAPE), processed_lens + CHUNK_OUT)

    class Decoder(nn.Module):
        """The last CONTEXT tokens (-1 before the start) -> (N, DECODER_DIM)."""

        def __init__(self):
            super().__init__()
            self.embedding = nn.Embedding(VOCAB, EMBED)
            self.mix = nn.Linear(CONTEXT * EMBED, DECODER_DIM)

        def forward(self, y):
            known = (y >= 0).to(torch.float32).unsqueeze(-1)
            e = self.embedding(torch.clamp(y, min=0)) * known
            return torch.relu(self.mix(e.flatten(-2)))

    class Joiner(nn.Module):
        def __init__(self):
            super().__init__()
            self.encoder_proj = nn.Linear(WIDTH, JOINER_DIM)
            self.decoder_proj = nn.Linear(DECODER_DIM, JOINER_DIM)
            self.output = nn.Linear(JOINER_DIM, VOCAB)

        def forward(self, encoder_out, decoder_out):
            return self.output(torch.tanh(self.encoder_proj(encoder_out)
                                          + self.decoder_proj(decoder_out)))

    return Encoder(), Decoder(), Joiner()


def initial_block_states(torch, n):
    return [torch.zeros(n, WIDTH, block_left(b)) for b in BLOCKS]


def stream_encoder(torch, encoder, x):
    """The encoder run call by call as the library runs it, on one utterance's features (frames,
    80): the encoder frames it decodes, (decoded_frames, WIDTH)."""
    states = initial_block_states(torch, 1)
    embed = torch.zeros(1, *EMBED_STATE_SHAPE)
    processed = torch.zeros(1, dtype=torch.int64)
    outs = []
    p = 0
    while p + T < x.shape[0]:
        out, states, embed, processed = encoder.step(x[p:p + T].unsqueeze(0), states, embed,
                                                     processed)
        outs.append(out[0])
        p += CHUNK
    return torch.cat(outs) if outs else torch.zeros(0, WIDTH)


def greedy_decode(torch, decoder, joiner, encoder_frames):
    """Greedy search as the library does it: at most one token per encoder frame. Returns the
    tokens and the encoder frame of each."""
    context = [-1] * (CONTEXT - 1) + [0]
    dec = decoder(torch.tensor([context]))
    tokens, frames = [], []
    for t in range(encoder_frames.shape[0]):
        token = int(joiner(encoder_frames[t:t + 1], dec).argmax(dim=-1))
        if token != 0:
            tokens.append(token)
            frames.append(t)
            context = context[1:] + [token]
            dec = decoder(torch.tensor([context]))
    return tokens, frames


def decoder_contexts(torch, targets):
    """(N, U) targets -> (N, U + 1, CONTEXT): the decoder's input before each output position."""
    n = targets.shape[0]
    start = torch.tensor([-1] * (CONTEXT - 1) + [0]).expand(n, CONTEXT)
    history = torch.cat([start, targets], dim=1)
    return history.unfold(1, CONTEXT, 1)


def make_dataset(args, torch, kaldi, taf, note, heldout_dir):
    """Synthesises the recipe's utterances; returns training features and targets, and writes the
    held-out utterances with their listing."""
    rng = random.Random(SEED)
    data_recipe.TRAIN_UTTERANCES = args.train_utterances
    data_recipe.HELDOUT_PER_VOICE = args.heldout_per_voice
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="streaming-model-") as scratch:
        heldout_rng = random.Random(SEED + 1)
        train_jobs, heldout_jobs = data_recipe.make_jobs(rng, heldout_rng, scratch)
        all_jobs = [j for j, _ in train_jobs + heldout_jobs]
        note(f"synthesising {len(train_jobs)} training and {len(heldout_jobs)} held-out "
             f"utterances")
        done = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.synth_jobs) as pool:
            for _ in pool.map(data_recipe.synthesise, all_jobs):
                done += 1
                if done % 500 == 0:
                    note(f"  {done}/{len(all_jobs)} synthesised "
                         f"({time.monotonic() - started:.0f} s)")
        train_x, train_y = [], []
        for (job, digits) in train_jobs:
            samples, rate = data_recipe.read_wav(job[5])
            factor = (rng.uniform(0.88, 1.12) if rng.random() < data_recipe.SPEED_PERTURBED_SHARE
                      else 1.0)
            speeded = data_recipe.resample(samples, int(round(rate * factor / 100.0)) * 100,
                                           taf, torch)
            pcm = data_recipe.vary(rng, speeded, noise=rng.random() < 0.7)
            train_x.append(features(pcm, torch, kaldi))
            train_y.append([d + 1 for d in digits])
        with open(os.path.join(heldout_dir, "heldout.tsv"), "w") as listing:
            for (job, digits) in heldout_jobs:
                samples, rate = data_recipe.read_wav(job[5])
                pcm = data_recipe.vary(heldout_rng, data_recipe.resample(samples, rate, taf, torch),
                                       noise=heldout_rng.random() < 0.5)
                name = os.path.basename(job[5])
                data_recipe.write_wav(os.path.join(heldout_dir, name), pcm)
                listing.write(f"{name}\t{job[1]}\t{''.join(str(d) for d in digits)}\n")
    return train_x, train_y


def decode_heldout(torch, kaldi, encoder, decoder, joiner, heldout_dir, note):
    """Greedy search over the held-out utterances as the library runs the model, on torchaudio's
    features: the digit error rate per voice, and heldout-python.tsv (file, heard, the encoder
    frame of each digit) to compare with what the real engine hears."""
    totals = {}
    lines = []
    with torch.no_grad():
        for line in open(os.path.join(heldout_dir, "heldout.tsv")):
            name, voice, digits = line.rstrip("\n").split("\t")[:3]
            pcm = (data_recipe.read_wav(os.path.join(heldout_dir, name))[0] * 32768.0).astype(
                np.int16)
            tokens, frames = greedy_decode(torch, decoder, joiner,
                                           stream_encoder(torch, encoder, features(pcm, torch,
                                                                                   kaldi)))
            heard = "".join(TOKENS[t] for t in tokens)
            for key in (voice, "all"):
                edits, count = totals.get(key, (0, 0))
                totals[key] = (edits + edit_distance(digits, heard), count + len(digits))
            lines.append(f"{name}\t{heard}\t{','.join(str(f) for f in frames)}\n")
    with open(os.path.join(heldout_dir, "heldout-python.tsv"), "w") as out:
        out.writelines(lines)
    note("held-out digit error rate, greedy search in Python: " + ", ".join(
        f"{k} {100.0 * e / max(1, c):.2f} %" for k, (e, c) in sorted(totals.items())))
    return totals


def edit_distance(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i in range(1, len(ref) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(hyp) + 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1,
                                           diagonal + (ref[i - 1] != hyp[j - 1]))
    return row[len(hyp)]


def warp_bins(rng, x, torch):
    """Stretches or squeezes the filter-bank axis by up to 15 % (other vocal tract lengths)."""
    factor = rng.uniform(0.85, 1.15)
    source = torch.clamp(torch.arange(x.shape[2], dtype=torch.float32) / factor, 0,
                         x.shape[2] - 1)
    low = source.floor().long()
    high = torch.clamp(low + 1, max=x.shape[2] - 1)
    weight = source - low
    return x[:, :, low] * (1 - weight) + x[:, :, high] * weight


def train(args, torch, taf, train_x, train_y, note, started):
    stacked = torch.cat(train_x)
    mean = stacked.mean(dim=0)
    inv_std = 1.0 / stacked.std(dim=0).clamp(min=1e-3)
    encoder, decoder, joiner = build_models(torch, mean, inv_std)
    modules = torch.nn.ModuleList([encoder, decoder, joiner])
    parameters = sum(p.numel() for p in modules.parameters())
    note(f"{len(train_x)} training utterances, {stacked.shape[0] / 100 / 60:.1f} minutes of audio; "
         f"a transducer of {parameters} parameters for {args.epochs} epochs "
         f"({time.monotonic() - started:.0f} s so far)")
    rng = random.Random(SEED + 2)
    optimizer = torch.optim.AdamW(modules.parameters(), lr=args.lr, weight_decay=1e-2)
    order = sorted(range(len(train_x)), key=lambda i: train_x[i].shape[0])
    batches = [order[i:i + BATCH] for i in range(0, len(order), BATCH)]
    if args.max_batches:
        batches = batches[:args.max_batches]
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimizer, max_lr=args.lr, epochs=args.epochs,
                                                   steps_per_epoch=len(batches))
    for epoch in range(args.epochs):
        modules.train()
        rng.shuffle(batches)
        total = 0.0
        for batch in batches:
            xs = [train_x[i] for i in batch]
            frames = [x.shape[0] for x in xs]
            padded = max(frames) + (-max(frames)) % SUBSAMPLING
            x = torch.zeros(len(xs), padded, MEL_BINS)
            for k, f in enumerate(xs):
                x[k, :f.shape[0]] = f
            x = warp_bins(rng, x, torch)
            if rng.random() < 0.8:
                f0 = rng.randrange(70)
                x[:, :, f0:f0 + rng.randrange(10)] = x[:, :, f0:f0 + 1].mean()
            enc = encoder(x)
            enc_lens = torch.tensor([decoded_frames(f) for f in frames], dtype=torch.int32)
            enc = enc[:, :int(enc_lens.max())]
            targets = torch.nn.utils.rnn.pad_sequence(
                [torch.tensor(train_y[i]) for i in batch], batch_first=True)
            target_lens = torch.tensor([len(train_y[i]) for i in batch], dtype=torch.int32)
            dec = decoder(decoder_contexts(torch, targets))
            logits = joiner.output(torch.tanh(joiner.encoder_proj(enc).unsqueeze(2)
                                              + joiner.decoder_proj(dec).unsqueeze(1)))
            if args.delay_penalty > 0:
                # Emitting a digit one frame later costs delay_penalty: earlier partial results.
                log_probs = torch.log_softmax(logits, dim=-1)
                steps = torch.arange(logits.shape[1], dtype=torch.float32).view(1, -1, 1, 1)
                penalty = torch.zeros(1, 1, 1, VOCAB)
                penalty[..., 1:] = 1.0
                log_probs = log_probs - args.delay_penalty * steps * penalty
                loss = taf.rnnt_loss(log_probs, targets.to(torch.int32), enc_lens, target_lens,
                                     blank=0, reduction="mean", fused_log_softmax=False)
            else:
                loss = taf.rnnt_loss(logits, targets.to(torch.int32), enc_lens, target_lens,
                                     blank=0, reduction="mean")
            optimizer.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(modules.parameters(), 5.0)
            optimizer.step()
            schedule.step()
            total += float(loss)
        note(f"  epoch {epoch + 1}/{args.epochs}: loss {total / len(batches):.3f} "
             f"({time.monotonic() - started:.0f} s)")
    modules.eval()
    return encoder, decoder, joiner


def export(torch, onnx, encoder, decoder, joiner, out):
    """Writes encoder.onnx, decoder.onnx, joiner.onnx and tokens.txt in the library's layout."""

    class ExportedEncoder(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.encoder = encoder

        def forward(self, x, *states):
            layers = [states[6 * i:6 * i + 6] for i in range(len(BLOCKS))]
            embed_states, processed_lens = states[6 * len(BLOCKS)], states[6 * len(BLOCKS) + 1]
            out, block_states, embed, processed = self.encoder.step(
                x, [layer[4] for layer in layers], embed_states, processed_lens)
            result = [out]
            for layer, state in zip(layers, block_states):
                result += [layer[0].clone(), layer[1].clone(), layer[2].clone(), layer[3].clone(),
                           state, layer[5].clone()]
            return tuple(result + [embed, processed])

    n = 1
    names, shapes, batch_axes = [], [], []
    for i, block in enumerate(BLOCKS):
        left = block_left(block)
        for name, shape, axis in [("cached_key", (1, n, 1), 1),
                                  ("cached_nonlin_attn", (1, n, 1, 3 * WIDTH // 4), 1),
                                  ("cached_val1", (1, n, 1), 1), ("cached_val2", (1, n, 1), 1),
                                  ("cached_conv1", (n, WIDTH, left), 0),
                                  ("cached_conv2", (n, WIDTH, left), 0)]:
            names.append(f"{name}_{i}")
            shapes.append(shape)
            batch_axes.append(axis)
    names += ["embed_states", "processed_lens"]
    shapes += [(n, *EMBED_STATE_SHAPE), (n,)]
    batch_axes += [0, 0]
    example = [torch.zeros(1, T, MEL_BINS)] + [torch.zeros(*s) for s in shapes[:-1]] + [
        torch.zeros(1, dtype=torch.int64)]
    input_names = ["x"] + names
    output_names = ["encoder_out"] + ["new_" + name for name in names]
    dynamic = {"x": {0: "N"}, "encoder_out": {0: "N"}}
    for name, axis in zip(names, batch_axes):
        dynamic[name] = {axis: "N"}
        dynamic["new_" + name] = {axis: "N"}
    path = os.path.join(out, "encoder.onnx")
    torch.onnx.export(ExportedEncoder(), tuple(example), path, opset_version=13,
                      input_names=input_names, output_names=output_names, dynamic_axes=dynamic)
    stacks = len(BLOCKS)
    add_metadata(onnx, path, {
        "model_type": "zipformer2",
        "encoder_dims": ",".join([str(WIDTH)] * stacks),
        "query_head_dims": ",".join(["1"] * stacks),
        "value_head_dims": ",".join(["1"] * stacks),
        "num_heads": ",".join(["1"] * stacks),
        "num_encoder_layers": ",".join(["1"] * stacks),
        "cnn_module_kernels": ",".join(str(2 * block_left(b) + 1) for b in BLOCKS),
        "left_context_len": ",".join(["1"] * stacks),
        "T": str(T),
        "decode_chunk_len": str(CHUNK),
        "comment": "spoken English digits, causal convolutional transducer encoder",
    })

    path = os.path.join(out, "decoder.onnx")
    torch.onnx.export(decoder, (torch.zeros(1, CONTEXT, dtype=torch.int64),), path,
                      opset_version=13, input_names=["y"], output_names=["decoder_out"],
                      dynamic_axes={"y": {0: "N"}, "decoder_out": {0: "N"}})
    add_metadata(onnx, path, {"vocab_size": str(VOCAB), "context_size": str(CONTEXT)})

    path = os.path.join(out, "joiner.onnx")
    torch.onnx.export(joiner, (torch.zeros(1, WIDTH), torch.zeros(1, DECODER_DIM)), path,
                      opset_version=13, input_names=["encoder_out", "decoder_out"],
                      output_names=["logit"],
                      dynamic_axes={"encoder_out": {0: "N"}, "decoder_out": {0: "N"},
                                    "logit": {0: "N"}})
    add_metadata(onnx, path, {})
    with open(os.path.join(out, "tokens.txt"), "w") as tokens:
        for i, symbol in enumerate(TOKENS):
            tokens.write(f"{symbol} {i}\n")


def add_metadata(onnx, path, meta):
    proto = onnx.load(path)
    for key, value in meta.items():
        entry = proto.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.checker.check_model(proto)
    onnx.save(proto, path)


def main():
    global PLANES
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--synth-jobs", type=int, default=2, help="synthesizers run at once")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--epochs", type=int, default=20)
    parser.add_argument("--train-utterances", type=int, default=4000)
    parser.add_argument("--heldout-per-voice", type=int, default=100)
    parser.add_argument("--lr", type=float, default=3e-3)
    parser.add_argument("--delay-penalty", type=float, default=0.0)
    parser.add_argument("--max-batches", type=int, default=0)
    parser.add_argument("--planes", type=int, default=PLANES)
    parser.add_argument("--data-cache", help="reuse the synthesised features kept in this file")
    args = parser.parse_args()
    PLANES = args.planes
    if args.smoke:
        args.epochs, args.train_utterances, args.heldout_per_voice = 1, 300, 5

    import torch
    import torchaudio.compliance.kaldi as kaldi
    import torchaudio.functional as taf
    import onnx

    torch.set_num_threads(args.threads)
    torch.manual_seed(SEED)
    started = time.monotonic()
    os.makedirs(args.out, exist_ok=True)
    heldout_dir = os.path.join(args.out, "heldout")
    os.makedirs(heldout_dir, exist_ok=True)
    log = open(os.path.join(args.out, "train.log"), "w")

    def note(message):
        say(message)
        print(message, file=log, flush=True)

    if args.data_cache and os.path.exists(args.data_cache):
        train_x, train_y = torch.load(args.data_cache)
        note(f"features of {len(train_x)} utterances from {args.data_cache}")
    else:
        train_x, train_y = make_dataset(args, torch, kaldi, taf, note, heldout_dir)
        if args.data_cache:
            torch.save((train_x, train_y), args.data_cache)
    encoder, decoder, joiner = train(args, torch, taf, train_x, train_y, note, started)
    export(torch, onnx, encoder, decoder, joiner, args.out)
    torch.save({"encoder": encoder.state_dict(), "decoder": decoder.state_dict(),
                "joiner": joiner.state_dict()}, os.path.join(args.out, "weights.pt"))
    if os.path.exists(os.path.join(heldout_dir, "heldout.tsv")):
        decode_heldout(torch, kaldi, encoder, decoder, joiner, heldout_dir, note)
    note(f"exported encoder.onnx, decoder.onnx, joiner.onnx and tokens.txt in "
         f"{time.monotonic() - started:.0f} s")
    log.close()


if __name__ == "__main__":
    main()
