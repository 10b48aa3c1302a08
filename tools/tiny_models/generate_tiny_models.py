#!/usr/bin/env python3
"""Writes kilobyte-sized sherpa-onnx models that speak and hear a tone language.

Digit d is a pure tone of 500 + 300*d Hz. The recognizers turn the tones of a
16 kHz signal into digit text ("314" for the tones of 3, 1 and 4); the Matcha
acoustic model and vocoder turn digit text back into those tones. Every output
really comes from its input, so a worker driving these models through the real
sherpa-onnx library is tested end to end without downloading anything.

Layout written under --out:

  zipformer/        encoder.onnx decoder.onnx joiner.onnx tokens.txt (streaming)
  sense-voice/      model.onnx tokens.txt
  fire-red-asr-ctc/ model.onnx tokens.txt
  matcha/           acoustic.onnx vocoder.onnx lexicon.txt tokens.txt digits.fst
                    acoustic-long-pauses.onnx  (250 ms pauses, where silence scaling acts)
                    acoustic-60s.onnx           ("5" gives exactly 60 s at 16 kHz)
                    vocoder-one-extra.onnx      (one sample more than acoustic-60s allows)
                    vocoder-vocos.onnx          (the Vocos kind of vocoder)
                    acoustic-22050.onnx vocoder-22050.onnx  (a voice at 22050 Hz)

Only standard ONNX operators at opset 13 and IR version 8 are used, which
the onnxruntime bundled with sherpa-onnx 1.13.4 loads.
"""

import argparse
import math
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 8

DIGITS = 10
SAMPLE_RATE = 16000
MEL_BINS = 80


def tone_hz(digit):
    return 500 + 300 * digit


# Level of a full-scale tone in its own mel bin, as kaldi-native-fbank computes
# it: the streaming front end works on samples in [-1, 1] with the bank up to
# 7600 Hz, the offline ones on samples scaled by 32768 up to 8000 Hz. The rise
# with frequency comes mostly from the 0.97 pre-emphasis.
REF_ONLINE = [6.1, 7.0, 7.6, 8.0, 8.7, 9.0, 9.3, 9.3, 9.7, 10.0]
REF_OFFLINE = [26.7, 27.9, 28.5, 29.1, 29.6, 29.9, 29.9, 30.0, 30.4, 30.8]

# A tone counts as present above amplitude 0.01: scores are about
# 2 ln(amplitude) relative to a full-scale tone.
PRESENCE_THRESHOLD = 2.0 * math.log(0.01)

# What the offline models' CMVN subtracts; the scores are built so that this
# offset cancels.
OFFLINE_MEAN = 29.0


def mel(f):
    return 1127.0 * math.log(1.0 + f / 700.0)


def mel_bin(f, high_hz):
    """The kaldi mel bin (0-based) whose centre lies nearest to f."""
    lo, hi = mel(20.0), mel(high_hz)
    step = (hi - lo) / (MEL_BINS + 1)
    centres = [lo + (m + 1) * step for m in range(MEL_BINS)]
    target = mel(f)
    return min(range(MEL_BINS), key=lambda m: abs(centres[m] - target))


ONLINE_BINS = [mel_bin(tone_hz(d), 7600.0) for d in range(DIGITS)]
OFFLINE_BINS = [mel_bin(tone_hz(d), 8000.0) for d in range(DIGITS)]


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def finish(graph, props, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="voice-native tiny models")
    model.ir_version = IR_VERSION
    helper.set_model_props(model, {k: str(v) for k, v in props.items()})
    onnx.checker.check_model(model)
    onnx.save(model, path)


def float_list(values):
    # sherpa-onnx splits on commas and tolerates no trailing blanks.
    return ",".join("%g" % v for v in values)


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")


# ---------------------------------------------------------------------------
# Streaming Zipformer transducer


def zipformer_encoder(path):
    chunk = 32          # feature frames consumed per call
    lookahead = 13      # unused right context, like a real model's
    subsampling = 4     # one encoder frame per 40 ms keeps timestamps honest
    out_frames = chunk // subsampling
    vocab = DIGITS + 1

    select = np.zeros((MEL_BINS, DIGITS), np.float32)
    for d, b in enumerate(ONLINE_BINS):
        select[b, d] = 1.0
    nodes = [
        helper.make_node("Slice", ["x", "zero1", "chunk1", "one1"], ["chunk_x"]),
        helper.make_node("MatMul", ["chunk_x", "select"], ["tone_level"]),
        helper.make_node("Sub", ["tone_level", "reference"], ["score_frames"]),
        helper.make_node("Reshape", ["score_frames", "grouped_shape"], ["score_grouped"]),
        helper.make_node("ReduceMean", ["score_grouped"], ["score"], axes=[2], keepdims=0),
        helper.make_node("ReduceMax", ["score"], ["loudest"], axes=[2], keepdims=1),
        helper.make_node("Equal", ["score", "loudest"], ["is_loudest"]),
        helper.make_node("Greater", ["score", "threshold"], ["is_audible"]),
        helper.make_node("And", ["is_loudest", "is_audible"], ["present_bool"]),
        helper.make_node("Cast", ["present_bool"], ["present"], to=TensorProto.FLOAT),
        # The presence vector of the previous call's last frame travels in
        # cached_key, so a tone spanning two calls is announced once.
        helper.make_node("Transpose", ["cached_key"], ["carried"], perm=[1, 0, 2]),
        helper.make_node("Slice", ["present", "zero1", "last_start1", "one1"], ["present_head"]),
        helper.make_node("Concat", ["carried", "present_head"], ["before"], axis=1),
        helper.make_node("Sub", ["one", "before"], ["absent_before"]),
        helper.make_node("Mul", ["present", "absent_before"], ["onset"]),
        helper.make_node("Mul", ["onset", "twenty"], ["onset_scaled"]),
        helper.make_node("Sub", ["onset_scaled", "ten"], ["digit_logits"]),
        helper.make_node("Mul", ["digit_logits", "zero_f"], ["zeros_like"]),
        helper.make_node("Slice", ["zeros_like", "zero1", "one1", "two1"], ["blank_logit"]),
        helper.make_node("Concat", ["blank_logit", "digit_logits"], ["encoder_out"], axis=2),
        helper.make_node("Slice", ["present", "last_start1", "last_end1", "one1"], ["present_tail"]),
        helper.make_node("Transpose", ["present_tail"], ["new_cached_key"], perm=[1, 0, 2]),
        helper.make_node("Add", ["processed_lens", "frames_out"], ["new_processed_lens"]),
    ]
    state_specs = [
        ("cached_nonlin_attn", [1, "N", 1, 3]),
        ("cached_val1", [1, "N", 1]),
        ("cached_val2", [1, "N", 1]),
        ("cached_conv1", ["N", 4, 1]),
        ("cached_conv2", ["N", 4, 1]),
        ("embed_states", ["N", 128, 3, 19]),
    ]
    for name, _ in state_specs:
        nodes.append(helper.make_node("Identity", [name], ["new_" + name]))

    inits = [
        const("select", select),
        const("reference", np.asarray(REF_ONLINE, np.float32)),
        const("grouped_shape", np.asarray([-1, out_frames, subsampling, DIGITS], np.int64)),
        const("threshold", np.float32(PRESENCE_THRESHOLD)),
        const("one", np.float32(1.0)),
        const("twenty", np.float32(20.0)),
        const("ten", np.float32(10.0)),
        const("zero_f", np.float32(0.0)),
        const("zero1", np.asarray([0], np.int64)),
        const("one1", np.asarray([1], np.int64)),
        const("two1", np.asarray([2], np.int64)),
        const("chunk1", np.asarray([chunk], np.int64)),
        const("last_start1", np.asarray([out_frames - 1], np.int64)),
        const("last_end1", np.asarray([out_frames], np.int64)),
        const("frames_out", np.asarray(out_frames, np.int64)),
    ]
    # sherpa-onnx feeds the states by position: features, six per layer, then
    # embed_states and processed_lens.
    f = TensorProto.FLOAT
    inputs = [helper.make_tensor_value_info("x", f, ["N", chunk + lookahead, MEL_BINS]),
              helper.make_tensor_value_info("cached_key", f, [1, "N", DIGITS])]
    outputs = [helper.make_tensor_value_info("encoder_out", f, ["N", out_frames, vocab]),
               helper.make_tensor_value_info("new_cached_key", f, [1, "N", DIGITS])]
    for name, shape in state_specs:
        inputs.append(helper.make_tensor_value_info(name, f, shape))
        outputs.append(helper.make_tensor_value_info("new_" + name, f, shape))
    inputs.append(helper.make_tensor_value_info("processed_lens", TensorProto.INT64, ["N"]))
    outputs.append(helper.make_tensor_value_info("new_processed_lens", TensorProto.INT64, ["N"]))

    graph = helper.make_graph(nodes, "tone_encoder", inputs, outputs, inits)
    finish(graph, {
        "model_type": "zipformer2",
        "encoder_dims": 4,
        "query_head_dims": 10,
        "value_head_dims": 1,
        "num_heads": 1,
        "num_encoder_layers": 1,
        "cnn_module_kernels": 3,
        "left_context_len": 1,
        "T": chunk + lookahead,
        "decode_chunk_len": chunk,
    }, path)


def zipformer_decoder(path):
    vocab = DIGITS + 1
    # Row vocab is all zeros: the start context -1 gathers it.
    table = np.zeros((vocab + 1, vocab), np.float32)
    table[:vocab, :] = np.eye(vocab, dtype=np.float32)
    nodes = [
        helper.make_node("Slice", ["y", "one1", "two1", "one1"], ["last_token"]),
        helper.make_node("Gather", ["table", "last_token"], ["gathered"], axis=0),
        helper.make_node("Squeeze", ["gathered", "one1"], ["decoder_out"]),
    ]
    inits = [const("table", table), const("one1", np.asarray([1], np.int64)),
             const("two1", np.asarray([2], np.int64))]
    graph = helper.make_graph(
        nodes, "tone_decoder",
        [helper.make_tensor_value_info("y", TensorProto.INT64, ["N", 2])],
        [helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", vocab])], inits)
    finish(graph, {"vocab_size": vocab, "context_size": 2}, path)


def zipformer_joiner(path):
    vocab = DIGITS + 1
    # The tone language has no token context: the decoder's output is weighed
    # by zero, and only the encoder frame decides.
    nodes = [
        helper.make_node("MatMul", ["decoder_out", "ignore"], ["context"]),
        helper.make_node("Add", ["encoder_out", "context"], ["logit"]),
    ]
    inits = [const("ignore", np.zeros((vocab, vocab), np.float32))]
    f = TensorProto.FLOAT
    graph = helper.make_graph(
        nodes, "tone_joiner",
        [helper.make_tensor_value_info("encoder_out", f, ["N", vocab]),
         helper.make_tensor_value_info("decoder_out", f, ["N", vocab])],
        [helper.make_tensor_value_info("logit", f, ["N", vocab])], inits)
    finish(graph, {}, path)


def asr_tokens():
    return ["<blk> 0"] + ["%d %d" % (d, d + 1) for d in range(DIGITS)]


# ---------------------------------------------------------------------------
# SenseVoice

SENSE_VOICE_SPECIALS = ["<|zh|>", "<|en|>", "<|yue|>", "<|ja|>", "<|ko|>", "<|nospeech|>",
                        "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>", "<|woitn|>"]


def sense_voice(path):
    lfr_window = 7
    feature_dim = MEL_BINS * lfr_window
    vocab = 1 + DIGITS + len(SENSE_VOICE_SPECIALS)
    token_id = {s: 1 + DIGITS + i for i, s in enumerate(SENSE_VOICE_SPECIALS)}

    # Body: each digit's score is the mean level of its bin over the stacked
    # frames, relative to a full-scale tone; blank sits at the presence
    # threshold and the special tokens never win.
    weights = np.zeros((feature_dim, vocab), np.float32)
    bias = np.full((vocab,), -1000.0, np.float32)
    bias[0] = PRESENCE_THRESHOLD
    for d, b in enumerate(OFFLINE_BINS):
        for k in range(lfr_window):
            weights[k * MEL_BINS + b, 1 + d] = 1.0 / lfr_window
        bias[1 + d] = -(REF_OFFLINE[d] - OFFLINE_MEAN)

    # Prefix: the library reads the first four decoded tokens as language,
    # emotion, event and text-norm tag. The query ids gather one-hot rows.
    query_rows = 16
    prefix_table = np.full((query_rows, vocab), -100.0, np.float32)
    row_token = {0: "<|en|>", 3: "<|zh|>", 4: "<|en|>", 7: "<|yue|>", 11: "<|ja|>",
                 12: "<|ko|>", 2: "<|NEUTRAL|>", 1: "<|Speech|>", 14: "<|withitn|>",
                 15: "<|woitn|>"}
    for q in range(query_rows):
        prefix_table[q, token_id[row_token.get(q, "<|nospeech|>")]] = 0.0

    nodes = [
        helper.make_node("MatMul", ["x", "weights"], ["weighted"]),
        helper.make_node("Add", ["weighted", "bias"], ["body"]),
        helper.make_node("Mul", ["language", "zero_i"], ["zero_n"]),
        helper.make_node("Add", ["zero_n", "emotion_query"], ["emotion_n"]),
        helper.make_node("Add", ["zero_n", "event_query"], ["event_n"]),
        helper.make_node("Unsqueeze", ["language", "one1"], ["q0"]),
        helper.make_node("Unsqueeze", ["emotion_n", "one1"], ["q1"]),
        helper.make_node("Unsqueeze", ["event_n", "one1"], ["q2"]),
        helper.make_node("Unsqueeze", ["text_norm", "one1"], ["q3"]),
        helper.make_node("Concat", ["q0", "q1", "q2", "q3"], ["queries"], axis=1),
        helper.make_node("Clip", ["queries", "query_min", "query_max"], ["queries_in_range"]),
        helper.make_node("Gather", ["prefix_table", "queries_in_range"], ["prefix"], axis=0),
        helper.make_node("Concat", ["prefix", "body"], ["logits"], axis=1),
    ]
    inits = [
        const("weights", weights), const("bias", bias), const("prefix_table", prefix_table),
        const("zero_i", np.int32(0)), const("emotion_query", np.int32(2)),
        const("event_query", np.int32(1)), const("one1", np.asarray([1], np.int64)),
        # Ids beyond the table read as "no speech" rather than failing.
        const("query_min", np.int32(0)), const("query_max", np.int32(query_rows - 1)),
    ]
    i32 = TensorProto.INT32
    graph = helper.make_graph(
        nodes, "tone_sense_voice",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", feature_dim]),
         helper.make_tensor_value_info("x_length", i32, ["N"]),
         helper.make_tensor_value_info("language", i32, ["N"]),
         helper.make_tensor_value_info("text_norm", i32, ["N"])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "T4", vocab])], inits)
    finish(graph, {
        "vocab_size": vocab,
        "blank_id": 0,
        "lfr_window_size": lfr_window,
        "lfr_window_shift": 6,
        "normalize_samples": 0,
        "with_itn": 14,
        "without_itn": 15,
        "lang_auto": 0,
        "lang_zh": 3,
        "lang_en": 4,
        "lang_yue": 7,
        "lang_ja": 11,
        "lang_ko": 12,
        "neg_mean": float_list([-OFFLINE_MEAN] * feature_dim),
        "inv_stddev": float_list([1.0] * feature_dim),
    }, path)
    return ["<blk> 0"] + ["%d %d" % (d, d + 1) for d in range(DIGITS)] + \
        ["%s %d" % (s, token_id[s]) for s in SENSE_VOICE_SPECIALS]


# ---------------------------------------------------------------------------
# FireRedASR CTC


def fire_red_ctc(path):
    vocab = DIGITS + 1
    weights = np.zeros((MEL_BINS, vocab), np.float32)
    bias = np.zeros((vocab,), np.float32)
    bias[0] = PRESENCE_THRESHOLD
    for d, b in enumerate(OFFLINE_BINS):
        weights[b, 1 + d] = 1.0
        bias[1 + d] = -(REF_OFFLINE[d] - OFFLINE_MEAN)
    nodes = [
        helper.make_node("MatMul", ["x", "weights"], ["weighted"]),
        helper.make_node("Add", ["weighted", "bias"], ["frame_logits"]),
        helper.make_node("Transpose", ["frame_logits"], ["by_time"], perm=[0, 2, 1]),
        # onnxruntime's pooling refuses an empty time axis, and folds a zero
        # pad into the pool: a non-zero pad keeps empty audio decodable.
        helper.make_node("Pad", ["by_time", "tail_pads", "pad_value"], ["padded"], mode="constant"),
        helper.make_node("AveragePool", ["padded"], ["pooled"], kernel_shape=[4], strides=[4]),
        helper.make_node("Transpose", ["pooled"], ["pooled_frames"], perm=[0, 2, 1]),
        helper.make_node("LogSoftmax", ["pooled_frames"], ["log_probs"], axis=-1),
        helper.make_node("Div", ["x_length", "four"], ["log_probs_length"]),
    ]
    inits = [
        const("weights", weights), const("bias", bias),
        const("tail_pads", np.asarray([0, 0, 0, 0, 0, 3], np.int64)),
        const("pad_value", np.float32(-1.0)), const("four", np.int64(4)),
    ]
    graph = helper.make_graph(
        nodes, "tone_fire_red_ctc",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", MEL_BINS]),
         helper.make_tensor_value_info("x_length", TensorProto.INT64, ["N"])],
        # The library takes the vocabulary size from this static last axis.
        [helper.make_tensor_value_info("log_probs", TensorProto.FLOAT, ["N", "T4", vocab]),
         helper.make_tensor_value_info("log_probs_length", TensorProto.INT64, ["N"])], inits)
    finish(graph, {
        "model_type": "fire-red-asr-2-ctc",
        "subsampling_factor": 4,
        "cmvn_mean": float_list([OFFLINE_MEAN] * MEL_BINS),
        "cmvn_inv_stddev": float_list([1.0] * MEL_BINS),
    }, path)


# ---------------------------------------------------------------------------
# Matcha acoustic model, vocoders, lexicon, tokens, rule FST

FRAME = 160             # samples per mel frame (10 ms): every tone repeats in it
TONE_AMPLITUDE = 0.5


def matcha_acoustic(path, pad_frames, digit_frames, sample_rate=SAMPLE_RATE):
    durations = np.asarray([pad_frames] + [digit_frames] * DIGITS, np.float32)
    # Row 0 (the pad between tokens) is silence; digit d lights channel d.
    mel_table = np.zeros((DIGITS + 1, MEL_BINS), np.float32)
    for d in range(DIGITS):
        mel_table[d + 1, d] = 1.0
    nodes = [
        helper.make_node("Squeeze", ["x", "zero1"], ["ids"]),
        helper.make_node("Gather", ["durations", "ids"], ["base_frames"], axis=0),
        helper.make_node("Mul", ["base_frames", "length_scale"], ["scaled_frames"]),
        helper.make_node("Ceil", ["scaled_frames"], ["rounded_frames"]),
        helper.make_node("Max", ["rounded_frames", "one_f"], ["token_frames_f"]),
        helper.make_node("Cast", ["token_frames_f"], ["token_frames"], to=TensorProto.INT64),
        helper.make_node("CumSum", ["token_frames", "zero"], ["token_ends"]),
        helper.make_node("Sub", ["token_ends", "token_frames"], ["token_starts"]),
        helper.make_node("ReduceSum", ["token_frames", "zero1"], ["frame_count"], keepdims=1),
        helper.make_node("ConstantOfShape", ["frame_count"], ["no_marks"],
                         value=helper.make_tensor("v", TensorProto.INT64, [1], [0])),
        helper.make_node("Mul", ["token_starts", "zero"], ["zeros_t"]),
        helper.make_node("Add", ["zeros_t", "one"], ["ones_t"]),
        # A mark at each token's first frame; their running sum, less one, is
        # the token index of every frame (memory in the text plus frame count).
        helper.make_node("ScatterElements", ["no_marks", "token_starts", "ones_t"], ["marks"], axis=0),
        helper.make_node("CumSum", ["marks", "zero"], ["marks_so_far"]),
        helper.make_node("Sub", ["marks_so_far", "one"], ["frame_token"]),
        helper.make_node("Gather", ["ids", "frame_token"], ["frame_ids"], axis=0),
        helper.make_node("Gather", ["mel_table", "frame_ids"], ["frame_mel"], axis=0),
        helper.make_node("Transpose", ["frame_mel"], ["mel_by_channel"], perm=[1, 0]),
        helper.make_node("Unsqueeze", ["mel_by_channel", "zero1"], ["mel"]),
    ]
    inits = [
        const("durations", durations), const("mel_table", mel_table),
        const("zero1", np.asarray([0], np.int64)), const("zero", np.int64(0)),
        const("one", np.int64(1)), const("one_f", np.float32(1.0)),
    ]
    i64, f = TensorProto.INT64, TensorProto.FLOAT
    graph = helper.make_graph(
        nodes, "tone_matcha",
        [helper.make_tensor_value_info("x", i64, [1, "T"]),
         helper.make_tensor_value_info("x_length", i64, [1]),
         helper.make_tensor_value_info("noise_scale", f, [1]),
         helper.make_tensor_value_info("length_scale", f, [1])],
        [helper.make_tensor_value_info("mel", f, [1, MEL_BINS, "F"])], inits)
    finish(graph, {
        "model_type": "matcha-tts",
        "sample_rate": sample_rate,
        "n_speakers": 1,
        "use_eos_bos": 0,
        "pad_id": 0,
        "jieba": 1,
        "has_espeak": 0,
        "version": 1,
        "voice": "digits",
    }, path)


def tone_basis(frame, sample_rate):
    n = np.arange(frame)
    return np.stack([TONE_AMPLITUDE * np.sin(2.0 * np.pi * tone_hz(d) * n / sample_rate)
                     for d in range(DIGITS)]).astype(np.float32)


def hifigan_vocoder(path, extra_samples=0, frame=FRAME, sample_rate=SAMPLE_RATE):
    nodes = [
        helper.make_node("Slice", ["mel", "zero1", "digits1", "one1"], ["digit_channels"]),
        helper.make_node("Transpose", ["digit_channels"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "basis"], ["frame_audio"]),
        helper.make_node("Reshape", ["frame_audio", "flat_shape"],
                         ["audio" if extra_samples == 0 else "tone_audio"]),
    ]
    inits = [
        const("basis", tone_basis(frame, sample_rate)), const("zero1", np.asarray([0], np.int64)),
        const("one1", np.asarray([1], np.int64)), const("digits1", np.asarray([DIGITS], np.int64)),
        const("flat_shape", np.asarray([1, -1], np.int64)),
    ]
    if extra_samples:
        # Trailing zeros make a result longer than its frames, for length limits.
        nodes.append(helper.make_node("Concat", ["tone_audio", "trailer"], ["audio"], axis=1))
        inits.append(const("trailer", np.zeros((1, extra_samples), np.float32)))
    f = TensorProto.FLOAT
    graph = helper.make_graph(
        nodes, "tone_hifigan",
        [helper.make_tensor_value_info("mel", f, [1, MEL_BINS, "F"])],
        [helper.make_tensor_value_info("audio", f, [1, "S"])], inits)
    # sherpa-onnx 2.0 refuses a vocoder whose rate differs from the acoustic model's, and takes
    # 22050 Hz when the vocoder names none.
    finish(graph, {"model_type": "hifigan", "sample_rate": sample_rate}, path)


def vocos_vocoder(path):
    n_fft = 2 * FRAME
    bins = n_fft // 2 + 1
    # The spectrum of a Hann-windowed sine whose frequency falls on bin k:
    # the library's windowed overlap-add then gives the sine back exactly.
    magnitude = np.zeros((DIGITS, bins), np.float32)
    for d in range(DIGITS):
        k = tone_hz(d) * n_fft // SAMPLE_RATE
        magnitude[d, k] = TONE_AMPLITUDE * n_fft / 4
        magnitude[d, k - 1] = -TONE_AMPLITUDE * n_fft / 8
        magnitude[d, k + 1] = -TONE_AMPLITUDE * n_fft / 8
    nodes = [
        helper.make_node("Slice", ["mel", "zero1", "digits1", "one1"], ["digit_channels"]),
        helper.make_node("Transpose", ["digit_channels"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "magnitude"], ["frame_mag"]),
        helper.make_node("Transpose", ["frame_mag"], ["mag"], perm=[0, 2, 1]),
        helper.make_node("Mul", ["mag", "zero_f"], ["zeros"]),
        helper.make_node("Add", ["zeros", "one_f"], ["x"]),
        helper.make_node("Identity", ["zeros"], ["y"]),
    ]
    inits = [
        const("magnitude", magnitude), const("zero1", np.asarray([0], np.int64)),
        const("one1", np.asarray([1], np.int64)), const("digits1", np.asarray([DIGITS], np.int64)),
        const("zero_f", np.float32(0.0)), const("one_f", np.float32(1.0)),
    ]
    f = TensorProto.FLOAT
    graph = helper.make_graph(
        nodes, "tone_vocos",
        [helper.make_tensor_value_info("mel", f, [1, MEL_BINS, "F"])],
        [helper.make_tensor_value_info(name, f, [1, bins, "F"]) for name in ("mag", "x", "y")],
        inits)
    finish(graph, {"model_type": "vocos", "sample_rate": SAMPLE_RATE, "n_fft": n_fft, "hop_length": FRAME,
                   "win_length": n_fft, "center": 1, "normalized": 0,
                   "window_type": "hann", "pad_mode": "reflect"}, path)


def matcha_tokens():
    return ["_ 0"] + ["%d %d" % (d, d + 1) for d in range(DIGITS)]


def matcha_lexicon(longest):
    """Every digit string up to `longest` digits, spelled digit by digit."""
    lines = []
    for length in range(1, longest + 1):
        for value in range(10 ** length):
            word = str(value).zfill(length)
            lines.append(word + " " + " ".join(word))
    return lines


def digit_spacing_fst(path):
    """An OpenFst `vector` transducer over UTF-8 bytes that copies the text
    and puts a space after every ASCII digit, so that digit strings of any
    length reach the lexicon one digit at a time."""
    arcs = {0: [], 1: []}
    for byte in range(1, 256):
        if ord("0") <= byte <= ord("9"):
            arcs[0].append((byte, byte, 1))
        else:
            arcs[0].append((byte, byte, 0))
    arcs[1].append((0, ord(" "), 0))

    def string(s):
        return struct.pack("<i", len(s)) + s.encode()

    arc_count = sum(len(a) for a in arcs.values())
    out = struct.pack("<i", 2125659606) + string("vector") + string("standard")
    out += struct.pack("<iiQqqq", 2, 0, 3, 0, len(arcs), arc_count)
    for state in (0, 1):
        final = 0.0 if state == 0 else math.inf
        out += struct.pack("<fq", final, len(arcs[state]))
        for ilabel, olabel, next_state in arcs[state]:
            out += struct.pack("<iifi", ilabel, olabel, 0.0, next_state)
    with open(path, "wb") as f:
        f.write(out)


# ---------------------------------------------------------------------------


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder to write the models into")
    parser.add_argument("--lexicon-digits", type=int, default=4,
                        help="longest digit string written to the Matcha lexicon")
    args = parser.parse_args(argv)

    def folder(name):
        path = os.path.join(args.out, name)
        os.makedirs(path, exist_ok=True)
        return path

    z = folder("zipformer")
    zipformer_encoder(os.path.join(z, "encoder.onnx"))
    zipformer_decoder(os.path.join(z, "decoder.onnx"))
    zipformer_joiner(os.path.join(z, "joiner.onnx"))
    write_lines(os.path.join(z, "tokens.txt"), asr_tokens())

    s = folder("sense-voice")
    write_lines(os.path.join(s, "tokens.txt"), sense_voice(os.path.join(s, "model.onnx")))

    c = folder("fire-red-asr-ctc")
    fire_red_ctc(os.path.join(c, "model.onnx"))
    write_lines(os.path.join(c, "tokens.txt"), asr_tokens())

    m = folder("matcha")
    # 170 ms pauses stay below the library's 200 ms silence threshold, so the
    # silence scale cannot touch the default voice.
    matcha_acoustic(os.path.join(m, "acoustic.onnx"), pad_frames=17, digit_frames=25)
    matcha_acoustic(os.path.join(m, "acoustic-long-pauses.onnx"), pad_frames=25, digit_frames=25)
    # "5" spoken with 5966 tone frames: 160 * (17 + 5966 + 17) = 960000 samples.
    matcha_acoustic(os.path.join(m, "acoustic-60s.onnx"), pad_frames=17, digit_frames=5966)
    hifigan_vocoder(os.path.join(m, "vocoder.onnx"))
    hifigan_vocoder(os.path.join(m, "vocoder-one-extra.onnx"), extra_samples=1)
    vocos_vocoder(os.path.join(m, "vocoder-vocos.onnx"))
    # A voice at 22050 Hz, the rate of many real Matcha models: 441-sample (20 ms) frames hold
    # whole periods of every tone; 9 and 13 frames make 180 ms pauses and 260 ms digits.
    matcha_acoustic(os.path.join(m, "acoustic-22050.onnx"), pad_frames=9, digit_frames=13,
                    sample_rate=22050)
    hifigan_vocoder(os.path.join(m, "vocoder-22050.onnx"), frame=441, sample_rate=22050)
    write_lines(os.path.join(m, "tokens.txt"), matcha_tokens())
    write_lines(os.path.join(m, "lexicon.txt"), matcha_lexicon(args.lexicon_digits))
    digit_spacing_fst(os.path.join(m, "digits.fst"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
