"""The held-out sets: voices no recipe ever hears.

- The held-out utterances: flite rms and slt (HELDOUT_PER_VOICE each) and espeak-ng's en-029 (once
  in each variant), from their own seed, each also limited to a 4 kHz band; written as NAME.wav,
  NAME-nb.wav and heldout.tsv (file, voice, digits, band), and read back by read_heldout.
- The recorded speakers' sets: every recording of a speaker on its own ("isolated") and digit
  strings joined from them ("joined"), in the same kind of listing: all takes of one speaker for
  a recipe trained without that speaker (speaker_jobs), or the takes kept out of every plan
  (human.KEPT_TAKES) of all three, written beside the held-out set as human.tsv.
- The latency utterances: digits spoken one word at a time by held-out voices and joined, so that
  the end of every spoken digit is known.
"""

import dataclasses
import os
import random
import subprocess

import numpy as np

from . import human, plan, render, voices
from .audio import SAMPLE_RATE, read_wav, write_wav

HELDOUT_SEED = 20261217
HELDOUT_PER_VOICE = 100
# The held-out set is also heard limited to a 4 kHz band, as a narrow-band remote or line sends it.
NARROW_BAND_HZ = 4000
BANDS = ("full", "4k")
LISTING = "heldout.tsv"
HUMAN_LISTING = "human.tsv"
SPEAKER_SEED = 20261220
# Digit strings per speaker joined from the kept takes, beside their isolated recordings.
KEPT_JOINED_PER_SPEAKER = 10
# Digit strings joined for a speaker no recipe of a run heard, beside all 500 recordings.
SPEAKER_JOINED = 100
LATENCY_SEED = 20261218


@dataclasses.dataclass(frozen=True)
class Utterance:
    path: str  # the WAV file
    voice: str
    digits: str
    band: str = "full"

    @property
    def name(self):
        return os.path.basename(self.path)


def heldout_jobs():
    """The held-out utterances' plan, in the form of the training plan's jobs."""
    rng = random.Random(HELDOUT_SEED)
    jobs = []
    for voice in voices.HELDOUT_VOICES:
        flite = voice in voices.HELDOUT_FLITE
        for i in range(HELDOUT_PER_VOICE if flite else len(voices.ESPEAK_VARIANTS)):
            digits = plan.random_digits(rng)
            text = plan.digit_text(rng, digits)
            if flite:
                stretch = rng.uniform(0.9, 1.15)
                pitch = int(voices.FLITE_BASE_PITCH[voice] * rng.uniform(0.85, 1.2))
                source = plan.FliteVoice(voice, stretch, pitch)
                speaker = voice
            else:
                # en-029 speaks once in each variant.
                variant = voices.ESPEAK_VARIANTS[i]
                speaker = voice + ("+" + variant if variant else "")
                source = plan.EspeakVoice(speaker, rng.randint(130, 200), rng.randint(30, 70))
            jobs.append(plan.Job(f"{voice}-{i:03d}", digits, text, source, {},
                                 plan.random_finish(rng, 0.5), voice=voice, speaker=speaker))
    return jobs


def speaker_jobs(speakers, takes, joined_per_speaker, seed=SPEAKER_SEED):
    """Every recording of these takes on its own, with silence around it at a random level, and
    digit strings of two to eight digits joined from them with natural gaps (finished as the
    held-out utterances are: a level, silence, noise in half of them)."""
    rng = random.Random(seed)
    jobs = []
    for speaker in speakers:
        for digit in range(10):
            for take in takes:
                jobs.append(plan.Job(f"{speaker}-{digit}-{take:02d}", [digit], voices.WORDS[digit],
                                     plan.JoinedWords(speaker, ((digit, take),), (), (0.0,)), {},
                                     plan.Finish(rng.uniform(-20.0, -4.0), 0.25, 0.25, None, 0),
                                     voice=speaker, band="isolated"))
        for k in range(joined_per_speaker):
            digits = [rng.randrange(10) for _ in range(rng.randint(2, 8))]
            source = plan.JoinedWords(speaker, tuple((d, rng.choice(takes)) for d in digits),
                                      tuple(rng.uniform(0.05, 0.3) for _ in digits[1:]),
                                      tuple(rng.uniform(-3.0, 3.0) for _ in digits))
            jobs.append(plan.Job(f"{speaker}-joined-{k:03d}", digits,
                                 " ".join(voices.WORDS[d] for d in digits), source, {},
                                 plan.random_finish(rng, 0.5), voice=speaker, band="joined"))
    return jobs


def kept_takes_jobs():
    """The three speakers' kept takes: isolated and joined."""
    return speaker_jobs(human.SPEAKERS, human.KEPT_TAKES, KEPT_JOINED_PER_SPEAKER)


def write_listed(out_dir, jobs, listing_name, threads):
    """Renders jobs that carry their voice and band into out_dir, listed in listing_name."""
    os.makedirs(out_dir, exist_ok=True)
    samples = render.render_all(jobs, threads)
    with open(os.path.join(out_dir, listing_name), "w") as listing:
        for job, pcm in zip(jobs, samples):
            write_wav(os.path.join(out_dir, job.name + ".wav"), pcm)
            listing.write(f"{job.name}.wav\t{job.voice}\t"
                          f"{''.join(str(d) for d in job.digits)}\t{job.band}\n")


def write_speaker_set(out_dir, speaker, threads=2):
    """All of one speaker's recordings, isolated and joined, listed as a held-out set."""
    write_listed(out_dir, speaker_jobs([speaker], human.TAKES, SPEAKER_JOINED), LISTING, threads)


def narrow_band_command(full, narrow):
    return ["sox", "-D", full, narrow, "sinc", f"-{NARROW_BAND_HZ}"]


def write_heldout(out_dir, threads=2):
    """Writes the held-out set into out_dir, and the recorded speakers' kept takes beside it."""
    os.makedirs(out_dir, exist_ok=True)
    write_listed(out_dir, kept_takes_jobs(), HUMAN_LISTING, threads)
    jobs = heldout_jobs()
    samples = render.render_all(jobs, threads)
    with open(os.path.join(out_dir, LISTING), "w") as listing:
        for band in BANDS:
            for job, pcm in zip(jobs, samples):
                name = job.name + ("" if band == "full" else "-nb")
                path = os.path.join(out_dir, name + ".wav")
                if band == "full":
                    write_wav(path, pcm)
                else:
                    render.run(narrow_band_command(os.path.join(out_dir, job.name + ".wav"),
                                                   path))
                listing.write(f"{name}.wav\t{job.voice}\t"
                              f"{''.join(str(d) for d in job.digits)}\t{band}\n")


def read_heldout(folder, band=None, listing_name=LISTING):
    """The held-out utterances listed in folder, in order; only those of one band if given."""
    utterances = []
    with open(os.path.join(folder, listing_name)) as listing:
        for line in listing:
            if line.strip():
                name, voice, digits, listed_band = line.rstrip("\n").split("\t")
                utterances.append(Utterance(os.path.join(folder, name), voice, digits,
                                            listed_band))
    return [u for u in utterances if band is None or u.band == band]


def trimmed_word(voice, word, folder):
    """One word spoken by a voice, from the first to the last 10 ms frame within 40 dB of its
    loudest."""
    path = os.path.join(folder, f"word-{voice}-{word}.wav")
    if not os.path.exists(path):
        if voice in voices.FLITE_VOICES:
            commands = [["flite", "-voice", voice, "-t", word, "-o", path]]
        else:
            commands = [["espeak-ng", "-v", voice, "-w", path + ".raw.wav", word],
                        ["sox", "-D", path + ".raw.wav", "-r", str(SAMPLE_RATE), "-b", "16", "-c",
                         "1", path, "rate", "-v", str(SAMPLE_RATE)]]
        for command in commands:
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    pcm = read_wav(path).astype(np.float32)
    frames = pcm[:len(pcm) // 160 * 160].reshape(-1, 160)
    energy = (frames ** 2).mean(axis=1) + 1e-9
    loud = np.nonzero(energy > energy.max() * 1e-4)[0]
    return pcm[loud[0] * 160:(loud[-1] + 1) * 160]


def latency_utterance(rng, voice, folder):
    """Digits spoken one word at a time with gaps, a level and weak noise: (samples, digits, end
    sample of each digit)."""
    digits = [rng.randrange(10) for _ in range(rng.randint(2, 8))]
    level = 10 ** (rng.uniform(-20.0, -4.0) / 20.0)
    pieces = [np.zeros(int(SAMPLE_RATE * rng.uniform(0.1, 0.4)), np.float32)]
    ends, length = [], len(pieces[0])
    for d in digits:
        word = trimmed_word(voice, voices.WORDS[d], folder)
        pieces.append(word / (np.abs(word).max() or 1.0) * level * 32767.0)
        length += len(word)
        ends.append(length)
        gap = np.zeros(int(SAMPLE_RATE * rng.uniform(0.05, 0.25)), np.float32)
        pieces.append(gap)
        length += len(gap)
    pieces.append(np.zeros(int(SAMPLE_RATE * 0.2), np.float32))
    pcm = np.concatenate(pieces)
    noise = np.random.default_rng(rng.randrange(1 << 30)).normal(0.0, level * 30.0, pcm.shape)
    return np.clip(np.round(pcm + noise), -32768, 32767), "".join(str(d) for d in digits), ends


def latency_set(folder, latency_voices, per_voice):
    """The latency utterances written into folder: [(Utterance, end sample of each digit)]."""
    rng = random.Random(LATENCY_SEED)
    made = []
    for voice in latency_voices:
        for k in range(per_voice):
            pcm, digits, ends = latency_utterance(rng, voice, folder)
            path = os.path.join(folder, f"latency-{voice}-{k:03d}.wav")
            write_wav(path, pcm)
            made.append((Utterance(path, voice, digits), ends))
    return made
