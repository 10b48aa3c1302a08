"""The teacher: festival's HTS voice us-slt-hts (Debian festvox-us-slt-hts) says each text, and
reports where every segment (phone or pause) ends. The audio goes to 16 kHz with sox; the
durations of the voice's phones come from those end times (festival's own HTS duration model),
not from an alignment of ours.

Each text is given to festival as its spoken words (voice_lexicon.spoken_words), lower case and
without punctuation, so that the teacher says what the voice's front end reads. A word whose
festival pronunciation has another number of phones than the CMU dictionary's shares the word's
time among the dictionary's phones (a vowel twice a consonant's share). Needs festival,
festvox-us-slt-hts and sox, and numpy.
"""

import concurrent.futures
import os
import subprocess
import tempfile

import numpy as np

from . import voice_lexicon as lex
from .audio import SAMPLE_RATE, read_wav

VOICE = "voice_cmu_us_slt_arctic_hts"
# Silence kept before the first and after the last phone; the rest of festival's leading and
# trailing pause is cut, so that no silence of the voice reaches the 0.2 s that the engine's
# silence scaling shortens.
EDGE_SECONDS = 0.08


def scheme(jobs, folder):
    lines = [f"({VOICE})",
             "(define (dump name utt path)",
             "  (utt.save.wave utt path 'riff)",
             "  (format t \"U %s\\n\" name)",
             "  (mapcar (lambda (s) (format t \"S %s %f\\n\" (item.name s) (item.feat s 'end)))",
             "          (utt.relation.items utt 'Segment))",
             "  (mapcar (lambda (w) (format t \"W %s %d\\n\" (item.name w)",
             "     (length (apply append (mapcar item.daughters",
             "       (item.daughters (item.relation w 'SylStructure)))))))",
             "   (utt.relation.items utt 'Word)))"]
    for job in jobs:
        text = " ".join(lex.spoken_words(job["text"]))
        path = os.path.join(folder, job["name"] + ".wav")
        lines.append(f"(dump \"{job['name']}\" (utt.synth (Utterance Text \"{text}\")) \"{path}\")")
    return "\n".join(lines) + "\n"


def parse(report):
    """{name: (segments [(name, end seconds)], words [(word, segment count)])}."""
    out, current = {}, None
    for line in report.splitlines():
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "U":
            current = out.setdefault(parts[1], ([], []))
        elif parts[0] == "S" and current is not None:
            current[0].append((parts[1], float(parts[2])))
        elif parts[0] == "W" and current is not None:
            current[1].append((parts[1], int(parts[2])))
    return out


def say(jobs, scratch):
    """Runs festival on a batch; returns {name: (samples at 16 kHz, segments, words)}."""
    script = os.path.join(scratch, "batch.scm")
    with open(script, "w") as f:
        f.write(scheme(jobs, scratch))
    report = subprocess.run(["festival", "--batch", script], check=True, capture_output=True,
                            text=True).stdout
    found = parse(report)
    out = {}
    for job in jobs:
        raw = os.path.join(scratch, job["name"] + ".wav")
        low = os.path.join(scratch, job["name"] + "-16k.wav")
        subprocess.run(["sox", "-D", raw, "-r", str(SAMPLE_RATE), "-b", "16", "-c", "1", low,
                        "rate", "-v", str(SAMPLE_RATE)], check=True)
        out[job["name"]] = (read_wav(low),) + found[job["name"]]
        os.remove(raw)
        os.remove(low)
    return out


def phone_seconds(entries, words, segments, festival_words):
    """The (phone, start, end) in seconds of the CMU dictionary's phones of the spoken words
    from festival's segments, and the pauses [(after word k, start, end)] inside the text; None
    when festival's words are not the spoken ones."""
    if [w for w, _ in festival_words] != words:
        return None
    spoken = [(n, s, e) for (n, e), s in zip(segments, [0.0] + [e for _, e in segments])]
    at, phones, pauses = 0, [], []
    for k, (word, count) in enumerate(festival_words):
        while at < len(spoken) and spoken[at][0] == "pau":
            if k:
                pauses.append((k - 1, spoken[at][1], spoken[at][2]))
            at += 1
        mine = spoken[at:at + count]
        at += count
        if len(mine) != count:
            return None
        ours = entries[word]
        if len(ours) == count:
            phones += [(p, s, e) for p, (_, s, e) in zip(ours, mine)]
            continue
        start, end = mine[0][1], mine[-1][2]
        shares = np.cumsum([2.0 if p in lex.VOWELS else 1.0 for p in ours])
        cuts = [start] + list(start + (end - start) * shares / shares[-1])
        phones += [(p, cuts[i], cuts[i + 1]) for i, p in enumerate(ours)]
    return phones, pauses


def utterance(job, entries, said, hop):
    """One training utterance: the 16 kHz samples (leading and trailing pause cut to
    EDGE_SECONDS), the token ids the engine gives its text and each token's frames of `hop`
    samples. None when festival said other words than the spoken ones."""
    samples, segments, festival_words = said
    words = lex.spoken_words(job["text"])
    timed = phone_seconds(entries, words, segments, festival_words)
    if timed is None:
        return None
    phones, pauses = timed
    begin = max(0.0, phones[0][1] - EDGE_SECONDS)
    end = min(len(samples) / SAMPLE_RATE, phones[-1][2] + EDGE_SECONDS)
    clip = samples[int(round(begin * SAMPLE_RATE)):int(round(end * SAMPLE_RATE))]
    frames = 1 + len(clip) // hop

    def frame(t):
        return int(round((t - begin) * SAMPLE_RATE / hop))

    ids = lex.token_ids([p for p, _, _ in phones])
    durations = [0] * len(ids)
    durations[0] = frame(phones[0][1])
    for i, (_, s, e) in enumerate(phones):
        durations[2 * i + 1] = max(0, frame(e) - frame(s))
    # A pause after word k goes to the pad after that word's last phone.
    last_phone, count = [], 0
    for w in words:
        count += len(entries[w])
        last_phone.append(count - 1)
    for k, s, e in pauses:
        durations[2 * last_phone[k] + 2] += max(0, frame(e) - frame(s))
    durations[-1] = max(0, frames - sum(durations[:-1]))
    if sum(durations) != frames:
        return None
    return {"samples": clip, "ids": np.array(ids, np.int64),
            "durations": np.array(durations, np.int64)}


def render(jobs, entries, hop, threads, batch=50, progress=None):
    """{name: utterance} for the jobs that festival said as planned, festival running on
    `threads` batches at a time."""
    batches = [jobs[i:i + batch] for i in range(0, len(jobs), batch)]
    out = {}
    with tempfile.TemporaryDirectory(prefix="teacher-") as scratch:
        def run(chunk):
            folder = tempfile.mkdtemp(dir=scratch)
            said = say(chunk, folder)
            return {j["name"]: utterance(j, entries, said[j["name"]], hop) for j in chunk}

        with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
            for done, part in enumerate(pool.map(run, batches)):
                out.update({k: v for k, v in part.items() if v is not None})
                if progress:
                    progress(min(len(jobs), (done + 1) * batch), len(jobs))
    return out


def festival_command():
    """The teacher's command, for the fingerprint."""
    return ["festival", "--batch", VOICE, "sox", "rate", "-v", str(SAMPLE_RATE), EDGE_SECONDS]
