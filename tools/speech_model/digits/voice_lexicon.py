"""The voice's front end, as sherpa-onnx's Matcha path reads it with the lexicon front end
(metadata jieba=1): tokens.txt (the pad and the 39 phones of the CMU dictionary), lexicon.txt
(the CMU dictionary of Debian's pocketsphinx-en-us, its first pronunciation of every word made of
letters and apostrophes) and the rule FST that folds case and spells out numbers
(voice_fst.py builds it; normalise() here is the same rule in Python, which the tests hold the
FST to). Standard library only.

The engine drops a word that is in neither the lexicon nor the tokens, silently but for a line
on its standard error; punctuation is dropped the same way, since no token stands for it.
"""

import re

CMUDICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
PAD = "_"
PHONES = ("AA", "AE", "AH", "AO", "AW", "AY", "B", "CH", "D", "DH", "EH", "ER", "EY", "F", "G",
          "HH", "IH", "IY", "JH", "K", "L", "M", "N", "NG", "OW", "OY", "P", "R", "S", "SH", "T",
          "TH", "UH", "UW", "V", "W", "Y", "Z", "ZH")
TOKENS = (PAD,) + PHONES
VOWELS = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER", "EY", "IH", "IY", "OW", "OY", "UH",
          "UW"}

ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
        "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
        "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
# Characters the rule spells as words, wherever they stand.
SYMBOLS = {"%": "percent"}


def cardinal(n):
    """0 to 999 in words, as an American says them ("one hundred twelve")."""
    if n < 20:
        return ONES[n]
    if n < 100:
        return TENS[n // 10] + (" " + ONES[n % 10] if n % 10 else "")
    rest = n % 100
    return ONES[n // 100] + " hundred" + (" " + cardinal(rest) if rest else "")


def number_words(run):
    """A run of digits in words: 1 to 3 digits without a leading zero as a number, anything
    else (a leading zero, or 4 digits and more) digit by digit."""
    if len(run) <= 3 and (len(run) == 1 or run[0] != "0"):
        return cardinal(int(run))
    return " ".join(ONES[int(d)] for d in run)


def normalise(text):
    """What the rule FST makes of a text: ASCII letters in lower case, every run of digits in
    words with a space either side, SYMBOLS spelled out, every other byte as it was."""
    out = []
    for piece in re.split(r"([0-9]+)", text):
        if piece.isdigit() and piece.isascii():
            out.append(" " + number_words(piece) + " ")
            continue
        for ch in piece:
            if "A" <= ch <= "Z":
                out.append(ch.lower())
            elif ch in SYMBOLS:
                out.append(" " + SYMBOLS[ch] + " ")
            else:
                out.append(ch)
    return "".join(out)


def words(text):
    """The words the engine's lexicon front end looks up in a normalised text: runs of ASCII
    letters, digits and apostrophes (everything else only separates them)."""
    return re.findall(r"[A-Za-z0-9']+", text)


def spoken_words(text):
    return words(normalise(text))


def read_cmudict(path=CMUDICT):
    """{word: [phones]}: the first pronunciation of every entry made of letters and apostrophes
    (entries with dots, hyphens or digits can never be looked up: the front end splits there)."""
    entries = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2 or not re.fullmatch(r"[a-z']+", parts[0]):
                continue
            if parts[0] not in entries and all(p in PHONES for p in parts[1:]):
                entries[parts[0]] = parts[1:]
    return entries


def write_tokens(path):
    with open(path, "w") as out:
        for i, token in enumerate(TOKENS):
            out.write(f"{token} {i}\n")


def write_lexicon(path, entries):
    with open(path, "w") as out:
        for word in sorted(entries):
            out.write(word + " " + " ".join(entries[word]) + "\n")


def token_ids(phones):
    """The ids the engine feeds the acoustic model for one sentence's phones: the pad between
    every two and at both ends."""
    ids = [0]
    for p in phones:
        ids += [TOKENS.index(p), 0]
    return ids
