"""16 kHz mono 16-bit audio: WAV files, and the fixed signal that shows what a chain of processing
does to audio."""

import random
import wave

import numpy as np

SAMPLE_RATE = 16000


def read_wav(path):
    """The samples of a 16-bit WAV file (its first channel) as a writable int16 array."""
    with wave.open(path, "rb") as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        channels = w.getnchannels()
    return (data[::channels] if channels > 1 else data).astype(np.int16)


def write_wav(path, samples, rate=SAMPLE_RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.asarray(samples, dtype="<i2").tobytes())


def fixed_signal(seconds=1.5):
    """A speech-like test signal, the same on every machine: a voiced sound whose pitch glides
    from 110 to 220 Hz under three formant-like peaks, in syllables, then a sweep rising to the top
    of the band, with a little noise from Python's own seeded generator."""
    total = int(SAMPLE_RATE * seconds)
    voiced = int(total * 0.6)
    n = np.arange(voiced)
    pitch = 110.0 + 110.0 * n / voiced
    phase = np.cumsum(2 * np.pi * pitch / SAMPLE_RATE)
    value = sum(np.sin(k * phase) / k * formant_gain(k * pitch) for k in range(1, 40))
    value = value * (0.5 - 0.5 * np.cos(2 * np.pi * 4.0 * n / SAMPLE_RATE))
    u = np.arange(total - voiced) / SAMPLE_RATE
    sweep = 0.6 * np.sin(2 * np.pi * (100.0 * u + 2500.0 * u * u))
    noise = random.Random(20261219)
    hiss = np.array([noise.random() - 0.5 for _ in range(total)])
    out = np.round(6000.0 * np.concatenate([value, sweep]) + 200.0 * hiss)
    return np.clip(out, -32768, 32767).astype(np.int16)


def formant_gain(hz):
    return sum(1.0 / (1.0 + ((hz - peak) / width) ** 2)
               for peak, width in ((700.0, 130.0), (1200.0, 150.0), (2600.0, 250.0)))
