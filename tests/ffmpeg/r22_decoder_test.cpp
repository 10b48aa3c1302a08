// remote_r22 as a host uses it, judged by libsbc's mSBC encoder and by FFmpeg's
// "sbc" decoder driven directly.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ffmpeg_direct.h"
#include "remote_r22.h"
#include "sbc_frames.h"
#include "signal_measures.h"

extern "C" {
#include <libavutil/error.h>
#include <sbc/sbc.h>
}

namespace {

const int r22_output_bytes = 240;
const uint8_t untouched = 0xa5;

// Pure tones stay mostly in one subband, where bitpool 26 leaves little noise:
// the lowest SNR measured over the tones below was 60.6 dB (2.5 kHz). The floor
// leaves 10 dB of margin.
const double snr_floor_db = 50.0;

class R22Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder_ = r22_decoder_create();
    ASSERT_NE(decoder_, nullptr);
  }
  void TearDown() override { r22_decoder_destroy(decoder_); }

  int decode(const uint8_t *frame, std::vector<uint8_t> *pcm) {
    pcm->assign(4096, untouched);
    return r22_decoder_decode(decoder_, frame, msbc_frame_bytes, pcm->data(),
                              static_cast<int>(pcm->size()));
  }

  r22_decoder *decoder_ = nullptr;
};

std::vector<int16_t> as_samples(const std::vector<uint8_t> &bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

const frequency_scan tone_scan = {100, 7900, 20};

// The codec's delay: the lag that best lines the output up with the input, past the first 1000
// samples, where the codec settles.
int best_lag(const std::vector<int16_t> &input, const std::vector<int16_t> &output) {
  return best_delay(&input[1000], input.size() - 1000, &output[1000], output.size() - 1000, 399);
}

// SNR of the output at lag against the input samples [from, to).
double snr_between(const std::vector<int16_t> &input, const std::vector<int16_t> &output, int lag,
                   size_t from, size_t to) {
  return snr_db(&input[from], to - from, &output[from], output.size() - from, lag);
}

// Decodes every frame with the library and with FFmpeg directly; every output
// must be the same bytes. Returns the library's PCM.
std::vector<int16_t> decode_and_compare(r22_decoder *decoder, const std::vector<uint8_t> &frames) {
  direct_decoder reference = direct_decoder_open("sbc", 0);
  EXPECT_NE(reference.codec_ctx, nullptr);
  std::vector<uint8_t> pcm;
  for (size_t at = 0; at + msbc_frame_bytes <= frames.size(); at += msbc_frame_bytes) {
    uint8_t output[r22_output_bytes];
    int result = r22_decoder_decode(decoder, &frames[at], msbc_frame_bytes, output, sizeof output);
    int reference_result = direct_decoder_decode(&reference, &frames[at], msbc_frame_bytes);
    EXPECT_EQ(reference_result, 0) << "frame " << at / msbc_frame_bytes;
    EXPECT_EQ(result, r22_output_bytes) << "frame " << at / msbc_frame_bytes;
    if (result != r22_output_bytes || reference_result != 0) break;
    std::vector<uint8_t> expected = direct_decoder_plane(&reference, r22_output_bytes);
    EXPECT_EQ(std::vector<uint8_t>(output, output + r22_output_bytes), expected)
        << "frame " << at / msbc_frame_bytes;
    pcm.insert(pcm.end(), output, output + r22_output_bytes);
  }
  direct_decoder_close(&reference);
  return as_samples(pcm);
}

TEST_F(R22Decoder, TonesDecodeAsFfmpegDoesAndMatchTheEncoderInput) {
  const double frequencies[] = {250, 1000, 2500, 4000, 6000};
  for (double frequency : frequencies) {
    SCOPED_TRACE(frequency);
    std::vector<int16_t> input = sine_tone(frequency, 12000, 0, 100 * msbc_frame_samples);
    r22_decoder *decoder = r22_decoder_create();
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> output = decode_and_compare(decoder, msbc_encode(input));
    r22_decoder_destroy(decoder);
    ASSERT_EQ(output.size(), input.size());

    int lag = best_lag(input, output);
    double snr = snr_between(input, output, lag, 1000, input.size() - 500);
    RecordProperty("snr_db_" + std::to_string(static_cast<int>(frequency)), std::to_string(snr));
    EXPECT_GT(snr, snr_floor_db) << "lag " << lag;
    EXPECT_NEAR(dominant_frequency(&output[2000], 4000, 16000, tone_scan), frequency, 20);
  }
}

TEST_F(R22Decoder, ToneSequenceFollowsTheEncoderInput) {
  const double frequencies[] = {440, 3200, 880, 7000, 150, 1760};
  const int segment = 40 * msbc_frame_samples;
  std::vector<int16_t> input;
  for (double frequency : frequencies) {
    std::vector<int16_t> tone =
        sine_tone(frequency, 10000, static_cast<int>(input.size()), segment);
    input.insert(input.end(), tone.begin(), tone.end());
  }
  std::vector<int16_t> output = decode_and_compare(decoder_, msbc_encode(input));
  ASSERT_EQ(output.size(), input.size());
  int lag = best_lag(input, output);
  for (size_t s = 0; s < sizeof frequencies / sizeof frequencies[0]; ++s) {
    SCOPED_TRACE(frequencies[s]);
    size_t from = s * segment + 800, to = (s + 1) * segment - 400;
    double snr = snr_between(input, output, lag, from, to);
    RecordProperty("sequence_snr_db_" + std::to_string(static_cast<int>(frequencies[s])),
                   std::to_string(snr));
    EXPECT_GT(snr, snr_floor_db);
    EXPECT_NEAR(dominant_frequency(&output[from + lag], 2400, 16000, tone_scan), frequencies[s],
                20);
  }
}

TEST_F(R22Decoder, WritesExactly240BytesWhateverTheCapacity) {
  std::vector<uint8_t> frames = msbc_encode(sine_tone(1000, 8000, 0, 240));
  const int capacities[] = {240, 241, 4096};
  for (int capacity : capacities) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> output(4096, untouched);
    EXPECT_EQ(
        r22_decoder_decode(decoder_, frames.data(), msbc_frame_bytes, output.data(), capacity),
        240);
    for (size_t i = 240; i < output.size(); ++i) ASSERT_EQ(output[i], untouched) << i;
  }
}

// 57-byte packets that FFmpeg decodes, into frames of another shape.
struct shape_case {
  const char *name;
  plain_sbc_format format;
};
const shape_case shape_cases[] = {
    {"32 kHz, 32 samples", {SBC_FREQ_32000, SBC_BLK_8, SBC_SB_4, SBC_MODE_MONO, 51}},
    {"16 kHz, 32 samples", {SBC_FREQ_16000, SBC_BLK_8, SBC_SB_4, SBC_MODE_MONO, 51}},
    {"16 kHz, 2 channels", {SBC_FREQ_16000, SBC_BLK_8, SBC_SB_8, SBC_MODE_STEREO, 45}},
};

TEST_F(R22Decoder, FrameOfAnotherShapeIsInvalidDataAndTouchesNothing) {
  std::vector<uint8_t> valid = msbc_encode(sine_tone(700, 9000, 0, 120 * 4));
  for (const shape_case &c : shape_cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(plain_sbc_frame_bytes(c.format), msbc_frame_bytes);
    std::vector<uint8_t> packet = plain_sbc_frames(c.format, msbc_frame_bytes);

    // FFmpeg itself accepts the packet; only the shape is wrong.
    direct_decoder reference = direct_decoder_open("sbc", 0);
    ASSERT_EQ(direct_decoder_decode(&reference, packet.data(), msbc_frame_bytes), 0);
    direct_decoder_close(&reference);

    std::vector<uint8_t> output;
    EXPECT_EQ(decode(packet.data(), &output), AVERROR_INVALIDDATA);
    EXPECT_EQ(decode(packet.data(), &output), -1094995529);
    for (uint8_t byte : output) ASSERT_EQ(byte, untouched);
    EXPECT_EQ(decode(valid.data(), &output), 240);
  }
}

// FFmpeg's "sbc" decoder also reads plain SBC frames, so a corrupted packet can
// hold several. Each case's packet really leaves frames pending in FFmpeg.
struct pending_case {
  const char *name;
  plain_sbc_format format;
  // Silent frames leave FFmpeg's synthesis filter as a fresh decoder has it; a
  // loud frame leaves its trace in the first valid frame after it.
  int first_identical_frame;
};
const pending_case pending_cases[] = {
    {"seven silent 8-byte frames", {SBC_FREQ_16000, SBC_BLK_4, SBC_SB_8, SBC_MODE_MONO, 0}, 0},
    {"three loud 19-byte frames", {SBC_FREQ_16000, SBC_BLK_4, SBC_SB_8, SBC_MODE_MONO, 22}, 1},
};

TEST_F(R22Decoder, CorruptedPacketOfSeveralFramesDoesNotSilenceTheStream) {
  std::vector<uint8_t> valid = msbc_encode(sine_tone(1200, 10000, 0, 120 * 12));
  const int valid_frames = static_cast<int>(valid.size()) / msbc_frame_bytes;
  for (const pending_case &c : pending_cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = plain_sbc_frames(c.format, msbc_frame_bytes);

    direct_decoder probe = direct_decoder_open("sbc", 0);
    av_new_packet(probe.packet, msbc_frame_bytes);
    memcpy(probe.packet->data, packet.data(), msbc_frame_bytes);
    ASSERT_EQ(avcodec_send_packet(probe.codec_ctx, probe.packet), 0);
    ASSERT_EQ(avcodec_receive_frame(probe.codec_ctx, probe.frame), 0);
    ASSERT_EQ(avcodec_receive_frame(probe.codec_ctx, probe.frame), 0) << "nothing left pending";
    direct_decoder_close(&probe);

    r22_decoder *stream = r22_decoder_create();
    r22_decoder *fresh = r22_decoder_create();
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(fresh, nullptr);
    uint8_t output[240];
    EXPECT_EQ(r22_decoder_decode(stream, valid.data(), msbc_frame_bytes, output, 240), 240);
    EXPECT_EQ(r22_decoder_decode(stream, packet.data(), msbc_frame_bytes, output, 240),
              AVERROR_INVALIDDATA);
    for (int f = 1; f < valid_frames; ++f) {
      SCOPED_TRACE(f);
      const uint8_t *frame = &valid[f * msbc_frame_bytes];
      uint8_t fresh_output[240];
      ASSERT_EQ(r22_decoder_decode(stream, frame, msbc_frame_bytes, output, 240), 240);
      ASSERT_EQ(r22_decoder_decode(fresh, frame, msbc_frame_bytes, fresh_output, 240), 240);
      if (f - 1 >= c.first_identical_frame) {
        EXPECT_EQ(memcmp(output, fresh_output, 240), 0);
      }
    }
    r22_decoder_destroy(stream);
    r22_decoder_destroy(fresh);
  }
}

// A stream mixing valid frames with every kind of failure: the library's result
// and output must follow FFmpeg's own decoder, call for call.
TEST_F(R22Decoder, StaysUsableAfterEveryFailure) {
  std::vector<uint8_t> valid = msbc_encode(sine_tone(500, 9000, 0, 120 * 10));
  std::vector<uint8_t> wrong_shape = plain_sbc_frames(shape_cases[1].format, msbc_frame_bytes);
  std::vector<uint8_t> garbage(msbc_frame_bytes);
  for (int i = 0; i < msbc_frame_bytes; ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t> broken_crc(valid.begin(), valid.begin() + msbc_frame_bytes);
  broken_crc[3] ^= 0xff;

  direct_decoder reference = direct_decoder_open("sbc", 0);
  int valid_index = 0;
  const char *plan[] = {"valid", "garbage",    "valid", "wrong shape", "valid",
                        "args",  "broken crc", "valid", "garbage",     "valid"};
  for (const char *step : plan) {
    SCOPED_TRACE(step);
    std::vector<uint8_t> output;
    if (strcmp(step, "args") == 0) {
      uint8_t small[239];
      EXPECT_EQ(r22_decoder_decode(decoder_, valid.data(), msbc_frame_bytes, small, 239), -22);
      continue;
    }
    const uint8_t *packet = strcmp(step, "valid") == 0 ? &valid[msbc_frame_bytes * valid_index++]
                            : strcmp(step, "garbage") == 0     ? garbage.data()
                            : strcmp(step, "wrong shape") == 0 ? wrong_shape.data()
                                                               : broken_crc.data();
    int result = decode(packet, &output);
    int reference_result = direct_decoder_decode(&reference, packet, msbc_frame_bytes);
    if (strcmp(step, "valid") == 0) {
      ASSERT_EQ(reference_result, 0);
      ASSERT_EQ(result, 240);
      EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 240),
                direct_decoder_plane(&reference, 240));
    } else if (strcmp(step, "wrong shape") == 0) {
      EXPECT_EQ(reference_result, 0);
      EXPECT_EQ(result, AVERROR_INVALIDDATA);
    } else {
      EXPECT_LT(reference_result, 0);
      EXPECT_EQ(result, reference_result);
    }
    if (result < 0) {
      for (uint8_t byte : output) ASSERT_EQ(byte, untouched);
    }
  }
  direct_decoder_close(&reference);
}

// What the library must return for a packet, given what FFmpeg's decoder did
// with it when driven directly: FFmpeg's error, or the shape check's verdict.
int expected_result(const direct_decoder &reference, int reference_result) {
  if (reference_result < 0) return reference_result;
  const AVFrame *frame = reference.frame;
  bool shape_ok = frame->sample_rate == 16000 && frame->nb_samples == 120 &&
                  frame->ch_layout.nb_channels == 1 &&
                  (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P);
  return shape_ok ? 240 : AVERROR_INVALIDDATA;
}

// Damaged and arbitrary packets in a stream of valid ones: valid frames with
// bits flipped, random bytes behind an mSBC or SBC sync byte, plain random
// bytes, and packets of several plain SBC frames.
TEST_F(R22Decoder, DamagedPacketsGetFfmpegsVerdictAndTheStreamGoesOn) {
  std::vector<uint8_t> valid = msbc_encode(sine_tone(900, 11000, 0, 120 * 300));
  std::vector<uint8_t> several = plain_sbc_frames(pending_cases[1].format, msbc_frame_bytes);
  std::mt19937 random(11);
  direct_decoder reference = direct_decoder_open("sbc", 0);
  int seen[3] = {};  // successes, shape verdicts, FFmpeg errors
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> packet(valid.begin() + n * msbc_frame_bytes,
                                valid.begin() + (n + 1) * msbc_frame_bytes);
    switch (random() % 6) {
      case 0:
        packet[random() % msbc_frame_bytes] ^= static_cast<uint8_t>(1 << (random() % 8));
        break;
      case 1:
        for (uint8_t &byte : packet) byte = static_cast<uint8_t>(random());
        packet[0] = 0xad;
        break;
      case 2:
        for (uint8_t &byte : packet) byte = static_cast<uint8_t>(random());
        packet[0] = 0x9c;
        break;
      case 3:
        for (uint8_t &byte : packet) byte = static_cast<uint8_t>(random());
        break;
      case 4:
        packet = several;
        break;
      default:
        break;
    }
    std::vector<uint8_t> output;
    int result = decode(packet.data(), &output);
    int expected = expected_result(
        reference, direct_decoder_decode(&reference, packet.data(), msbc_frame_bytes));
    ASSERT_EQ(result, expected);
    if (result == 240) {
      ++seen[0];
      ASSERT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 240),
                direct_decoder_plane(&reference, 240));
    } else {
      ++seen[result == AVERROR_INVALIDDATA ? 1 : 2];
    }
    for (size_t i = result == 240 ? 240 : 0; i < output.size(); ++i)
      ASSERT_EQ(output[i], untouched);
  }
  direct_decoder_close(&reference);
  EXPECT_GT(seen[0], 50);
  EXPECT_GT(seen[1], 20);
  EXPECT_GT(seen[2], 50);
  RecordProperty("successes", seen[0]);
  RecordProperty("invalid_data", seen[1]);
  RecordProperty("other_errors", seen[2]);
}

}  // namespace
