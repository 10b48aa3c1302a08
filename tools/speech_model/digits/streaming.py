"""The streaming recipe: a small transducer for spoken digits, for asr_worker's zipformer kind,
trained on the CTC recipe's utterances (the same plan, the same held-out voices).

The features are the filter banks sherpa-onnx computes for a streaming transducer; the model
(transducer.py) is trained with the RNN-T loss on exactly the frames the library decodes, and
exported as sherpa-onnx 1.13.4 drives a streaming Zipformer transducer: encoder metadata
model_type=zipformer2 with per-stack lists, inputs features (N, T, 80), six state tensors per
layer, embed_states and processed_lens, outputs encoder_out and the next states in the same order
and shapes; the state tensors it does not use are passed through unchanged. Needs PyTorch,
torchaudio and onnx.
"""

import json
import os
import random

import onnx
import torch
import torchaudio.functional as taf

from . import features, plan, training, transducer
from .recipes import TOKENS, StreamingSettings


def padded_batch(rng, xs, settings):
    """Features of a batch, padded to a multiple of the subsampling, warped and masked."""
    frames = [x.shape[0] for x in xs]
    padded = max(frames) + (-max(frames)) % settings.subsampling
    x = torch.zeros(len(xs), padded, settings.features.num_mel_bins)
    for k, f in enumerate(xs):
        x[k, :f.shape[0]] = f
    x = training.warp_bins(rng, x, settings.bin_warp)
    if rng.random() < settings.band_mask_share:
        f0 = rng.randrange(settings.features.num_mel_bins - settings.band_mask_widest)
        x[:, :, f0:f0 + rng.randrange(settings.band_mask_widest)] = x[:, :, f0:f0 + 1].mean()
    return x, frames


def transducer_loss(models, x, frames, wanted, settings):
    """The RNN-T loss over the encoder frames the library decodes; with a delay penalty, each
    digit emitted one frame later costs that much log-probability."""
    encoder, decoder, joiner = models
    enc_lens = torch.tensor([transducer.decoded_frames(settings, f) for f in frames],
                            dtype=torch.int32)
    enc = encoder(x)[:, :int(enc_lens.max())]
    targets = torch.nn.utils.rnn.pad_sequence([torch.tensor(t) for t in wanted],
                                              batch_first=True)
    target_lens = torch.tensor([len(t) for t in wanted], dtype=torch.int32)
    logits = joiner.lattice(enc, decoder(transducer.decoder_contexts(settings, targets)))
    if settings.delay_penalty <= 0:
        return taf.rnnt_loss(logits, targets.to(torch.int32), enc_lens, target_lens, blank=0,
                             reduction="mean")
    log_probs = torch.log_softmax(logits, dim=-1)
    steps = torch.arange(logits.shape[1], dtype=torch.float32).view(1, -1, 1, 1)
    penalty = torch.zeros(1, 1, 1, transducer.VOCAB)
    penalty[..., 1:] = 1.0
    log_probs = log_probs - settings.delay_penalty * steps * penalty
    return taf.rnnt_loss(log_probs, targets.to(torch.int32), enc_lens, target_lens, blank=0,
                         reduction="mean", fused_log_softmax=False)


def train(train_x, train_y, settings, progress):
    mean, inv_std = training.normalisation(train_x)
    models = (transducer.Encoder(settings, mean, inv_std), transducer.Decoder(settings),
              transducer.Joiner(settings))
    modules = torch.nn.ModuleList(models)
    parameters = sum(p.numel() for p in modules.parameters())
    progress.note(f"{len(train_x)} training utterances, "
                  f"{sum(x.shape[0] for x in train_x) / 100 / 60:.1f} minutes of audio; "
                  f"a transducer of {parameters} parameters for {settings.epochs} epochs "
                  f"({progress.seconds():.0f} s so far)")
    rng = random.Random(settings.seed + 2)
    batches = training.length_batches(train_x, settings.batch)
    optimizer, schedule = training.optimiser(modules.parameters(), settings, len(batches))
    for epoch in range(settings.epochs):
        modules.train()
        rng.shuffle(batches)
        total = 0.0
        for batch in batches:
            x, frames = padded_batch(rng, [train_x[i] for i in batch], settings)
            loss = transducer_loss(models, x, frames, [train_y[i] for i in batch], settings)
            total += training.learn(loss, modules.parameters(), optimizer, schedule,
                                    settings.clip_norm)
        progress.note(f"  epoch {epoch + 1}/{settings.epochs}: loss {total / len(batches):.3f} "
                      f"({progress.seconds():.0f} s)")
    modules.eval()
    return models, parameters


class ExportedEncoder(torch.nn.Module):
    """The encoder's step with the library's inputs and outputs: features, then six state tensors
    per layer (only cached_conv1 used), embed_states and processed_lens."""

    def __init__(self, encoder):
        super().__init__()
        self.encoder = encoder

    def forward(self, x, *states):
        layers = len(self.encoder.blocks)
        per_layer = [states[6 * i:6 * i + 6] for i in range(layers)]
        embed_states, processed_lens = states[6 * layers], states[6 * layers + 1]
        out, block_states, embed, processed = self.encoder.step(
            x, [layer[4] for layer in per_layer], embed_states, processed_lens)
        result = [out]
        for layer, state in zip(per_layer, block_states):
            result += [layer[0].clone(), layer[1].clone(), layer[2].clone(), layer[3].clone(),
                       state, layer[5].clone()]
        return tuple(result + [embed, processed])


def encoder_states(settings):
    """The encoder's state inputs: (names, shapes with a batch of one, batch axes)."""
    names, shapes, batch_axes = [], [], []
    for i, block in enumerate(settings.blocks):
        left = transducer.block_left(block)
        for name, shape, axis in [("cached_key", (1, 1, 1), 1),
                                  ("cached_nonlin_attn", (1, 1, 1, 3 * settings.width // 4), 1),
                                  ("cached_val1", (1, 1, 1), 1), ("cached_val2", (1, 1, 1), 1),
                                  ("cached_conv1", (1, settings.width, left), 0),
                                  ("cached_conv2", (1, settings.width, left), 0)]:
            names.append(f"{name}_{i}")
            shapes.append(shape)
            batch_axes.append(axis)
    return (names + ["embed_states", "processed_lens"],
            shapes + [(1, *transducer.EMBED_STATE_SHAPE), (1,)], batch_axes + [0, 0])


def encoder_metadata(settings, credit):
    stacks = len(settings.blocks)
    return {
        "model_type": "zipformer2",
        "encoder_dims": ",".join([str(settings.width)] * stacks),
        "query_head_dims": ",".join(["1"] * stacks),
        "value_head_dims": ",".join(["1"] * stacks),
        "num_heads": ",".join(["1"] * stacks),
        "num_encoder_layers": ",".join(["1"] * stacks),
        "cnn_module_kernels": ",".join(str(2 * transducer.block_left(b) + 1)
                                       for b in settings.blocks),
        "left_context_len": ",".join(["1"] * stacks),
        "T": str(transducer.frames_per_call(settings)),
        "decode_chunk_len": str(settings.chunk),
        "comment": "spoken English digits, causal convolutional transducer encoder, " + credit,
    }


def export_encoder(encoder, settings, out_dir, credit):
    names, shapes, batch_axes = encoder_states(settings)
    example = [torch.zeros(1, transducer.frames_per_call(settings),
                           settings.features.num_mel_bins)]
    example += [torch.zeros(*s) for s in shapes[:-1]] + [torch.zeros(1, dtype=torch.int64)]
    dynamic = {"x": {0: "N"}, "encoder_out": {0: "N"}}
    for name, axis in zip(names, batch_axes):
        dynamic[name] = {axis: "N"}
        dynamic["new_" + name] = {axis: "N"}
    path = os.path.join(out_dir, "encoder.onnx")
    # The export puts every module back into the mode of the module it was given, so the wrapper
    # must be in evaluation mode too, or the encoder comes back in training mode.
    torch.onnx.export(ExportedEncoder(encoder).eval(), tuple(example), path,
                      opset_version=settings.opset, input_names=["x"] + names,
                      output_names=["encoder_out"] + ["new_" + name for name in names],
                      dynamic_axes=dynamic)
    training.add_metadata(onnx, path, encoder_metadata(settings, credit))


def export(models, settings, out_dir, credit):
    """encoder.onnx, decoder.onnx, joiner.onnx and tokens.txt in the library's layout."""
    encoder, decoder, joiner = models
    export_encoder(encoder, settings, out_dir, credit)
    path = os.path.join(out_dir, "decoder.onnx")
    torch.onnx.export(decoder, (torch.zeros(1, settings.context, dtype=torch.int64),), path,
                      opset_version=settings.opset, input_names=["y"],
                      output_names=["decoder_out"],
                      dynamic_axes={"y": {0: "N"}, "decoder_out": {0: "N"}})
    training.add_metadata(onnx, path, {"vocab_size": str(transducer.VOCAB),
                                       "context_size": str(settings.context)})
    path = os.path.join(out_dir, "joiner.onnx")
    torch.onnx.export(joiner, (torch.zeros(1, settings.width),
                               torch.zeros(1, settings.decoder_dim)), path,
                      opset_version=settings.opset, input_names=["encoder_out", "decoder_out"],
                      output_names=["logit"],
                      dynamic_axes={"encoder_out": {0: "N"}, "decoder_out": {0: "N"},
                                    "logit": {0: "N"}})
    training.add_metadata(onnx, path, {})
    training.write_tokens(out_dir)


def heldout_hearing(models, settings, heard_lines):
    """hear(samples): greedy search as the library runs the model, on torchaudio's features;
    appends (heard, the encoder frame of each digit) to heard_lines."""
    encoder, decoder, joiner = models

    def hear(pcm):
        with torch.no_grad():
            frames = transducer.stream_encoder(encoder, features.fbank(pcm, settings.features))
            tokens, at = transducer.greedy_decode(decoder, joiner, settings, frames)
        heard = "".join(TOKENS[t] for t in tokens)
        heard_lines.append((heard, ",".join(str(f) for f in at)))
        return heard
    return hear


def decode_heldout(models, settings, heldout_dir, out_dir):
    """The held-out figures from the recipe's own greedy search; writes heldout-python.tsv (file,
    heard, the encoder frame of each digit) to compare with what the real engine hears."""
    from .heldout import read_heldout
    heard_lines = []
    figures = training.heldout_figures(heldout_dir, heldout_hearing(models, settings,
                                                                    heard_lines))
    with open(os.path.join(out_dir, "heldout-python.tsv"), "w") as out:
        for utterance, (heard, frames) in zip(read_heldout(heldout_dir), heard_lines):
            out.write(f"{utterance.name}\t{heard}\t{frames}\n")
    return figures


def parse_arguments(argv):
    parser = training.recipe_arguments("Trains the streaming digit recognizer.",
                                       StreamingSettings, plan.STREAMING_DATA)
    parser.add_argument("--smoke", action="store_true",
                        help="200 utterances, one epoch: the recipe end to end")
    # For comparing recipe changes at reduced scale.
    parser.add_argument("--lr", type=float, default=StreamingSettings.learning_rate)
    parser.add_argument("--delay-penalty", type=float, default=StreamingSettings.delay_penalty)
    parser.add_argument("--planes", type=int, default=StreamingSettings.planes)
    # A folder where the rendered utterances' features are kept (as for the CTC recipe).
    parser.add_argument("--data-cache")
    # NAME=VALUE overrides one of the data's shares (HUMAN_SHARE=0.3).
    parser.add_argument("--set", action="append", default=[])
    args = parser.parse_args(argv)
    if args.smoke:
        args.epochs, args.utterances = 1, 200
    args.data = training.recipe_data(parser, args, plan.STREAMING_DATA, args.set)
    args.settings = StreamingSettings(epochs=args.epochs, learning_rate=args.lr,
                                      delay_penalty=args.delay_penalty, planes=args.planes)
    transducer.check_layout(args.settings)
    return args


def summary(args, jobs, train_x, parameters, seconds, run_fingerprint):
    s = args.settings
    return {
        "data": {"utterances": len(jobs), "audio_minutes": features.audio_minutes(train_x),
                 "source": "digits.plan.training_jobs (the plan's utterances, same seed)",
                 "shares": args.data.shares(), **training.human_summary(args.data, jobs)},
        "architecture": {"parameters": parameters, "T": transducer.frames_per_call(s),
                         "decode_chunk_len": s.chunk, "lookahead_frames": s.lookahead,
                         "blocks": s.blocks, "planes": s.planes, "width": s.width,
                         "context_size": s.context},
        "training": {"epochs": s.epochs, "learning_rate": s.learning_rate,
                     "delay_penalty": s.delay_penalty, "seconds": round(seconds)},
        "fingerprint": run_fingerprint}


def main(argv=None):
    args = parse_arguments(argv)
    settings = args.settings
    training.start(settings.seed)
    progress = training.Progress("streaming-model", args.out)
    jobs = plan.training_plan(args.data)
    run_fingerprint = training.run_fingerprint(jobs, settings, args.remote_pass)
    if args.set or args.leave_out:
        print(f"data: {' '.join(args.set)} leave out {args.leave_out}", file=progress.log,
              flush=True)
    progress.note(f"{len(jobs)} training utterances (the plan's, "
                  f"{args.data.codec_share:.0%} through a remote family)")
    train_x = training.plan_features(jobs, settings.features, run_fingerprint, args, progress)
    train_y = training.targets(jobs)
    if args.leave_out:
        jobs, train_x, train_y = training.leave_out(args.leave_out, jobs, train_x, train_y)
        run_fingerprint = training.run_fingerprint(jobs, settings, args.remote_pass)
    models, parameters = train(train_x, train_y, settings, progress)
    export(models, settings, args.out, training.data_credit(jobs))
    progress.note(f"exported encoder.onnx, decoder.onnx, joiner.onnx and tokens.txt in "
                  f"{progress.seconds():.0f} s")
    record = summary(args, jobs, train_x, parameters, progress.seconds(), run_fingerprint)
    del train_x
    if args.heldout:
        record["heldout_pytorch_greedy"] = decode_heldout(models, settings, args.heldout,
                                                          args.out)
        training.report_heldout(record["heldout_pytorch_greedy"], progress)
    with open(os.path.join(args.out, "training.json"), "w") as out:
        json.dump(record, out, indent=1)
    progress.close()
