"""What each recipe is, without PyTorch: the settings that, with the utterance plan, decide the
trained model (model shape, training, features), and the tokens both recognizers emit."""

import dataclasses

from .audio import SAMPLE_RATE

TOKENS = ("<blk>",) + tuple(str(d) for d in range(10))


@dataclasses.dataclass(frozen=True)
class FeatureSettings:
    """Kaldi filter banks (torchaudio.compliance.kaldi.fbank's options) on the samples divided by
    divisor, with tail_samples of silence appended first."""
    num_mel_bins: int = 80
    frame_length: float = 25.0
    frame_shift: float = 10.0
    dither: float = 0.0
    window_type: str = "povey"
    snip_edges: bool = True
    low_freq: float = 20.0
    high_freq: float = 0.0
    energy_floor: float = 0.0
    sample_frequency: float = SAMPLE_RATE
    divisor: float = 1.0
    tail_samples: int = 0

    def fbank_options(self):
        return {f.name: getattr(self, f.name) for f in dataclasses.fields(self)
                if f.name not in ("divisor", "tail_samples")}


# What sherpa-onnx computes for FireRedASR CTC: the 16-bit sample values, unscaled.
CTC_FEATURES = FeatureSettings()
# What sherpa-onnx computes for a streaming transducer: samples in [-1, 1], 20 to 7600 Hz, frames
# centred on multiples of 10 ms; the worker appends half a second of silence at the end.
STREAMING_FEATURES = FeatureSettings(snip_edges=False, high_freq=-400.0, divisor=32768.0,
                                     tail_samples=8000)


@dataclasses.dataclass(frozen=True)
class TrainingSettings:
    """What both recipes' training has: a seed, epochs of batches, AdamW with a one-cycle
    schedule and clipped gradients, the bin warp, a front end of two convolutions of stride 2
    with `planes` planes, the ONNX opset."""
    seed: int = 20261216
    epochs: int = 1
    batch: int = 32
    learning_rate: float = 3e-3
    weight_decay: float = 1e-2
    clip_norm: float = 5.0
    # The filter-bank axis is stretched or squeezed by up to this fraction (vocal tract length).
    bin_warp: float = 0.15
    planes: int = 32
    subsampling: int = 4
    opset: int = 13


@dataclasses.dataclass(frozen=True)
class CtcSettings(TrainingSettings):
    """The convolutional CTC recognizer and its training."""
    epochs: int = 26
    width: int = 192
    kernel: int = 5
    dilations: tuple = (1, 2, 4, 1, 2, 4)
    # Per utterance in training: how many bands of bins and stretches of frames are masked, and
    # the widest of each.
    bin_masks: int = 1
    bin_mask_widest: int = 10
    frame_masks: int = 1
    frame_mask_widest: int = 8
    dropout: float = 0.0
    features: FeatureSettings = CTC_FEATURES


@dataclasses.dataclass(frozen=True)
class StreamingSettings(TrainingSettings):
    """The streaming transducer and its training."""
    epochs: int = 24
    # One call of the encoder: chunk feature frames are consumed, lookahead more are seen. Their
    # sum stays well under the 50 frames of silence the worker appends, so the last digits are
    # always decoded.
    chunk: int = 16
    lookahead: int = 24
    width: int = 128
    # Residual blocks: (kernel, dilation, frames of right context). The right contexts add up to
    # lookahead / subsampling encoder frames.
    blocks: tuple = ((5, 1, 1), (5, 2, 1), (5, 4, 1), (5, 1, 1), (5, 2, 1), (5, 4, 1))
    context: int = 2
    embed: int = 64
    decoder_dim: int = 128
    joiner_dim: int = 128
    # Weight, in frames, of the global mean that the running mean starts from.
    prior_frames: int = 50
    # Emitting a digit one encoder frame later costs this much log-probability in training.
    delay_penalty: float = 0.0
    # The share of batches with a band of bins masked (set to the band's mean), and its widest.
    band_mask_share: float = 0.8
    band_mask_widest: int = 10
    features: FeatureSettings = STREAMING_FEATURES


def as_record(settings):
    """Settings as plain JSON values (tuples as lists), for manifests and fingerprints."""
    def plain(value):
        if isinstance(value, (tuple, list)):
            return [plain(v) for v in value]
        if isinstance(value, dict):
            return {k: plain(v) for k, v in value.items()}
        return value
    return plain(dataclasses.asdict(settings))


def with_overrides(settings, overrides):
    """A copy of settings with NAME=VALUE overrides of its numeric fields (names in any case),
    each converted to the field's type."""
    changes = {}
    fields = {f.name: f for f in dataclasses.fields(settings)}
    for setting in overrides:
        name, _, value = setting.partition("=")
        name = name.lower()
        if name not in fields or not isinstance(getattr(settings, name), (int, float)):
            raise ValueError(name)
        changes[name] = type(getattr(settings, name))(float(value))
    return dataclasses.replace(settings, **changes)


# The voice (voice_model.py): its mel frames, the acoustic model's shape and training, the
# baseline vocoder.
@dataclasses.dataclass(frozen=True)
class MelSettings:
    n_fft: int = 1024
    hop: int = 256
    mels: int = 80
    f_max: float = 8000.0
    floor: float = 1e-5


@dataclasses.dataclass(frozen=True)
class VoiceSettings:
    """The acoustic model's shape and training, and the baseline vocoder's settings."""
    seed: int = 20261218
    width: int = 192
    encoder_dilations: tuple = (1, 1, 2, 2, 1)
    keyframes: int = 8
    smoothing_layers: int = 3
    kernel: int = 5
    dropout: float = 0.1
    epochs: int = 40
    batch_frames: int = 12000
    learning_rate: float = 2e-3
    weight_decay: float = 1e-6
    clip_norm: float = 1.0
    duration_weight: float = 1.0
    griffin_lim_iterations: int = 8
    magnitude_steps: int = 4
    magnitude_power: float = 1.2
    # The vocoder's output gain, so that no sample reaches full scale.
    output_gain: float = 0.7
    opset: int = 17
    mel: MelSettings = MelSettings()
