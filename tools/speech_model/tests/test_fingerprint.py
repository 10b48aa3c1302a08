"""The fingerprint of what a recipe makes: kept by a pure refactor, moved by a change to what the
recipe makes, and named by the check of the committed models."""

import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import TOOLS
from digits import fingerprint


@pytest.fixture
def tools_copy(tmp_path):
    """A copy of the speech tools' package and fingerprint command, to edit."""
    shutil.copytree(os.path.join(TOOLS, "digits"), tmp_path / "tools" / "digits",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.join(TOOLS, "fingerprint.py"), tmp_path / "tools")
    return tmp_path / "tools"


def run(tools, *arguments):
    done = subprocess.run([sys.executable, str(tools / "fingerprint.py"), *arguments],
                          capture_output=True, text=True, check=True)
    return done.stdout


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


def test_check_is_silent_after_a_docstring_edit_and_names_an_epoch_count(
        tools_copy, remote_pass, tmp_path):
    models = tmp_path / "models"
    committed(remote_pass, models)
    check = ["check", "--remote-pass", remote_pass, "--models", str(models)]
    assert run(tools_copy, *check) == ""

    recipes = tools_copy / "digits" / "recipes.py"
    edit(recipes, '"""The convolutional CTC recognizer and its training."""',
         '"""The convolutional CTC recognizer and how it is trained, reworded."""')
    edit(tools_copy / "digits" / "plan.py", "Every choice comes from one random.Random",
         "Each choice is drawn from one random.Random")
    assert run(tools_copy, *check) == ""

    edit(recipes, "    epochs: int = 36\n", "    epochs: int = 37\n")
    warnings = run(tools_copy, *check).splitlines()
    assert len(warnings) == 1
    assert "spoken-digits" in warnings[0] and "setting epochs (36; now 37)" in warnings[0]


def test_check_names_the_plan_the_settings_and_the_packages_that_differ(
        tools_copy, remote_pass, tmp_path):
    models = tmp_path / "models"
    committed(remote_pass, models)
    edit(tools_copy / "digits" / "plan.py", "    flite_share: float = 0.6\n",
         "    flite_share: float = 0.55\n")
    edit(tools_copy / "digits" / "recipes.py", "    width: int = 128\n", "    width: int = 96\n")
    warnings = run(tools_copy, "check", "--remote-pass", remote_pass, "--models", str(models),
                   "--packages", "sox 14.4.2-test\nflite 2.2-5").splitlines()
    ctc = [w for w in warnings if "spoken-digits was trained" in w]
    streaming = [w for w in warnings if "streaming-digits was trained" in w]
    assert len(ctc) == 1 and "the utterance plan" in ctc[0] and "setting" not in ctc[0]
    assert len(streaming) == 1 and "the utterance plan" in streaming[0]
    assert "setting width (128; now 96)" in streaming[0]
    # sox has another version now; flite was not recorded; nothing else is installed here.
    assert sum("sox 0.0-test, now 14.4.2-test" in w for w in warnings) == 2
    assert len(warnings) == 4


def test_fingerprint_holds_the_audio_of_every_family(remote_pass):
    record = fingerprint.recipe_fingerprint("ctc", remote_pass)
    assert sorted(record["audio"]) == ["cmcc", "finish", "nanosic", "r22"]
    assert len(set(record["audio"].values())) == 4
    assert record["utterances"] == 3500 and record["settings"]["epochs"] == 36
