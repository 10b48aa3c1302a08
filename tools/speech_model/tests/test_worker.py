"""The worker client against the real asr_worker and the committed recognizers, on one held-out
utterance: what the demo sent (one inference thread, chunks of 32000 bytes, remote_pass's audio
with its delay), and 0.1 s chunks to the streaming kind."""

import os
import tempfile

import pytest

from digits import scoring
from digits.audio import read_wav
from digits.families import PATHS, route_files
from digits.heldout import read_heldout
from digits.worker import AsrWorker, WorkerError, ctc_model, transducer_model

from conftest import ROOT

MODELS = os.path.join(ROOT, "models")


@pytest.fixture
def utterance(heldout_dir):
    # A flite rms utterance at full band that the committed models hear exactly on every path.
    return next(u for u in read_heldout(heldout_dir, band="full") if u.name == "rms-002.wav")


def test_offline_kind_answers_every_chunk_with_a_placeholder_and_hears_the_digits(
        asr_worker, remote_pass, utterance):
    pcm = read_wav(utterance.path)
    with tempfile.TemporaryDirectory() as scratch, \
            AsrWorker(asr_worker, ctc_model(os.path.join(MODELS, "spoken-digits"))) as worker:
        assert worker.ready["streaming"] is False
        partials, final = worker.recognise(pcm)
        assert [sent for sent, _, _ in partials] == [
            min(len(pcm), at + 16000) for at in range(0, len(pcm), 16000)]
        assert {text for _, text, _ in partials} == {""}
        assert scoring.digits_only(final) == utterance.digits
        routed = route_files(remote_pass, [utterance.path], scratch)
        for path in PATHS[1:]:
            decoded = read_wav(routed[path][utterance.path])
            # The family's audio comes back with the codec's delay in it, longer than sent.
            assert len(decoded) > len(pcm)
            assert scoring.digits_only(worker.hear(decoded)) == utterance.digits


def test_streaming_kind_grows_its_partial_results_chunk_by_chunk(asr_worker, utterance):
    pcm = read_wav(utterance.path)
    model = transducer_model(os.path.join(MODELS, "streaming-digits"))
    with AsrWorker(asr_worker, model) as worker:
        assert worker.ready["streaming"] is True
        partials, final = worker.recognise(pcm, 1600)
    texts = [scoring.digits_only(text) for _, text, _ in partials]
    assert len(texts) == -(-len(pcm) // 1600)
    assert all(final.startswith(a) and b.startswith(a) for a, b in zip(texts, texts[1:]))
    assert texts[0] == "" and scoring.digits_only(final) == utterance.digits


def test_a_worker_that_cannot_load_its_model_is_reported(asr_worker, tmp_path):
    with pytest.raises(WorkerError, match="status 4"):
        AsrWorker(asr_worker, ctc_model(str(tmp_path)))
