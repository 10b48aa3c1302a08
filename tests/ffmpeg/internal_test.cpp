// The unexported seams of remote_r22 and remote_cmcc: frame checks, conversion
// and re-packing, on frames the test builds itself.
#include <math.h>
#include <cmath>
#include <string.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cmcc_byte_rule.h"
#include "remote_cmcc_internal.h"
#include "remote_r22_internal.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {

const uint8_t untouched = 0xa5;

cmcc_bytes repack(const cmcc_bytes &remote) {
  cmcc_bytes siren;
  cmcc_repack(remote.data(), siren.data());
  return siren;
}

TEST(CmccRepacking, WorkedExample) {
  cmcc_bytes remote;
  for (int i = 0; i < 40; ++i) remote[i] = static_cast<uint8_t>(i);
  const cmcc_bytes expected = {0x05, 0x16, 0x07, 0x14, 0x21, 0x32, 0x15, 0x06, 0x17, 0x04,
                               0x0f, 0x1c, 0x01, 0x12, 0x27, 0x34, 0x13, 0x00, 0x25, 0x36,
                               0x11, 0x02, 0x03, 0x10, 0x1d, 0x0e, 0x0b, 0x18, 0x19, 0x0a,
                               0x1b, 0x08, 0x0d, 0x1e, 0x1f, 0x0c, 0x09, 0x1a, 0x23, 0x30};
  EXPECT_EQ(repack(remote), expected);
  EXPECT_EQ(siren_frame_of_remote_packet(remote), expected);
}

TEST(CmccRepacking, AllZeroPacketIsTheMaskTwentyTimes) {
  cmcc_bytes siren = repack(cmcc_bytes{});
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(siren[2 * k], 0x04) << k;
    EXPECT_EQ(siren[2 * k + 1], 0x16) << k;
  }
}

// Re-packing is a fixed XOR after a bit permutation, hence a bijection, exactly
// when flipping any one input bit flips exactly one output bit and no two input
// bits reach the same output bit.
TEST(CmccRepacking, IsABijectionOfThe320Bits) {
  const cmcc_bytes base = repack(cmcc_bytes{});
  std::set<int> reached;
  for (int bit = 0; bit < 320; ++bit) {
    cmcc_bytes remote{};
    remote[bit / 8] = static_cast<uint8_t>(1 << (bit % 8));
    cmcc_bytes siren = repack(remote);
    int flipped = 0, where = -1;
    for (int i = 0; i < 320; ++i) {
      if (((siren[i / 8] ^ base[i / 8]) >> (i % 8)) & 1) {
        ++flipped;
        where = i;
      }
    }
    ASSERT_EQ(flipped, 1) << "input bit " << bit;
    reached.insert(where);
  }
  EXPECT_EQ(reached.size(), 320u);

  std::mt19937 random(3);
  for (int n = 0; n < 200; ++n) {
    cmcc_bytes remote;
    for (uint8_t &byte : remote) byte = static_cast<uint8_t>(random() & 0xff);
    cmcc_bytes original = remote;
    cmcc_bytes siren = repack(remote);
    EXPECT_EQ(remote, original) << "input changed";
    EXPECT_EQ(siren, siren_frame_of_remote_packet(remote));
    EXPECT_EQ(remote_packet_of_siren_frame(siren), remote);
  }
}

int16_t sample_at(const uint8_t *pcm, int i) {
  return static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
}

struct conversion_case {
  float sample;
  int16_t expected;
};

TEST(CmccConversion, ScalesClampsAndRoundsHalvesToEven) {
  const conversion_case cases[] = {
      {1.0f, 32767},
      {-1.0f, -32768},
      {2.0f, 32767},
      {-3.5f, -32768},
      {0.5f / 32768, 0},
      {1.5f / 32768, 2},
      {2.5f / 32768, 2},
      {-0.5f / 32768, 0},
      {-1.5f / 32768, -2},
      {-2.5f / 32768, -2},
      {0.0f, 0},
      {-0.0f, 0},
      {32766.5f / 32768, 32766},
      {-32767.5f / 32768, -32768},
      {1e30f, 32767},
      {-1e30f, -32768},
      {std::numeric_limits<float>::denorm_min(), 0},
      {1000.25f / 32768, 1000},
      {-1000.75f / 32768, -1001},
  };
  for (const conversion_case &c : cases) {
    SCOPED_TRACE(c.sample);
    float samples[cmcc_frame_samples];
    for (int i = 0; i < cmcc_frame_samples; ++i) samples[i] = (i % 2) ? c.sample : -0.25f;
    uint8_t output[cmcc_output_bytes + 8];
    memset(output, untouched, sizeof output);
    ASSERT_EQ(cmcc_convert_samples(samples, output), 640);
    for (int i = 0; i < cmcc_frame_samples; ++i)
      ASSERT_EQ(sample_at(output, i), (i % 2) ? c.expected : -8192) << i;
    for (int i = 640; i < 648; ++i) EXPECT_EQ(output[i], untouched);
  }
}

// Whole frames of values that end on or next to a rounding boundary once scaled (every half
// step of the 16-bit range and beyond, and their neighbours) and of random finite values: each
// sample as fminf, fmaxf and lrintf make it.
TEST(CmccConversion, EverySampleRoundsAsLrintf) {
  std::vector<float> values;
  for (int twice = -2 * 33000; twice <= 2 * 33000; ++twice) {
    float scaled = 0.5f * static_cast<float>(twice);
    for (float value :
         {scaled, std::nextafter(scaled, -INFINITY), std::nextafter(scaled, INFINITY)})
      values.push_back(value / 32768.0f);
  }
  std::mt19937 random(40);
  while (values.size() % cmcc_frame_samples != 0 || values.size() < 400000) {
    uint32_t bits = static_cast<uint32_t>(random());
    float value;
    memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value * 32768.0f)) values.push_back(value);
  }
  for (size_t start = 0; start + cmcc_frame_samples <= values.size(); start += cmcc_frame_samples) {
    uint8_t output[cmcc_output_bytes];
    ASSERT_EQ(cmcc_convert_samples(&values[start], output), 640);
    for (int i = 0; i < cmcc_frame_samples; ++i) {
      float scaled = values[start + i] * 32768.0f;
      long expected = lrintf(fmaxf(fminf(scaled, 32767.0f), -32768.0f));
      ASSERT_EQ(sample_at(output, i), expected) << values[start + i];
    }
  }
}

// The vector passes learn that a step's samples are finite from their sum. Finite samples whose
// sum overflows (the largest scaled value is FLT_MAX itself) still come out as each alone would.
TEST(CmccConversion, FiniteSamplesWhoseSumOverflowsAreStillConverted) {
  const float largest = std::numeric_limits<float>::max() / 32768.0f;
  for (float big : {largest, -largest, 1e34f, -1e34f}) {
    SCOPED_TRACE(big);
    float samples[cmcc_frame_samples];
    for (int i = 0; i < cmcc_frame_samples; ++i) samples[i] = (i % 3 == 2) ? 0.25f : big;
    uint8_t output[cmcc_output_bytes];
    ASSERT_EQ(cmcc_convert_samples(samples, output), 640);
    for (int i = 0; i < cmcc_frame_samples; ++i)
      ASSERT_EQ(sample_at(output, i), (i % 3 == 2) ? 8192 : big > 0 ? 32767 : -32768) << i;
  }
}

TEST(CmccConversion, NonFiniteSampleStopsWithTheSamplesBeforeItWritten) {
  // The check is on the scaled value: a finite sample whose product with 32768
  // overflows to infinity fails it too.
  const float non_finite[] = {
      std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),  -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::max() / 2,   std::numeric_limits<float>::lowest()};
  for (float bad : non_finite) {
    SCOPED_TRACE(bad);
    float samples[cmcc_frame_samples];
    for (int i = 0; i < cmcc_frame_samples; ++i) samples[i] = 0.001f * (i + 1);
    samples[5] = bad;
    uint8_t output[cmcc_output_bytes];
    memset(output, untouched, sizeof output);
    EXPECT_EQ(cmcc_convert_samples(samples, output), AVERROR_INVALIDDATA);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sample_at(output, i), lrint(32.768 * (i + 1))) << i;
    for (int i = 10; i < cmcc_output_bytes; ++i) ASSERT_EQ(output[i], untouched) << i;
  }
}

// A frame as a decoder would deliver it, filled with a ramp.
AVFrame *make_frame(int format, int nb_samples, int channels, int sample_rate) {
  AVFrame *frame = av_frame_alloc();
  frame->format = format;
  frame->nb_samples = nb_samples;
  frame->sample_rate = sample_rate;
  av_channel_layout_default(&frame->ch_layout, channels);
  if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
  if (!frame) return nullptr;
  int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format)) ? channels : 1;
  int values = nb_samples * (planes == 1 ? channels : 1);
  for (int p = 0; p < planes; ++p) {
    for (int i = 0; i < values; ++i) {
      if (format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP)
        reinterpret_cast<float *>(frame->extended_data[p])[i] = (i - 160) / 400.0f;
      else
        reinterpret_cast<int16_t *>(frame->extended_data[p])[i] =
            static_cast<int16_t>(i * 97 - 5000);
    }
  }
  return frame;
}

// Each library's frame check: what it accepts from FFmpeg, and how many PCM bytes an accepted
// frame gives.
struct frame_check {
  const char *library;
  int (*frame_to_pcm)(const AVFrame *, uint8_t *);
  int output_bytes;
};
const frame_check cmcc_check = {"remote_cmcc", cmcc_frame_to_pcm, 640};
const frame_check r22_check = {"remote_r22", r22_frame_to_pcm, 240};

struct shape_case {
  const frame_check *check;
  const char *name;
  int format, nb_samples, channels, sample_rate;
  bool accepted;
};

// remote_cmcc takes only 320 mono float samples, at any rate; remote_r22 only 120 mono 16-bit
// samples at 16 kHz.
const shape_case shape_cases[] = {
    {&cmcc_check, "packed float", AV_SAMPLE_FMT_FLT, 320, 1, 16000, true},
    {&cmcc_check, "planar float", AV_SAMPLE_FMT_FLTP, 320, 1, 16000, true},
    {&cmcc_check, "8 kHz", AV_SAMPLE_FMT_FLT, 320, 1, 8000, true},
    {&cmcc_check, "48 kHz", AV_SAMPLE_FMT_FLTP, 320, 1, 48000, true},
    {&cmcc_check, "no rate", AV_SAMPLE_FMT_FLT, 320, 1, 0, true},
    {&cmcc_check, "319 samples", AV_SAMPLE_FMT_FLT, 319, 1, 16000, false},
    {&cmcc_check, "321 samples", AV_SAMPLE_FMT_FLT, 321, 1, 16000, false},
    {&cmcc_check, "2 channels", AV_SAMPLE_FMT_FLT, 320, 2, 16000, false},
    {&cmcc_check, "2 planar channels", AV_SAMPLE_FMT_FLTP, 320, 2, 16000, false},
    {&cmcc_check, "16-bit", AV_SAMPLE_FMT_S16, 320, 1, 16000, false},
    {&cmcc_check, "16-bit planar", AV_SAMPLE_FMT_S16P, 320, 1, 16000, false},
    {&cmcc_check, "double", AV_SAMPLE_FMT_DBL, 320, 1, 16000, false},
    {&r22_check, "packed 16-bit", AV_SAMPLE_FMT_S16, 120, 1, 16000, true},
    {&r22_check, "planar 16-bit", AV_SAMPLE_FMT_S16P, 120, 1, 16000, true},
    {&r22_check, "8 kHz", AV_SAMPLE_FMT_S16, 120, 1, 8000, false},
    {&r22_check, "32 kHz", AV_SAMPLE_FMT_S16P, 120, 1, 32000, false},
    {&r22_check, "119 samples", AV_SAMPLE_FMT_S16, 119, 1, 16000, false},
    {&r22_check, "121 samples", AV_SAMPLE_FMT_S16, 121, 1, 16000, false},
    {&r22_check, "128 samples", AV_SAMPLE_FMT_S16P, 128, 1, 16000, false},
    {&r22_check, "2 channels", AV_SAMPLE_FMT_S16, 120, 2, 16000, false},
    {&r22_check, "2 planar channels", AV_SAMPLE_FMT_S16P, 120, 2, 16000, false},
    {&r22_check, "float", AV_SAMPLE_FMT_FLT, 120, 1, 16000, false},
    {&r22_check, "32-bit", AV_SAMPLE_FMT_S32, 120, 1, 16000, false},
};

// The PCM an accepted frame of make_frame must give: float ramps scaled to 16 bits and rounded,
// 16-bit samples as they are.
int16_t expected_sample(const AVFrame *frame, int i) {
  if (frame->format == AV_SAMPLE_FMT_FLT || frame->format == AV_SAMPLE_FMT_FLTP)
    return static_cast<int16_t>(lrint((i - 160) / 400.0 * 32768));
  return reinterpret_cast<const int16_t *>(frame->extended_data[0])[i];
}

TEST(FrameCheck, AcceptsOnlyTheShapeOfItsLibrary) {
  for (const shape_case &c : shape_cases) {
    SCOPED_TRACE(std::string(c.check->library) + ", " + c.name);
    AVFrame *frame = make_frame(c.format, c.nb_samples, c.channels, c.sample_rate);
    ASSERT_NE(frame, nullptr);
    uint8_t output[1024];
    memset(output, untouched, sizeof output);
    int result = c.check->frame_to_pcm(frame, output);
    if (c.accepted) {
      EXPECT_EQ(result, c.check->output_bytes);
      for (int i = 0; i < c.check->output_bytes / 2; ++i)
        ASSERT_EQ(sample_at(output, i), expected_sample(frame, i)) << i;
      for (int i = c.check->output_bytes; i < 1024; ++i) ASSERT_EQ(output[i], untouched);
    } else {
      EXPECT_EQ(result, AVERROR_INVALIDDATA);
      for (uint8_t byte : output) ASSERT_EQ(byte, untouched);
    }
    av_frame_free(&frame);
  }
}

}  // namespace
