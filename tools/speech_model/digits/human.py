"""The recorded human speakers: isolated digits recorded by three adult men (data/human-digits,
from the Free Spoken Digit Dataset under CC BY-SA 4.0; its NOTICE gives the source and the
terms): where they are, who speaks, which takes training may join, and their digest. Only the
standard library, since the plan draws from these; render.py joins the words.

Takes 0 to 44 of every digit are all that the training plans join; takes 45 to 49 stay out of
every plan, so that the trained speakers can also be heard on takes no recipe was trained on.
"""

import hashlib
import os

FOLDER = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                       "..", "data", "human-digits"))
RECORDINGS = os.path.join(FOLDER, "recordings")
# The recordings' own rate: nothing in them lies above 4 kHz.
RATE = 8000
SPEAKERS = ("george", "jackson", "lucas")
TAKES = range(50)
TRAINING_TAKES = range(45)
KEPT_TAKES = range(45, 50)
CREDIT = {
    "recordings": "data/human-digits (see its NOTICE): isolated English digits by three adult "
                  "men (george, jackson, lucas), 8 kHz",
    "source": "Free Spoken Digit Dataset (FSDD) by Zohar Jackson and contributors, version at "
              "commit 26eb9aa of its public repository",
    "licence": "CC BY-SA 4.0 (Creative Commons Attribution-ShareAlike 4.0 International)",
}


def take_path(digit, speaker, take):
    return os.path.join(RECORDINGS, f"{digit}_{speaker}_{take}.wav")


def recordings_digest():
    """The digest of every recording, by name and content."""
    total = hashlib.sha256()
    for name in sorted(os.listdir(RECORDINGS)):
        with open(os.path.join(RECORDINGS, name), "rb") as f:
            total.update(name.encode() + b"\0" + hashlib.sha256(f.read()).digest())
    return total.hexdigest()
