// The decoding stages against FFmpeg's own "siren" decoder. A 16 kbit/s Siren frame is the
// 14-region, 320-bit, byte-ordered sibling of the Nanosic frame, and FFmpeg decodes it with the
// same envelope, categorization, coefficient decoding, noise, concealment and synthesis. Running
// our stages with a region count of 14 over the same frames must give the same floats, bit for
// bit, and the same verdicts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "frame_builder.h"
#include "nanosic_internal.h"
#include "siren_stages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace {

using siren_frame = std::array<uint8_t, siren_frame_bytes>;

// Our stages over one Siren frame; the frame's bytes are already in reading order.
struct siren_stages {
  nanosic_decoder *decoder = nanosic_decoder_create();
  uint8_t stream[nanosic_frame_bytes] = {};

  siren_stages() { decoder->region_count = siren_region_count; }
  ~siren_stages() { nanosic_decoder_destroy(decoder); }

  // Runs the stages up to the coefficients; the bit where the coefficient codes end, or -1 when
  // the frame is rejected.
  int decode_codes(const siren_frame &frame) {
    std::memcpy(stream, frame.data(), siren_frame_bytes);
    return siren_decode_codes(decoder, stream);
  }

  // The frame's 320 output values, or false when it is rejected.
  bool decode(const siren_frame &frame, float *samples) {
    if (decode_codes(frame) < 0) return false;
    synthesize_frame(decoder, samples);
    return true;
  }
};

struct ffmpeg_siren {
  AVCodecContext *context = nullptr;
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();

  ffmpeg_siren() {
    const AVCodec *codec = avcodec_find_decoder_by_name("siren");
    if (!codec) return;
    context = avcodec_alloc_context3(codec);
    context->sample_rate = 16000;
    context->bit_rate = 16000;
    av_channel_layout_default(&context->ch_layout, 1);
    if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
  }
  ~ffmpeg_siren() {
    avcodec_free_context(&context);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }

  // The frame's output values, or the error FFmpeg reported.
  int decode(const siren_frame &input, std::vector<float> &samples) {
    av_packet_unref(packet);
    if (av_new_packet(packet, siren_frame_bytes) < 0) return AVERROR(ENOMEM);
    std::memcpy(packet->data, input.data(), siren_frame_bytes);
    int result = avcodec_send_packet(context, packet);
    if (result < 0) return result;
    result = avcodec_receive_frame(context, frame);
    if (result < 0) return result;
    const float *data = reinterpret_cast<const float *>(frame->data[0]);
    samples.assign(data, data + frame->nb_samples);
    av_frame_unref(frame);
    return 0;
  }
};

// Random Siren frames of every kind: mostly consistent ones (random coefficient bits, filler 1
// from where the codes end), some with a broken filler, some random bytes, some all zeros.
std::vector<siren_frame> siren_stream(unsigned seed, int length) {
  std::mt19937 rng(seed);
  siren_stages scratch;
  std::vector<siren_frame> frames;
  while ((int)frames.size() < length) {
    siren_frame frame;
    for (uint8_t &byte : frame) byte = (uint8_t)rng();
    unsigned kind = rng() % 10;
    if (kind == 0) frame.fill(0);
    if (kind >= 2) {
      int end = scratch.decode_codes(frame);
      if (end < 0) continue;
      for (int k = end; k < siren_frame_bits; k++) frame[k / 8] |= (uint8_t)(0x80 >> (k % 8));
      if (kind == 2 && end < siren_frame_bits) {
        int k = end + (int)(rng() % (siren_frame_bits - end));
        frame[k / 8] &= (uint8_t) ~(0x80 >> (k % 8));
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

TEST(NanosicSirenConformance, SameOutputAsFfmpegsSirenDecoder) {
  ffmpeg_siren ffmpeg;
  ASSERT_NE(ffmpeg.context, nullptr) << "FFmpeg has no usable siren decoder";
  siren_stages ours;
  std::vector<siren_frame> frames = siren_stream(2024, 1500);
  int decoded = 0, rejected = 0;
  std::vector<float> expected;
  float samples[nanosic_sample_count];
  for (size_t i = 0; i < frames.size(); i++) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    int ffmpeg_result = ffmpeg.decode(frames[i], expected);
    bool ours_decoded = ours.decode(frames[i], samples);
    ASSERT_EQ(ours_decoded, ffmpeg_result == 0) << "FFmpeg: " << ffmpeg_result;
    if (!ours_decoded) {
      EXPECT_EQ(ffmpeg_result, AVERROR_INVALIDDATA);
      rejected++;
      continue;
    }
    decoded++;
    ASSERT_EQ(expected.size(), (size_t)nanosic_sample_count);
    ASSERT_EQ(0, std::memcmp(samples, expected.data(), sizeof samples));
  }
  EXPECT_GT(ours.decoder->concealed_frames, 50u);
  EXPECT_GT(rejected, 10);
  EXPECT_GT(decoded, 1000);
}

}  // namespace
