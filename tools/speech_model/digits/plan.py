"""The seeded plan of training utterances: for each, the digits and their words, the voice that
speaks them, how the audio is varied and finished, and which remote family (if any) carries it.

A plan is a list of Job records, which render.py makes into audio. A job's source is the voice
that speaks it (EspeakVoice, FliteVoice) or recorded words joined (JoinedWords, human.py); its
effects name only the variations drawn for it: semitones (pitch, formants kept) or
tract_semitones (pitch and formants together), speed, reverb (reverberance, room), band_hz; its
Finish gives the level, the silence around it and the noise.
Every choice comes from one random.Random, so a seed and the settings give the same plan.
"""

import dataclasses
import random

from . import human, voices

FAMILIES = ("nanosic", "r22", "cmcc")


@dataclasses.dataclass(frozen=True)
class EspeakVoice:
    """An espeak-ng voice (with its variant, "en-us+f3") at a rate in words per minute and a
    pitch of 0 to 99."""
    voice: str
    rate: int
    pitch: int
    kind = "espeak"


@dataclasses.dataclass(frozen=True)
class FliteVoice:
    """A flite voice with its duration stretch and mean pitch in Hz."""
    voice: str
    duration_stretch: float
    mean_pitch: int
    kind = "flite"


@dataclasses.dataclass(frozen=True)
class JoinedWords:
    """A recorded speaker's words joined: a (digit, take) per word, the gap in seconds before each
    word after the first (negative: laid over the end of the last) and each word's level in dB."""
    speaker: str
    takes: tuple
    gaps: tuple
    levels: tuple
    kind = "human"


@dataclasses.dataclass(frozen=True)
class Finish:
    """The level in dB, the silence before and after in seconds, the noise in dB below the speech
    (None: no noise) and the noise's seed (odd: brown-ish, even: white)."""
    level_db: float
    lead: float
    tail: float
    noise_db: float
    noise_seed: int


@dataclasses.dataclass(frozen=True)
class Job:
    """One planned utterance. A job of a held-out listing names its voice and band (and the
    speaker when the voice has variants); a training job names the family that carries it, if
    any."""
    name: str
    digits: list
    text: str
    source: object  # EspeakVoice, FliteVoice or JoinedWords
    effects: dict
    finish: Finish
    family: str = None
    voice: str = None
    speaker: str = None
    band: str = None


@dataclasses.dataclass(frozen=True)
class DataSettings:
    """What the training utterances are: how many, from which seed, and the share of each kind of
    voice and variation."""
    seed: int = 20261216
    utterances: int = 3500
    flite_share: float = 0.6
    accent_share: float = 0.05  # espeak-ng voices of other languages; the rest are English voices
    pitch_shifted_share: float = 0.15
    # Of the rest: formants and pitch moved together, mostly upward for flite's voices (all male).
    tract_shifted_share: float = 0.4
    speed_perturbed_share: float = 0.5
    reverb_share: float = 0.2
    band_limited_share: float = 0.35
    noise_share: float = 0.7
    codec_share: float = 0.25
    # Utterances joined from the recorded speakers' words (none when 0, and then no draw is made
    # for them); of those, the share that is a single digit, and the share of the gaps between
    # words that lay the next word a little over the last.
    human_share: float = 0.0
    human_single_share: float = 0.2
    human_overlap_share: float = 0.15
    human_speakers: tuple = human.SPEAKERS

    def shares(self):
        names = sorted(f.name for f in dataclasses.fields(self) if f.name.endswith("_share"))
        return {name: getattr(self, name) for name in names}


def digit_text(rng, digits):
    words = ["oh" if d == 0 and rng.random() < 0.3 else voices.WORDS[d] for d in digits]
    return (", " if rng.random() < 0.2 else " ").join(words)


def random_digits(rng):
    return [rng.randrange(10) for _ in range(rng.randint(1, 8))]


def random_finish(rng, noise_share, noise_low=15.0):
    noise = rng.uniform(noise_low, 45.0) if rng.random() < noise_share else None
    return Finish(rng.uniform(-22.0, -2.0), rng.uniform(0.05, 0.4), rng.uniform(0.1, 0.4), noise,
                  rng.randrange(1 << 30))


def training_source(rng, data):
    """The voice of one training utterance: its kind ("flite", "accent" or "espeak") and source."""
    draw = rng.random()
    kind = "flite" if draw < data.flite_share else \
        "accent" if draw < data.flite_share + data.accent_share else "espeak"
    if kind == "flite":
        voice = rng.choices(list(voices.TRAIN_FLITE), list(voices.TRAIN_FLITE.values()))[0]
        # Pitch up to about a female voice's, from the male flite voices.
        return kind, FliteVoice(voice, rng.uniform(0.75, 1.35),
                                int(voices.FLITE_BASE_PITCH[voice] * rng.uniform(0.8, 1.9)))
    base = rng.choice(voices.training_english() if kind == "espeak" else voices.ESPEAK_ACCENTS)
    variant = rng.choice(voices.ESPEAK_VARIANTS)
    return kind, EspeakVoice(base + ("+" + variant if variant else ""), rng.randint(110, 240),
                             rng.randint(10, 90))


def human_source(rng, data):
    """The digits and source of an utterance joined from one recorded speaker's words: one to eight
    digits (a single one more often), a training take of each, natural gaps between them (now and
    then a small overlap) and each word a little louder or softer."""
    digits = [rng.randrange(10)] if rng.random() < data.human_single_share else random_digits(rng)
    takes = tuple((d, rng.choice(human.TRAINING_TAKES)) for d in digits)
    gaps = tuple(-rng.uniform(0.01, 0.06) if rng.random() < data.human_overlap_share
                 else rng.uniform(0.05, 0.3) for _ in digits[1:])
    levels = tuple(rng.uniform(-3.0, 3.0) for _ in digits)
    return digits, JoinedWords(rng.choice(data.human_speakers), takes, gaps, levels)


# How often a shift of pitch and formants together goes upward, by kind of voice: flite's training
# voices and the recorded speakers are all men, so theirs mostly move toward a shorter tract.
TRACT_UPWARD = {"flite": 0.85, "human": 0.75}


def training_effects(rng, data, kind):
    effects = {}
    if rng.random() < data.pitch_shifted_share:
        effects["semitones"] = rng.choice([-1, 1, 1, 1]) * rng.uniform(1.0, 6.0)
    elif data.tract_shifted_share and rng.random() < data.tract_shifted_share:
        upward = TRACT_UPWARD.get(kind, 0.5)
        effects["tract_semitones"] = (1 if rng.random() < upward else -1) * rng.uniform(1.0, 3.5)
    if rng.random() < data.speed_perturbed_share:
        effects["speed"] = rng.uniform(0.88, 1.12)
    if rng.random() < data.reverb_share:
        effects["reverb"] = (rng.randint(10, 70), rng.randint(20, 100))
    # The recordings carry nothing above 4 kHz already.
    if kind != "human" and rng.random() < data.band_limited_share:
        effects["band_hz"] = rng.randint(3800, 7600)
    return effects


def training_jobs(rng, data, count=None):
    """The training utterances drawn from rng (count of them, data.utterances by default)."""
    jobs = []
    for i in range(data.utterances if count is None else count):
        if data.human_share and rng.random() < data.human_share:
            kind = "human"
            digits, source = human_source(rng, data)
            text = " ".join(voices.WORDS[d] for d in digits)
        else:
            digits = random_digits(rng)
            text = digit_text(rng, digits)
            kind, source = training_source(rng, data)
        effects = training_effects(rng, data, kind)
        family = rng.choice(FAMILIES) if rng.random() < data.codec_share else None
        jobs.append(Job(f"train-{i:05d}", digits, text, source, effects,
                        random_finish(rng, data.noise_share), family))
    return jobs


def training_plan(data, count=None):
    """The plan from data.seed alone."""
    return training_jobs(random.Random(data.seed), data, count)


def without_speaker(jobs, speaker):
    """The indices of the jobs that do not join that recorded speaker's words: the plan of a run
    measuring how the recipe hears a person it never heard. The rest of the plan is drawn and
    rendered as in the full run, so every left-out run shares the full run's audio."""
    if speaker not in human.SPEAKERS:
        raise ValueError(speaker)
    return [i for i, job in enumerate(jobs) if joined_speaker(job) != speaker]


def joined_speaker(job):
    """The recorded speaker whose words the job joins, or None."""
    return job.source.speaker if isinstance(job.source, JoinedWords) else None


def uses_recordings(jobs):
    return any(joined_speaker(job) for job in jobs)


# The data each recipe trains on: both recognizers hear the same utterances.
CTC_DATA = DataSettings(human_share=0.35)
STREAMING_DATA = CTC_DATA
