"""The remote families: speech through a family's encoder and decoder library with remote_pass
(the audio a host gets, with the codec's delay left in it), or packet by packet through the
decoder libraries as a host calls them, for measurements that lose packets on the way."""

import concurrent.futures
import ctypes
import glob
import os
import subprocess
import sys
import tempfile

from .audio import read_wav, write_wav
from .plan import FAMILIES

# The paths a held-out utterance takes to the recognizer: directly, then through each family.
PATHS = ("pcm",) + FAMILIES
# family: (library stem, packet bytes, PCM bytes per packet)
PACKETS = {
    "nanosic": ("remote_nanosic", 60, 640),
    "r22": ("remote_r22", 57, 240),
    "cmcc": ("remote_cmcc", 40, 640),
}
# Input and output files per remote_pass call: one process start for many files.
BATCH = 100


def remote_pass_files(remote_pass, family, pairs):
    """Runs remote_pass on [(input WAV, output WAV)], a batch of files per call."""
    for start in range(0, len(pairs), BATCH):
        arguments = [name for pair in pairs[start:start + BATCH] for name in pair]
        subprocess.run([remote_pass, family] + arguments, check=True)


def route_files(remote_pass, files, folder):
    """{path: {file: WAV file}}: each file as it is ("pcm") and through each family, the decoded
    audio written into folder."""
    routed = {"pcm": {f: f for f in files}}
    for family in FAMILIES:
        routed[family] = {f: os.path.join(folder, family + "-" + os.path.basename(f))
                          for f in files}
        remote_pass_files(remote_pass, family, list(routed[family].items()))
    return routed


def pass_samples(remote_pass, family, samples, folder):
    """The audio remote_pass gives back for each of these sample arrays."""
    pairs = []
    for i, pcm in enumerate(samples):
        source = os.path.join(folder, f"{i}.wav")
        write_wav(source, pcm)
        pairs.append((source, os.path.join(folder, f"{i}-{family}.wav")))
    remote_pass_files(remote_pass, family, pairs)
    return [read_wav(out) for _, out in pairs]


def through_families(jobs, samples, remote_pass, threads):
    """Replaces the samples of jobs that name a family with what that family's decoder gives."""
    batches = []
    for family in FAMILIES:
        chosen = [i for i, job in enumerate(jobs) if job.family == family]
        batches += [(family, chosen[at:at + BATCH]) for at in range(0, len(chosen), BATCH)]
    with tempfile.TemporaryDirectory(prefix="speech-model-") as scratch:
        def run(batch):
            family, indices = batch
            folder = tempfile.mkdtemp(dir=scratch)
            passed = pass_samples(remote_pass, family, [samples[i] for i in indices], folder)
            for i, pcm in zip(indices, passed):
                samples[i] = pcm

        with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
            list(pool.map(run, batches))


def load_decoder(build, family):
    """The family's decoder library in BUILD_DIR: (create, decode, destroy)."""
    stem = PACKETS[family][0]
    found = glob.glob(os.path.join(build, "decoders", "*", "lib%s-*.so" % stem))
    if len(found) != 1:
        sys.exit("no single %s library under %s" % (stem, build))
    library = ctypes.CDLL(found[0])
    create = getattr(library, family + "_decoder_create")
    create.restype = ctypes.c_void_p
    decode = getattr(library, family + "_decoder_decode")
    decode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                       ctypes.c_int]
    destroy = getattr(library, family + "_decoder_destroy")
    destroy.argtypes = [ctypes.c_void_p]
    return create, decode, destroy


def decode_packets(decoder, family, packets, lost=(), zeros=False):
    """The PCM bytes a host gets from these packets when the ones numbered in `lost` never arrive:
    their audio is missing, or with zeros, one packet's length of zero samples stands in its
    place."""
    create, decode, destroy = decoder
    _, packet_bytes, pcm_bytes = PACKETS[family]
    handle = create()
    if not handle:
        sys.exit("the %s decoder could not be created" % family)
    output = ctypes.create_string_buffer(pcm_bytes)
    pcm = bytearray()
    for k in range(len(packets) // packet_bytes):
        if k in lost:
            pcm += bytes(pcm_bytes) if zeros else b""
            continue
        result = decode(handle, packets[k * packet_bytes:(k + 1) * packet_bytes], packet_bytes,
                        output, pcm_bytes)
        if result == pcm_bytes:
            pcm += output.raw
        elif result == -22:
            sys.exit("the %s decoder refused the call's arguments" % family)
    destroy(handle)
    return bytes(pcm)


def encode_packets(remote_packets, family, wav, folder):
    """The packets remote_packets (a build's encoders) makes of a WAV file."""
    packet_file = os.path.join(folder, "packets")
    subprocess.run([remote_packets, family, wav, packet_file], check=True)
    with open(packet_file, "rb") as f:
        return f.read()
