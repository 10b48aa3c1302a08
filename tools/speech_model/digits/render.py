"""A planned utterance made into 16 kHz 16-bit samples: the synthesizer speaks it (or recorded
words are joined), rubberband and sox vary it, and finish() gives it a level, silence around it
and noise. Needs espeak-ng, flite, sox and rubberband-cli, and numpy."""

import concurrent.futures
import os
import subprocess
import tempfile

import numpy as np

from . import human, plan
from .audio import SAMPLE_RATE, read_wav, write_wav


def synthesis_command(source, text, path):
    """The command that speaks text in the source's voice (plan.EspeakVoice, plan.FliteVoice);
    None for recorded words (plan.JoinedWords), which write_joined joins."""
    if isinstance(source, plan.EspeakVoice):
        return ["espeak-ng", "-v", source.voice, "-s", str(source.rate), "-p", str(source.pitch),
                "-w", path, text]
    if isinstance(source, plan.FliteVoice):
        return ["flite", "-voice", source.voice, "--setf",
                f"duration_stretch={source.duration_stretch:.3f}",
                "--setf", f"int_f0_target_mean={source.mean_pitch}", "-t", text, "-o", path]
    return None


def render_commands(job, base):
    """The commands that make the job's audio, with file names starting with base, and the file
    the last one writes."""
    raw = base + "-raw.wav"
    synthesis = synthesis_command(job.source, job.text, raw)
    commands = [synthesis] if synthesis else []
    effects = job.effects
    source = raw
    if effects.get("semitones"):
        # Pitch with the formants kept: the same vocal tract at another pitch.
        source = base + "-rb.wav"
        commands.append(["rubberband", "-q", "-F", "-p", f"{effects['semitones']:.2f}", raw,
                         source])
    elif effects.get("tract_semitones"):
        # Pitch and formants moved together at the same tempo: a shorter or longer vocal tract
        # speaking at the same rate (a male voice's formants raised toward a female voice's).
        source = base + "-rb.wav"
        commands.append(["rubberband", "-q", "-p", f"{effects['tract_semitones']:.2f}", raw,
                         source])
    chain = []
    if effects.get("speed"):
        # Tempo, pitch and formants together, as a shorter or longer vocal tract.
        chain += ["speed", f"{effects['speed']:.4f}", "rate", "-v", str(SAMPLE_RATE)]
    if effects.get("reverb"):
        reverberance, room = effects["reverb"]
        chain += ["reverb", str(reverberance), "50", str(room)]
    if effects.get("band_hz"):
        chain += ["sinc", f"-{effects['band_hz']}"]
    out = base + ".wav"
    # Effects run at 16 kHz whatever the voice's own rate (flite's kal speaks at 8 kHz), and again
    # after a speed change, which moves the rate.
    commands.append(["sox", "-D", source, "-r", str(SAMPLE_RATE), "-b", "16", "-c", "1", out,
                     "rate", "-v", str(SAMPLE_RATE)] + chain)
    return commands, out


def joined_words(source):
    """The words of a plan.JoinedWords source, one take per digit, joined at the recordings' rate:
    each word at its peak level in dB, then the gap in seconds before the next, a negative gap
    laying the next word over the end of this one."""
    out = np.zeros(0, np.float32)
    for k, (digit, take) in enumerate(source.takes):
        word = read_wav(human.take_path(digit, source.speaker, take)).astype(np.float32)
        word *= 10 ** (source.levels[k] / 20.0) / (float(np.max(np.abs(word))) or 1.0)
        gap = int(round(source.gaps[k - 1] * human.RATE)) if k else 0
        if gap >= 0:
            out = np.concatenate([out, np.zeros(gap, np.float32), word])
        else:
            start = max(0, len(out) + gap)
            end = start + len(word)
            out = np.concatenate([out, np.zeros(max(0, end - len(out)), np.float32)])
            out[start:end] += word
    return out


def write_joined(source, path):
    """The joined words as an 8 kHz WAV file, peaking at half of full scale (the finishing sets
    the level)."""
    samples = joined_words(source)
    samples *= 0.5 * 32767.0 / (float(np.max(np.abs(samples))) or 1.0)
    write_wav(path, np.round(samples).astype(np.int16), human.RATE)


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def render(job, scratch):
    """The job's 16 kHz 16-bit samples."""
    base = os.path.join(scratch, job.name)
    commands, out = render_commands(job, base)
    if isinstance(job.source, plan.JoinedWords):
        write_joined(job.source, base + "-raw.wav")
    for command in commands:
        run(command)
    samples = read_wav(out).astype(np.float32) / 32768.0
    for path in (base + "-raw.wav", base + "-rb.wav", out):
        if os.path.exists(path):
            os.remove(path)
    return finish(samples, job.finish)


def finish(samples, finishing):
    """Level, lead and tail silence and noise (a plan.Finish) on float samples; returns 16-bit
    samples."""
    level_db, lead, tail = finishing.level_db, finishing.lead, finishing.tail
    noise_db, noise_seed = finishing.noise_db, finishing.noise_seed
    peak = float(np.max(np.abs(samples))) or 1.0
    level = 10 ** (level_db / 20.0)
    out = np.concatenate([np.zeros(int(SAMPLE_RATE * lead), np.float32), samples / peak * level,
                          np.zeros(int(SAMPLE_RATE * tail), np.float32)])
    if noise_db is not None:
        noise = np.random.default_rng(noise_seed).normal(0.0, 1.0, out.shape)
        if noise_seed % 2:
            # Every other noise is brown-ish rather than white: most of its power is low.
            noise = np.cumsum(noise) * 0.05
            noise -= np.convolve(noise, np.ones(401) / 401, mode="same")
            noise /= float(np.std(noise)) or 1.0
        out = out + (level * 0.3 * 10 ** (-noise_db / 20.0) * noise).astype(np.float32)
    return np.clip(np.round(out * 32768.0), -32768, 32767).astype(np.int16)


def render_all(jobs, threads, progress=None):
    """Renders the jobs on a few threads; returns their samples in order."""
    with tempfile.TemporaryDirectory(prefix="speech-data-") as scratch:
        with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
            out = []
            for i, samples in enumerate(pool.map(lambda j: render(j, scratch), jobs)):
                out.append(samples)
                if progress and (i + 1) % 1000 == 0:
                    progress(i + 1, len(jobs))
            return out
