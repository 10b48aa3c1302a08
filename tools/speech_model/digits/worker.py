"""asr_worker driven over its pipes as a host drives it (docs/PROTOCOL.md, section 4): started
with its eight arguments, then for each utterance a reset, chunks of 16 kHz 16-bit PCM (at most
32000 bytes each), an end of utterance, one JSON line read back per message."""

import concurrent.futures
import json
import os
import struct
import subprocess
import time

import numpy as np

from .audio import read_wav

RESET = 0xFFFFFFFF
END_OF_UTTERANCE = 0
# The largest chunk the worker takes, and what a host sends by default: one second.
LARGEST_CHUNK_SAMPLES = 16000


class WorkerError(RuntimeError):
    pass


def ctc_model(model_dir):
    """The kind and model arguments of a recognizer in the FireRedASR CTC layout."""
    return "fire_red_ctc", [os.path.join(model_dir, "model.onnx"), "", "",
                            os.path.join(model_dir, "tokens.txt")]


def transducer_model(model_dir):
    """The kind and model arguments of a streaming transducer in the Zipformer layout."""
    return "zipformer", [os.path.join(model_dir, f) for f in
                         ("encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt")]


class WorkerProcess:
    """A worker started as a host starts it (self.process), ended as a host ends it."""

    def close(self):
        """Ends the worker as a host does, by closing its input; returns its exit status."""
        self.process.stdin.close()
        return self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class AsrWorker(WorkerProcess):
    """One asr_worker process: model is (kind, [model, decoder, joiner, tokens])."""

    def __init__(self, program, model, threads=1, method="greedy_search", hotwords=""):
        kind, files = model
        self.process = subprocess.Popen(
            [program, kind, *files, str(threads), method, hotwords], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.ready = self._reply()
        if not self.ready.get("ready"):
            self.close()
            raise WorkerError(f"{program} did not start: {self.ready}")

    def _reply(self):
        line = self.process.stdout.readline()
        if not line:
            self.process.stdin.close()
            raise WorkerError(f"asr_worker ended with status {self.process.wait()}")
        return json.loads(line)

    def _send(self, word, payload=b""):
        self.process.stdin.write(struct.pack("<I", word) + payload)
        self.process.stdin.flush()
        return self._reply()

    def _result_text(self, reply):
        if "result" not in reply:
            raise WorkerError(f"asr_worker answered {reply} where a result was due")
        return reply["result"]["text"]

    def recognise(self, pcm, chunk_samples=LARGEST_CHUNK_SAMPLES):
        """One utterance: (partials, final text), partials [(samples sent so far, the text after
        that chunk, seconds until its reply)] for every chunk."""
        pcm = np.asarray(pcm, dtype="<i2")
        if not self._send(RESET).get("reset"):
            raise WorkerError("asr_worker did not answer a reset with a reset line")
        partials = []
        for at in range(0, len(pcm), chunk_samples):
            data = pcm[at:at + chunk_samples].tobytes()
            began = time.perf_counter()
            reply = self._send(len(data), data)
            partials.append((min(len(pcm), at + chunk_samples), self._result_text(reply),
                             time.perf_counter() - began))
        return partials, self._result_text(self._send(END_OF_UTTERANCE))

    def hear(self, pcm, chunk_samples=LARGEST_CHUNK_SAMPLES):
        """The final text of one utterance."""
        return self.recognise(pcm, chunk_samples)[1]



def recognise_files(program, model, files, chunk_samples=LARGEST_CHUNK_SAMPLES,
                    method="greedy_search"):
    """Every WAV file through one worker, one inference thread, in order: [(partials, final)]."""
    with AsrWorker(program, model, method=method) as worker:
        return [worker.recognise(read_wav(f), chunk_samples) for f in files]


def recognise_tasks(program, model, tasks, jobs):
    """tasks: [(method, chunk_samples, files)], each on a worker of its own, `jobs` workers at a
    time; their results in the order of the tasks."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(lambda task: recognise_files(program, model, task[2], task[1],
                                                          task[0]), tasks))


def voice_arguments(voice_dir, threads=1):
    """matcha_worker's seven arguments for a voice folder in the layout of models/voice/."""
    return [os.path.join(voice_dir, name) for name in
            ("acoustic.onnx", "vocoder.onnx", "lexicon.txt", "tokens.txt", "rules.fst")] + \
        [str(threads), ""]


class MatchaWorker(WorkerProcess):
    """One matcha_worker process, started as a host starts it (docs/PROTOCOL.md): its seven
    arguments, then the 4-byte sample rate once the voice is loaded; each request is the text's
    length, a scale percent and the text, each reply a byte count and 16-bit PCM."""

    def __init__(self, program, arguments):
        began = time.perf_counter()
        self.process = subprocess.Popen([program, *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        head = self.process.stdout.read(4)
        if len(head) != 4:
            self.process.stdin.close()
            raise WorkerError(f"matcha_worker ended with status {self.process.wait()}")
        self.load_seconds = time.perf_counter() - began
        self.sample_rate = struct.unpack("<i", head)[0]

    def say(self, text, scale_percent=100):
        """(int16 samples, seconds until the reply's byte count arrived)."""
        data = text.encode()
        began = time.perf_counter()
        self.process.stdin.write(struct.pack("<II", len(data), scale_percent) + data)
        self.process.stdin.flush()
        head = self.process.stdout.read(4)
        if len(head) != 4:
            self.process.stdin.close()
            raise WorkerError(f"matcha_worker ended with status {self.process.wait()} "
                              f"on {text!r}")
        first = time.perf_counter() - began
        count = struct.unpack("<i", head)[0]
        pcm = self.process.stdout.read(count)
        return np.frombuffer(pcm, dtype="<i2").copy(), first
