"""The fingerprint of what a recipe makes: kept by a pure refactor, moved by a change to what the
recipe makes, and named by the check of the committed models."""

import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT, TOOLS
from digits import fingerprint, human, plan


@pytest.fixture
def tools_copy(tmp_path):
    """A copy of the speech tools' package and the models' check (check_models.py), to edit,
    where the package finds the recordings as in the repository."""
    tools = tmp_path / "tools" / "speech_model"
    shutil.copytree(os.path.join(TOOLS, "digits"), tools / "digits",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.join(TOOLS, "check_models.py"), tools)
    (tmp_path / "data").symlink_to(os.path.join(ROOT, "data"))
    return tools


def run(tools, *arguments):
    """(exit status, printed lines) of the models' check of the tools."""
    done = subprocess.run([sys.executable, str(tools / "check_models.py"), *arguments],
                          capture_output=True, text=True)
    assert done.returncode in (0, 1) and not done.stderr, done.stderr
    return done.returncode, done.stdout.splitlines()


def edit(path, old, new):
    text = path.read_text()
    assert text.count(old) == 1, old
    path.write_text(text.replace(old, new))


def committed(remote_pass, models):
    """Manifests in models/ whose fingerprints are those the unedited tools make."""
    audio = fingerprint.audio_record(remote_pass)
    for recipe, folder in (("ctc", "spoken-digits"), ("streaming", "streaming-digits")):
        (models / folder).mkdir(parents=True)
        record = {"fingerprint": fingerprint.recipe_fingerprint(recipe, remote_pass, audio),
                  "packages": {"sox": "0.0-test"}}
        (models / folder / "manifest.json").write_text(json.dumps(record))
    (models / "voice").mkdir(parents=True)
    (models / "voice" / "manifest.json").write_text(json.dumps(
        {"fingerprint": fingerprint.voice_fingerprint(), "packages": {}}))


def test_check_is_silent_after_a_docstring_edit_and_names_an_epoch_count(
        tools_copy, remote_pass, tmp_path):
    models = tmp_path / "models"
    committed(remote_pass, models)
    check = ["check", "--remote-pass", remote_pass, "--models", str(models)]
    assert run(tools_copy, *check) == (0, [])

    recipes = tools_copy / "digits" / "recipes.py"
    edit(recipes, '"""The convolutional CTC recognizer and its training."""',
         '"""The convolutional CTC recognizer and how it is trained, reworded."""')
    edit(tools_copy / "digits" / "plan.py", "Every choice comes from one random.Random",
         "Each choice is drawn from one random.Random")
    assert run(tools_copy, *check) == (0, [])

    # A mismatch fails the check: the test command must not pass a model its recipe no longer
    # makes.
    edit(recipes, "    epochs: int = 26\n", "    epochs: int = 27\n")
    status, lines = run(tools_copy, *check)
    assert status == 1 and len(lines) == 1
    assert lines[0].startswith("mismatch: models/spoken-digits was trained on another recipe")
    assert "setting epochs (26; now 27)" in lines[0]


def test_check_names_the_plan_the_settings_and_the_packages_that_differ(
        tools_copy, remote_pass, tmp_path):
    models = tmp_path / "models"
    committed(remote_pass, models)
    edit(tools_copy / "digits" / "plan.py", "    noise_share: float = 0.7\n",
         "    noise_share: float = 0.65\n")
    edit(tools_copy / "digits" / "recipes.py", "    width: int = 128\n", "    width: int = 96\n")
    status, lines = run(tools_copy, "check", "--remote-pass", remote_pass, "--models",
                        str(models), "--packages", "sox 14.4.2-test\nflite 2.2-5")
    ctc = [w for w in lines if "spoken-digits was trained" in w]
    streaming = [w for w in lines if "streaming-digits was trained" in w]
    assert len(ctc) == 1 and "the utterance plan" in ctc[0] and "setting" not in ctc[0]
    assert len(streaming) == 1 and "the utterance plan" in streaming[0]
    assert "setting width (128; now 96)" in streaming[0]
    # sox has another version now; flite was not recorded; nothing else is installed here.
    # Package versions alone warn without failing.
    assert sum(w.startswith("warning: ") and "sox 0.0-test, now 14.4.2-test" in w
               for w in lines) == 2
    assert len(lines) == 4 and status == 1


def test_fingerprint_holds_the_recordings_a_plan_joins(monkeypatch, tmp_path):
    audio = {"finish": "f"}
    settings = fingerprint.RECIPES["ctc"][0]
    synthetic = plan.training_plan(plan.DataSettings(utterances=40))
    joining = plan.training_plan(plan.DataSettings(utterances=40, human_share=0.5))
    assert "recordings" not in fingerprint.fingerprint(synthetic, settings, audio)
    before = fingerprint.fingerprint(joining, settings, audio)
    # One recording changed in a copy of the folder: the same plan now makes other audio.
    copy = tmp_path / "recordings"
    shutil.copytree(human.RECORDINGS, copy)
    (copy / "4_lucas_7.wav").write_bytes((copy / "4_lucas_8.wav").read_bytes())
    monkeypatch.setattr(human, "RECORDINGS", str(copy))
    after = fingerprint.fingerprint(joining, settings, audio)
    assert after["plan"] == before["plan"] and after["digest"] != before["digest"]
    assert fingerprint.differences(before, after) == [
        "the recorded speakers' words (data/human-digits)"]


def test_fingerprint_holds_the_audio_of_every_family(remote_pass):
    record = fingerprint.recipe_fingerprint("ctc", remote_pass)
    assert sorted(record["audio"]) == ["cmcc", "finish", "nanosic", "r22"]
    assert len(set(record["audio"].values())) == 4
    assert record["utterances"] == 3500 and record["settings"]["epochs"] == 26
    assert "recordings" in record


def test_check_names_what_changed_in_the_voice_recipe(tools_copy, remote_pass, tmp_path):
    models = tmp_path / "models"
    committed(remote_pass, models)
    check = ["check", "--remote-pass", remote_pass, "--models", str(models)]
    recipes = tools_copy / "digits" / "recipes.py"
    edit(recipes, "    keyframes: int = ", "    keyframes: int = 1 + ")
    edit(tools_copy / "digits" / "voice_text.py", '"Good choice.",', '"Good choices.",')
    edit(tools_copy / "digits" / "voice_lexicon.py", 'SYMBOLS = {"%": "percent"}',
         'SYMBOLS = {"%": "per cent"}')
    status, lines = run(tools_copy, *check)
    assert status == 1 and len(lines) == 1
    assert lines[0].startswith("mismatch: models/voice was trained on another recipe")
    for named in ("the training texts", "the rule FST", "setting keyframes"):
        assert named in lines[0]
    assert "--train-voice" in lines[0]
