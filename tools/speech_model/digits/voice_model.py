"""The voice's two networks, in PyTorch, and their export in the layout sherpa-onnx's Matcha path
reads.

Acoustic model (token ids to log-mel frames, non-autoregressive): an embedding and residual
convolutions over the tokens; a duration predictor (log(1 + frames) per token, trained on the
teacher's durations); each token's features repeated for its frames (in the graph: the frame's
token found by a running sum of marks scattered at each token's first frame, memory O(T + F));
two features of the frame's place inside its token; residual dilated convolutions over the
frames; a linear layer to the mel bins. Its inputs are the four the engine feeds (x, x_length,
noise_scale, length_scale); nothing is sampled, so noise_scale changes nothing, and
length_scale stretches the predicted durations.

Vocoder (the Vocos kind: the engine takes the magnitude and the phase's cosine and sine and does
the inverse STFT itself): the mel frames made into a magnitude spectrum (the mel filters'
pseudo-inverse refined by a few multiplicative non-negative steps), then the phase from a few
iterations of fast Griffin-Lim (momentum 0.99) whose STFT and inverse STFT are convolutions with
fixed Fourier kernels, the inverse exactly the engine's. No training. Needs PyTorch and
torchaudio (export: onnx).
"""

import math
import warnings

import numpy as np
import torch
import torch.nn.functional as F
import torchaudio

from .audio import SAMPLE_RATE
from .recipes import MelSettings, VoiceSettings  # noqa: F401 (the recipe's settings)
from . import voice_lexicon as lex


def mel_filters(mel):
    """[bins, mels] slaney filters from 0 Hz to f_max."""
    return torchaudio.functional.melscale_fbanks(mel.n_fft // 2 + 1, 0.0, mel.f_max, mel.mels,
                                                 SAMPLE_RATE, norm="slaney", mel_scale="slaney")


def log_mel(samples, mel):
    """The log-mel frames [mels, frames] of int16 samples: magnitude STFT (periodic Hann window,
    centred, reflect padding), slaney mel filters, natural log floored at mel.floor; frames =
    1 + samples // hop."""
    x = torch.as_tensor(np.asarray(samples, np.float32) / 32768.0)
    spectrum = torch.stft(x, mel.n_fft, mel.hop, mel.n_fft, torch.hann_window(mel.n_fft),
                          center=True, pad_mode="reflect", return_complex=True).abs()
    return torch.log(torch.clamp(mel_filters(mel).T @ spectrum, min=mel.floor))


class Residual(torch.nn.Module):
    def __init__(self, width, kernel, dilation, dropout):
        super().__init__()
        self.conv = torch.nn.Conv1d(width, width, kernel, padding=dilation * (kernel // 2),
                                    dilation=dilation)
        self.norm = torch.nn.LayerNorm(width)
        self.dropout = torch.nn.Dropout(dropout)

    def forward(self, x, mask):
        y = torch.relu(self.conv(x * mask))
        y = self.norm(y.transpose(1, 2)).transpose(1, 2)
        return (x + self.dropout(y)) * mask


class Acoustic(torch.nn.Module):
    """Token ids to log-mel frames. Everything heavy runs once per token: residual convolutions,
    a duration head, and a head that gives each token `keyframes` mel frames spread evenly over
    its time (a phone of the teacher's HTS voice is a few states, each a smooth trajectory). Each
    output frame is the linear interpolation of its token's keyframes at the frame's place in the
    token; a few small convolutions over the frames smooth the joins."""

    def __init__(self, s):
        super().__init__()
        self.s = s
        self.embed = torch.nn.Embedding(len(lex.TOKENS), s.width)
        self.encoder = torch.nn.ModuleList(
            [Residual(s.width, s.kernel, d, s.dropout) for d in s.encoder_dilations])
        self.duration = torch.nn.ModuleList(
            [Residual(s.width, 3, 1, s.dropout) for _ in range(2)])
        self.duration_out = torch.nn.Conv1d(s.width, 1, 1)
        self.keys = torch.nn.Conv1d(s.width, s.keyframes * s.mel.mels, 1)
        self.smooth = torch.nn.ModuleList(
            [torch.nn.Conv1d(s.mel.mels, s.mel.mels, s.kernel, padding=s.kernel // 2)
             for _ in range(s.smoothing_layers)])
        # A start near the mean log-mel of speech.
        torch.nn.init.constant_(self.keys.bias, -4.0)

    def encode(self, ids, mask):
        """Token features [B, W, T], predicted log(1 + frames) [B, T] and keyframes
        [B, T, K, mels]."""
        h = self.embed(ids).transpose(1, 2) * mask
        for layer in self.encoder:
            h = layer(h, mask)
        d = h
        for layer in self.duration:
            d = layer(d, mask)
        keys = self.keys(h).transpose(1, 2).reshape(ids.shape[0], ids.shape[1], self.s.keyframes,
                                                    self.s.mel.mels)
        return h, self.duration_out(d).squeeze(1) * mask.squeeze(1), keys

    def decode(self, frames, mask):
        """Interpolated frames [B, mels, F] smoothed."""
        h = frames
        for layer in self.smooth:
            h = (h + layer(torch.relu(h + 4.0) * mask)) * mask
        return h


def frame_places(durations):
    """For integer frames per token [T]: each frame's token [F] and place inside it (0 to 1) [F].
    The frame's token is a running sum of marks at each token's first frame (scattered with
    addition, so that tokens of no frames share their successor's mark): memory O(T + F)."""
    ends = torch.cumsum(durations, 0)
    starts = ends - durations
    frames = torch.arange(ends[-1] + 1)
    marks = torch.zeros_like(frames, dtype=torch.float32).scatter_add(
        0, starts, torch.ones_like(starts, dtype=torch.float32))
    token = (torch.cumsum(marks, 0)[:-1] - 1.0).long()
    position = frames[:-1].float()
    length = durations.float()[token]
    place = (position - starts.float()[token] + 0.5) / torch.clamp(length, min=1.0)
    return token, place


def expand(keys, durations):
    """One utterance: keyframes [T, K, mels] and integer frames per token [T] to log-mel frames
    [mels, F], each the linear interpolation of its token's keyframes at its place."""
    count = keys.shape[1]
    token, place = frame_places(durations)
    at = torch.clamp(place * count - 0.5, min=0.0, max=count - 1.0)
    low = torch.floor(at)
    weight = (at - low).unsqueeze(1)
    low = low.long()
    high = torch.clamp(low + 1, max=count - 1)
    flat = keys.reshape(keys.shape[0] * count, keys.shape[2])
    mel = flat[token * count + low] * (1.0 - weight) + flat[token * count + high] * weight
    return mel.transpose(0, 1)


class ExportedAcoustic(torch.nn.Module):
    """The acoustic model as the engine runs it: batch 1, durations predicted and rounded."""

    def __init__(self, model):
        super().__init__()
        self.model = model

    def forward(self, x, x_length, noise_scale, length_scale):
        mask = torch.ones(1, 1, x.shape[1])
        _, log_d, keys = self.model.encode(x, mask)
        frames = torch.clamp(torch.exp(log_d[0]) - 1.0, min=0.0) * length_scale
        durations = torch.round(frames).long()
        # At least one frame in all.
        durations = torch.cat([durations[:-1], durations[-1:] + (durations.sum() == 0).long()])
        mel = expand(keys[0], durations).unsqueeze(0)
        return self.model.decode(mel, torch.ones(1, 1, mel.shape[2]))


def fourier_kernels(n_fft, origin=0):
    """(forward [2B, 1, n] windowed DFT, inverse [2B, 1, n] inverse-DFT rows times the window,
    window [n]): B = n/2 + 1 bins, real parts first. Computed by the graph itself (from arange,
    cos and sin; origin is a zero that the graph computes, so that the export does not fold them
    into tables), so that the vocoder file holds no table of them."""
    n = (torch.arange(n_fft) + origin).float()[None, :]
    k = (torch.arange(n_fft // 2 + 1) + origin).float()[:, None]
    window = 0.5 - 0.5 * torch.cos(2 * math.pi * n / n_fft)
    angle = 2 * math.pi * torch.remainder(k * n, float(n_fft)) / n_fft
    forward = torch.cat([torch.cos(angle) * window, -torch.sin(angle) * window]).unsqueeze(1)
    edge = (k == 0) | (k == n_fft // 2)
    weight = torch.where(edge, torch.ones_like(k), 2.0 * torch.ones_like(k)) / n_fft
    inverse = torch.cat([torch.cos(angle) * weight * window,
                         -torch.sin(angle) * weight * window]).unsqueeze(1)
    return forward, inverse, window[0]


class GriffinLim(torch.nn.Module):
    """Log-mel [1, mels, F] to (mag, cos, sin) [1, B, F] for the engine's inverse STFT."""

    def __init__(self, s):
        super().__init__()
        self.s = s
        fb = mel_filters(s.mel)  # [B, mels]
        self.register_buffer("fb", fb.T.contiguous())  # [mels, B]
        self.register_buffer("pinv", torch.linalg.pinv(fb.T))  # [B, mels]

    def stft(self, x, kernel):
        pad = self.s.mel.n_fft // 2
        x = F.pad(x.unsqueeze(1), (pad, pad))
        spectrum = F.conv1d(x, kernel, stride=self.s.mel.hop)
        bins = self.s.mel.n_fft // 2 + 1
        return spectrum[:, :bins], spectrum[:, bins:]

    def istft(self, re, im, envelope, kernel):
        y = F.conv_transpose1d(torch.cat([re, im], 1), kernel, stride=self.s.mel.hop)
        pad = self.s.mel.n_fft // 2
        y = y / envelope
        return y[:, 0, pad:y.shape[2] - pad]

    def forward(self, mel):
        linear = torch.exp(mel[0])  # [mels, F]
        mag = torch.clamp(self.pinv @ linear, min=1e-6)
        for _ in range(self.s.magnitude_steps):
            mag = mag * (self.fb.T @ linear) / (self.fb.T @ (self.fb @ mag) + 1e-9)
        mag = (mag ** self.s.magnitude_power).unsqueeze(0) * self.s.output_gain
        frames = mag.shape[2]
        forward, inverse, window = fourier_kernels(self.s.mel.n_fft, frames - frames)
        envelope = F.conv_transpose1d(torch.ones(1, 1, frames), (window * window)[None, None, :],
                                      stride=self.s.mel.hop)
        envelope = torch.clamp(envelope, min=1e-8)
        bins = torch.arange(mag.shape[1], dtype=torch.float32)[:, None]
        steps = torch.arange(frames, dtype=torch.float32)[None, :]
        # A fixed start for the phase, the same on every run.
        noise = torch.sin(bins * 12.9898 + steps * 78.233) * 43758.5453
        phase = 2 * math.pi * (noise - torch.floor(noise))
        re, im = mag * torch.cos(phase), mag * torch.sin(phase)
        last_re, last_im = re, im
        for _ in range(self.s.griffin_lim_iterations):
            norm = torch.sqrt(re * re + im * im) + 1e-9
            y = self.istft(mag * re / norm, mag * im / norm, envelope, inverse)
            new_re, new_im = self.stft(y, forward)
            re = new_re + 0.99 * (new_re - last_re)
            im = new_im + 0.99 * (new_im - last_im)
            last_re, last_im = new_re, new_im
        norm = torch.sqrt(re * re + im * im) + 1e-9
        return mag, re / norm, im / norm


def acoustic_metadata():
    return {"sample_rate": str(SAMPLE_RATE), "n_speakers": "1", "use_eos_bos": "0",
            "pad_id": "0", "jieba": "1", "has_espeak": "0", "version": "1",
            "model_type": "matcha-tts", "language": "English", "voice": "en-us"}


def vocoder_metadata(s):
    return {"model_type": "vocos", "n_fft": str(s.mel.n_fft), "hop_length": str(s.mel.hop),
            "win_length": str(s.mel.n_fft), "center": "1", "normalized": "0",
            "window_type": "hann", "pad_mode": "reflect", "sample_rate": str(SAMPLE_RATE)}


def set_metadata(path, values, inputs=None):
    """Writes the metadata into an ONNX file; with inputs [(name, elem type, shape)], adds the
    declared inputs the export dropped because nothing reads them, in that order."""
    import onnx
    from onnx import helper
    model = onnx.load(path)
    if inputs:
        present = {i.name: i for i in model.graph.input}
        declared = [present.get(name) or helper.make_tensor_value_info(name, kind, shape)
                    for name, kind, shape in inputs]
        del model.graph.input[:]
        model.graph.input.extend(declared)
    del model.metadata_props[:]
    for k, v in values.items():
        model.metadata_props.add(key=k, value=v)
    onnx.save(model, path)


def export(model, s, acoustic_path, vocoder_path):
    """Both files with their metadata. PyTorch's exporter warns about shape inference of the
    constants the graph computes and slices it cannot fold: expected here, so not shown."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        export_files(model, s, acoustic_path, vocoder_path)


def export_files(model, s, acoustic_path, vocoder_path):
    import onnx
    model.eval()
    wrapped = ExportedAcoustic(model)
    x = torch.tensor([lex.token_ids(["HH", "AH", "L", "OW"])])
    example = (x, torch.tensor([x.shape[1]]), torch.tensor([0.667]), torch.tensor([1.0]))
    torch.onnx.export(wrapped, example, acoustic_path, opset_version=s.opset,
                      input_names=["x", "x_length", "noise_scale", "length_scale"],
                      output_names=["mel"], dynamic_axes={"x": {1: "T"}, "mel": {2: "F"}})
    set_metadata(acoustic_path, acoustic_metadata(),
                 [("x", onnx.TensorProto.INT64, [1, "T"]),
                  ("x_length", onnx.TensorProto.INT64, [1]),
                  ("noise_scale", onnx.TensorProto.FLOAT, [1]),
                  ("length_scale", onnx.TensorProto.FLOAT, [1])])
    vocoder = GriffinLim(s).eval()
    mel = torch.full((1, s.mel.mels, 20), -4.0)
    torch.onnx.export(vocoder, (mel,), vocoder_path, opset_version=s.opset,
                      do_constant_folding=False,
                      input_names=["mels"], output_names=["mag", "x", "y"],
                      dynamic_axes={"mels": {2: "F"}, "mag": {2: "F"}, "x": {2: "F"},
                                    "y": {2: "F"}})
    set_metadata(vocoder_path, vocoder_metadata(s))
