#!/usr/bin/python3
"""A small streaming transducer for spoken English digits, for asr_worker's zipformer kind.

The utterances are those of the CTC recognizer's recipe (train_digits.training_jobs on
speech_data's voices, the same seed, a share through the remote families), and the held-out voices
are the same. The features are the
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

  streaming_digits.py --out DIR --remote-pass PROGRAM [--threads N] [--utterances N]
                      [--epochs N] [--heldout DIR] [--smoke]

DIR receives encoder.onnx, decoder.onnx, joiner.onnx, tokens.txt, train.log and training.json
(the data, the model, the training time, and with --heldout the digit error per held-out voice and
band from the recipe's own greedy search, with heldout-python.tsv: what it heard in each
utterance). --smoke trains on 200 utterances for one epoch, to show the recipe runs end to end.
The run is seeded: the same inputs give the same data and, on the same CPU, the same weights.
"""

import argparse
import json
import math
import os
import random
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speech_data  # noqa: E402
import train_digits as data_recipe  # noqa: E402  the CTC recipe's training utterances

SEED = 20261216
SAMPLE_RATE = 16000
MEL_BINS = 80
TOKENS = ["<blk>"] + [str(d) for d in range(10)]
VOCAB = len(TOKENS)

# One call of the encoder: CHUNK feature frames are consumed, LOOKAHEAD more are seen. T stays
# well under the 50 frames of silence the worker appends, so the last digits are always decoded.
CHUNK = 16
LOOKAHEAD = 24
T = CHUNK + LOOKAHEAD
SUBSAMPLING = 4
CHUNK_OUT = CHUNK // SUBSAMPLING
# The worker appends half a second of silence before it finishes the input.
TAIL_SAMPLES = 8000

PLANES = 32
WIDTH = 128
# Residual blocks: (kernel, dilation, frames of right context). The right contexts add up to
# LOOKAHEAD / SUBSAMPLING encoder frames.
BLOCKS = [(5, 1, 1), (5, 2, 1), (5, 4, 1), (5, 1, 1), (5, 2, 1), (5, 4, 1)]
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
TRAIN_UTTERANCES = 3500
EPOCHS = 9
LEARNING_RATE = 3e-3
# Emitting a digit one encoder frame later costs this much log-probability in training.
DELAY_PENALTY = 0.0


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


def make_dataset(args, torch, kaldi, note, started):
    """The CTC recipe's training utterances (train_digits.training_jobs on speech_data's voices,
    a share through the remote families), as features and targets."""
    rng = random.Random(data_recipe.SEED)
    jobs = data_recipe.training_jobs(rng, args.utterances)
    note(f"rendering {len(jobs)} training utterances (the CTC recipe's, "
         f"{data_recipe.CODEC_SHARE:.0%} through a remote family)")
    samples = speech_data.render_all(jobs, args.synth_jobs, lambda done, total: note(
        f"  {done}/{total} rendered ({time.monotonic() - started:.0f} s)"))
    data_recipe.through_families(jobs, samples, args.remote_pass, args.synth_jobs)
    note(f"computing features ({time.monotonic() - started:.0f} s so far)")
    train_x = [features(pcm, torch, kaldi) for pcm in samples]
    train_y = [[d + 1 for d in job["digits"]] for job in jobs]
    return train_x, train_y


def decode_heldout(torch, kaldi, encoder, decoder, joiner, heldout_dir, out_dir):
    """Greedy search over the held-out utterances as the library runs the model, on torchaudio's
    features. Writes heldout-python.tsv (file, heard, the encoder frame of each digit) to compare
    with what the real engine hears; returns the digit error rate and sequence accuracy per
    held-out voice and band."""
    totals = {}
    lines = []
    with torch.no_grad():
        for line in open(os.path.join(heldout_dir, "heldout.tsv")):
            name, voice, digits, band = line.rstrip("\n").split("\t")
            pcm = speech_data.read_wav(os.path.join(heldout_dir, name))
            tokens, frames = greedy_decode(torch, decoder, joiner,
                                           stream_encoder(torch, encoder, features(pcm, torch,
                                                                                   kaldi)))
            heard = "".join(TOKENS[t] for t in tokens)
            for key in (f"{voice} {band}", f"all {band}"):
                t = totals.setdefault(key, [0, 0, 0, 0])
                t[0] += edit_distance(digits, heard)
                t[1] += len(digits)
                t[2] += heard == digits
                t[3] += 1
            lines.append(f"{name}\t{heard}\t{','.join(str(f) for f in frames)}\n")
    with open(os.path.join(out_dir, "heldout-python.tsv"), "w") as out:
        out.writelines(lines)
    return {key: {"digit_error_percent": round(100.0 * e / n, 2),
                  "sequence_accuracy_percent": round(100.0 * ok / u, 1)}
            for key, (e, n, ok, u) in sorted(totals.items())}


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
    # The export puts every module back into the mode of the module it was given, so the
    # wrapper must be in evaluation mode too, or the encoder comes back in training mode.
    torch.onnx.export(ExportedEncoder().eval(), tuple(example), path, opset_version=13,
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
    parser.add_argument("--remote-pass", required=True)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--utterances", type=int, default=TRAIN_UTTERANCES)
    parser.add_argument("--epochs", type=int, default=EPOCHS)
    parser.add_argument("--heldout")
    # For comparing recipe changes at reduced scale.
    parser.add_argument("--lr", type=float, default=LEARNING_RATE)
    parser.add_argument("--delay-penalty", type=float, default=DELAY_PENALTY)
    parser.add_argument("--planes", type=int, default=PLANES)
    parser.add_argument("--data-cache", help="keep the training features in this file, or take "
                                             "them from it when it exists")
    args = parser.parse_args()
    PLANES = args.planes
    if args.smoke:
        args.epochs, args.utterances = 1, 200
    # PyTorch on one thread (a second mostly waits on a busy machine); the others render.
    args.synth_jobs = max(1, args.threads)

    import torch
    import torchaudio.compliance.kaldi as kaldi
    import torchaudio.functional as taf
    import onnx

    torch.set_num_threads(1)
    torch.manual_seed(SEED)
    started = time.monotonic()
    os.makedirs(args.out, exist_ok=True)
    log = open(os.path.join(args.out, "train.log"), "w")

    def note(message):
        say(message)
        print(message, file=log, flush=True)

    if args.data_cache and os.path.exists(args.data_cache):
        train_x, train_y = torch.load(args.data_cache)
        note(f"features of {len(train_x)} utterances from {args.data_cache}")
    else:
        train_x, train_y = make_dataset(args, torch, kaldi, note, started)
        if args.data_cache:
            torch.save((train_x, train_y), args.data_cache)
    audio_minutes = round(sum(x.shape[0] for x in train_x) / 100 / 60, 1)
    encoder, decoder, joiner = train(args, torch, taf, train_x, train_y, note, started)
    parameters = sum(p.numel() for m in (encoder, decoder, joiner) for p in m.parameters())
    del train_x
    export(torch, onnx, encoder, decoder, joiner, args.out)
    seconds = time.monotonic() - started
    note(f"exported encoder.onnx, decoder.onnx, joiner.onnx and tokens.txt in {seconds:.0f} s")
    summary = {
        "data": {"utterances": len(train_y), "audio_minutes": audio_minutes,
                 "source": "train_digits.training_jobs (the CTC recipe's utterances, same seed)"},
        "architecture": {"parameters": parameters, "T": T, "decode_chunk_len": CHUNK,
                  "lookahead_frames": LOOKAHEAD, "blocks": BLOCKS, "planes": PLANES,
                  "width": WIDTH, "context_size": CONTEXT},
        "training": {"epochs": args.epochs, "learning_rate": args.lr,
                     "delay_penalty": args.delay_penalty, "seconds": round(seconds)}}
    if args.heldout:
        summary["heldout_pytorch_greedy"] = decode_heldout(torch, kaldi, encoder, decoder, joiner,
                                                           args.heldout, args.out)
        for key, value in summary["heldout_pytorch_greedy"].items():
            note(f"  held-out {key}: {value['digit_error_percent']:.2f} % digit error, "
                 f"{value['sequence_accuracy_percent']:.1f} % sequences")
    with open(os.path.join(args.out, "training.json"), "w") as out:
        json.dump(summary, out, indent=1)
    log.close()


if __name__ == "__main__":
    main()
