"""A judge nobody here trained: Debian's pocketsphinx (pocketsphinx_batch) with the US English
model of pocketsphinx-en-us, on 16 kHz mono 16-bit WAV files. Digit strings are heard with a
grammar of digit words, sentences with the package's general language model. Standard library,
pocketsphinx and pocketsphinx-en-us."""

import os
import subprocess
import tempfile

MODEL = "/usr/share/pocketsphinx/model/en-us"
DIGIT_WORDS = {"zero": "0", "oh": "0", "one": "1", "two": "2", "three": "3", "four": "4",
               "five": "5", "six": "6", "seven": "7", "eight": "8", "nine": "9"}


def digit_grammar(folder):
    """A JSGF grammar of one or more digit words, and a dictionary of those words only."""
    grammar = os.path.join(folder, "digits.gram")
    with open(grammar, "w") as out:
        out.write("#JSGF V1.0;\ngrammar digits;\npublic <digits> = ( "
                  + " | ".join(sorted(DIGIT_WORDS)) + " )+ ;\n")
    dictionary = os.path.join(folder, "digits.dict")
    with open(os.path.join(MODEL, "cmudict-en-us.dict")) as f, open(dictionary, "w") as out:
        for line in f:
            if line.split(" ", 1)[0].split("(")[0] in DIGIT_WORDS:
                out.write(line)
    return ["-jsgf", grammar, "-dict", dictionary]


def general_model():
    return ["-lm", os.path.join(MODEL, "en-us.lm.bin"),
            "-dict", os.path.join(MODEL, "cmudict-en-us.dict")]


def hear(files, digits):
    """What pocketsphinx hears in each WAV file (a list of words each), with the digit grammar
    when digits is true, else with the general language model."""
    with tempfile.TemporaryDirectory(prefix="judge-") as folder:
        control = os.path.join(folder, "files.ctl")
        links = []
        for i, f in enumerate(files):
            link = os.path.join(folder, f"u{i:05d}.wav")
            os.symlink(os.path.abspath(f), link)
            links.append(f"u{i:05d}")
        with open(control, "w") as out:
            out.write("\n".join(links) + "\n")
        hyp = os.path.join(folder, "out.hyp")
        model = digit_grammar(folder) if digits else general_model()
        subprocess.run(["pocketsphinx_batch", "-hmm", os.path.join(MODEL, "en-us"),
                        *model, "-adcin", "yes", "-adchdr", "44", "-samprate", "16000",
                        "-cepdir", folder, "-cepext", ".wav", "-ctl", control, "-hyp", hyp,
                        "-logfn", os.devnull], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        heard = {}
        with open(hyp) as f:
            for line in f:
                text, _, rest = line.rpartition(" (")
                heard[rest.split()[0]] = text.split()
        return [heard.get(name, []) for name in links]


def as_digits(words):
    return "".join(DIGIT_WORDS.get(w, "") for w in words)
