// The unexported seams of remote_r22 and remote_cmcc: frame checks and re-packing, on frames the
// test builds itself. The float-to-PCM conversion that remote_cmcc shares with remote_nanosic has
// its tests beside it (tests/common/pcm_output_test.cpp).
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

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
