"""The voices that speak the digits: espeak-ng's English voices and variants, its voices of other
languages, and flite's voices, with the ones held out from every recipe."""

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
FLITE_VOICES = ["awb", "kal", "kal16", "rms", "slt"]
FLITE_BASE_PITCH = {"kal16": 105, "kal": 105, "awb": 110, "rms": 100, "slt": 170}
# The flite voices the recipes hear, with the share of flite utterances each speaks.
TRAIN_FLITE = {"awb": 0.5, "kal16": 0.3, "kal": 0.2}
HELDOUT_FLITE = ["rms", "slt"]
HELDOUT_VOICES = HELDOUT_FLITE + [HELDOUT_ESPEAK]


def training_english():
    """espeak-ng's English voices less the held-out one."""
    return [v for v in ESPEAK_ENGLISH if v != HELDOUT_ESPEAK]
