"""The voice's front end and texts: the rule FST that the engine runs makes of a text what the
Python rule says, and the held-out texts are never trained on."""

from digits import voice_fst, voice_lexicon, voice_text

TEXTS = [
    ("Set the volume to 12", "set the volume to twelve"),
    ("4 0 7", "four zero seven"),
    ("100% DONE", "one hundred percent done"),
    ("007 and 1234", "zero zero seven and one two three four"),
    ("mp3 Player at 999, 101, 20, 0", "mp three player at nine hundred ninety nine , one hundred "
     "one , twenty , zero"),
    ("Channel 40 at 7 15 p m.", "channel forty at seven fifteen p m."),
    ("Ünïcode stays", "Ünïcode stays"),
]


def test_rule_fst_spells_numbers_and_folds_case_as_the_python_rule_does():
    fst = voice_fst.build()
    for text, spoken in TEXTS:
        assert voice_fst.apply(fst, text).split() == spoken.split(), text
        assert voice_lexicon.normalise(text).split() == spoken.split(), text


def test_every_word_the_voice_is_taught_or_measured_on_is_in_its_lexicon():
    entries = voice_lexicon.read_cmudict()
    texts = voice_text.training_texts() + voice_text.heldout_texts()
    missing = {w for t in texts for w in voice_lexicon.spoken_words(t["text"]) if w not in entries}
    assert not missing


def test_heldout_texts_are_never_trained_on():
    held = voice_text.heldout_texts()
    trained = {t["text"] for t in voice_text.training_texts()}
    assert [t["kind"] for t in held].count("digits") == 200
    assert [t["kind"] for t in held].count("sentence") == 100
    assert not trained & {t["text"] for t in held}
