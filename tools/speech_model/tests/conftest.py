"""The speech tools' tests: the package is imported from tools/speech_model; the build
(VOICE_BUILD_DIR, build/ by default) gives asr_worker and remote_pass, and
VOICE_SPEECH_HELDOUT_DIR the held-out utterances (scripts/speech-model.sh --test sets both)."""

import os
import sys

import pytest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(os.path.dirname(TOOLS))
sys.path.insert(0, TOOLS)


def built(relative):
    path = os.path.join(os.environ.get("VOICE_BUILD_DIR") or os.path.join(ROOT, "build"),
                        relative)
    if not os.access(path, os.X_OK):
        pytest.skip(f"{relative} is not built (scripts/setup.sh)")
    return path


@pytest.fixture
def remote_pass():
    return built("tools/speech_model/remote_pass")


@pytest.fixture
def asr_worker():
    return built("workers/asr_worker")


@pytest.fixture
def heldout_dir():
    folder = os.environ.get("VOICE_SPEECH_HELDOUT_DIR")
    if not folder:
        pytest.skip("VOICE_SPEECH_HELDOUT_DIR names no held-out set "
                    "(scripts/speech-model.sh --heldout)")
    return folder
