"""Spoken-digit utterances from Debian's synthesizers, for the digit recognizer's training and for
its held-out evaluation. Needs espeak-ng, flite, sox and rubberband-cli, and numpy; not PyTorch.

An utterance is 1 to 8 digits ("zero" ... "nine", "oh" for zero) spoken by an espeak-ng voice
(any English voice or variant, or another language's voice reading the English words) or a flite
voice, then made into 16 kHz 16-bit samples through a sox chain (speed, pitch with formants kept,
vocal tract length, reverberation, band limit) and given a level, lead and tail silence and
noise. Every choice comes from a seeded random.Random, so the same seed gives the same utterances
with the same packages.

  speech_data.py heldout --out DIR

writes the held-out set (WAV files and heldout.tsv: file, voice, digits, band) that the tests and
evaluate.py use, without PyTorch.
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
import wave

import numpy as np

SAMPLE_RATE = 16000
WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]

# espeak-ng's English voices; en-029 is held out in every variant.
ESPEAK_ENGLISH = ["en", "en-us", "en-gb-scotland", "en-gb-x-rp", "en-gb-x-gbclan",
                  "en-gb-x-gbcwmd", "en-us-nyc", "en-029"]
HELDOUT_ESPEAK = "en-029"
# Voices of other languages reading the English words: English with their accents.
ESPEAK_ACCENTS = ["de", "fr", "es", "it", "nl", "pl", "pt", "sv", "da", "nb", "fi", "cs", "hu",
                  "ro", "tr", "sk", "hr", "af", "id", "cy", "hi", "ru", "el", "vi"]
# espeak-ng's voice variants (espeak-ng-data/voices/!v), "" for none.
ESPEAK_VARIANTS = [
    "", "Alex", "Alicia", "Andrea", "Andy", "Annie", "AnxiousAndy", "Demonic", "Denis", "Diogo",
    "Gene", "Gene2", "Henrique", "Hugo", "Jacky", "Lee", "Marco", "Mario", "Michael", "Mike",
    "Nguyen", "RicishayMax", "RicishayMax2", "RicishayMax3", "Storm", "Tweaky", "UniRobot", "adam",
    "anika", "anikaRobot", "announcer", "antonio", "aunty", "belinda", "benjamin", "boris", "caleb",
    "croak", "david", "ed", "edward", "edward2", "f1", "f2", "f3", "f4", "f5", "fast", "grandma",
    "grandpa", "gustave", "iven", "iven2", "iven3", "iven4", "john", "kaukovalta", "klatt",
    "klatt2", "klatt3", "klatt4", "klatt5", "klatt6", "linda", "m1", "m2", "m3", "m4", "m5", "m6",
    "m7", "m8", "marcelo", "max", "michel", "miguel", "norbert", "pablo", "paul", "pedro",
    "quincy", "rob", "robert", "robosoft", "robosoft2", "robosoft3", "robosoft4", "robosoft5",
    "robosoft6", "robosoft7", "robosoft8", "sandro", "shelby", "steph", "steph2", "steph3",
    "travis", "victor", "whisper", "whisperf", "zac"]
FLITE_BASE_PITCH = {"kal16": 105, "kal": 105, "awb": 110, "rms": 100, "slt": 170}
TRAIN_FLITE = {"awb": 0.5, "kal16": 0.3, "kal": 0.2}
HELDOUT_FLITE = ["rms", "slt"]
HELDOUT_SEED = 20261217
HELDOUT_PER_VOICE = 100
# The held-out set is also heard limited to a 4 kHz band, as a narrow-band remote or line sends it.
NARROW_BAND_HZ = 4000


def digit_text(rng, digits):
    words = ["oh" if d == 0 and rng.random() < 0.3 else WORDS[d] for d in digits]
    return (", " if rng.random() < 0.2 else " ").join(words)


def random_digits(rng):
    return [rng.randrange(10) for _ in range(rng.randint(1, 8))]


def read_wav(path):
    with wave.open(path, "rb") as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)
        channels = w.getnchannels()
    return data[::channels] if channels > 1 else data


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        w.writeframes(np.asarray(samples, dtype="<i2").tobytes())


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def synthesis_command(source, text, path):
    """source: ("espeak", voice, rate, pitch) or ("flite", voice, duration stretch, mean pitch)."""
    engine, voice, speed, pitch = source
    if engine == "espeak":
        return ["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path, text]
    return ["flite", "-voice", voice, "--setf", f"duration_stretch={speed:.3f}",
            "--setf", f"int_f0_target_mean={pitch}", "-t", text, "-o", path]


def render(job, scratch):
    """job: dict with source, text, effects (see make_effects), finish (level, lead, tail, noise
    dB or None, noise seed). Returns the 16 kHz 16-bit samples."""
    base = os.path.join(scratch, job["name"])
    raw = base + "-raw.wav"
    run(synthesis_command(job["source"], job["text"], raw))
    effects = job["effects"]
    source = raw
    if effects.get("semitones"):
        # Pitch with the formants kept: the same vocal tract at another pitch.
        shifted = base + "-rb.wav"
        run(["rubberband", "-q", "-F", "-p", f"{effects['semitones']:.2f}", raw, shifted])
        source = shifted
    elif effects.get("tract_semitones"):
        # Pitch and formants moved together at the same tempo: a shorter or longer vocal tract
        # speaking at the same rate (a male voice's formants raised toward a female voice's).
        shifted = base + "-rb.wav"
        run(["rubberband", "-q", "-p", f"{effects['tract_semitones']:.2f}", raw, shifted])
        source = shifted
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
    run(["sox", "-D", source, "-r", str(SAMPLE_RATE), "-b", "16", "-c", "1", out, "rate", "-v",
         str(SAMPLE_RATE)] + chain)
    samples = read_wav(out).astype(np.float32) / 32768.0
    for path in (raw, base + "-rb.wav", out):
        if os.path.exists(path):
            os.remove(path)
    return finish(samples, job["finish"])


def finish(samples, finishing):
    """Level, lead and tail silence and noise; returns 16-bit samples."""
    level_db, lead, tail, noise_db, noise_seed = finishing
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


def random_finish(rng, noise_share, noise_low=15.0):
    noise = rng.uniform(noise_low, 45.0) if rng.random() < noise_share else None
    return (rng.uniform(-22.0, -2.0), rng.uniform(0.05, 0.4), rng.uniform(0.1, 0.4), noise,
            rng.randrange(1 << 30))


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


def heldout_jobs():
    """The held-out utterances: flite rms and slt (HELDOUT_PER_VOICE each) and espeak-ng's en-029
    (once in each variant), from their own seed; the recipe never uses these voices."""
    rng = random.Random(HELDOUT_SEED)
    jobs = []
    for voice in HELDOUT_FLITE + [HELDOUT_ESPEAK]:
        # en-029 speaks once in each variant.
        count = HELDOUT_PER_VOICE if voice in HELDOUT_FLITE else len(ESPEAK_VARIANTS)
        for i in range(count):
            digits = random_digits(rng)
            text = digit_text(rng, digits)
            if voice in HELDOUT_FLITE:
                source = ("flite", voice, rng.uniform(0.9, 1.15),
                          int(FLITE_BASE_PITCH[voice] * rng.uniform(0.85, 1.2)))
                speaker = voice
            else:
                variant = ESPEAK_VARIANTS[i % len(ESPEAK_VARIANTS)]
                speaker = voice + ("+" + variant if variant else "")
                source = ("espeak", speaker, rng.randint(130, 200), rng.randint(30, 70))
            jobs.append({"name": f"{voice}-{i:03d}", "voice": voice, "speaker": speaker,
                         "digits": digits, "text": text, "source": source, "effects": {},
                         "finish": random_finish(rng, 0.5)})
    return jobs


def write_heldout(out_dir, threads=2):
    """Writes the held-out set: NAME.wav at full band, NAME-nb.wav the same audio limited to a
    4 kHz band, and heldout.tsv (file, voice, digits, band)."""
    os.makedirs(out_dir, exist_ok=True)
    jobs = heldout_jobs()
    samples = render_all(jobs, threads)
    with open(os.path.join(out_dir, "heldout.tsv"), "w") as listing:
        for band in ("full", "4k"):
            for job, pcm in zip(jobs, samples):
                name = job["name"] + ("" if band == "full" else "-nb")
                path = os.path.join(out_dir, name + ".wav")
                if band == "full":
                    write_wav(path, pcm)
                else:
                    run(["sox", "-D", os.path.join(out_dir, job["name"] + ".wav"), path,
                         "sinc", f"-{NARROW_BAND_HZ}"])
                listing.write(f"{name}.wav\t{job['voice']}\t"
                              f"{''.join(str(d) for d in job['digits'])}\t{band}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["heldout"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    write_heldout(args.out, args.threads)
    print(f"speech-data: held-out set written to {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
