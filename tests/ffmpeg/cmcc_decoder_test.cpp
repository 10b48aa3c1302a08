// remote_cmcc as a host uses it, judged by FFmpeg's "siren" decoder driven
// directly on frames the test re-packs itself.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cmcc_byte_rule.h"
#include "nanosic_encoder.h"
#include "siren_frames.h"
#include "ffmpeg_direct.h"
#include "remote_cmcc.h"
#include "signal_measures.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

namespace {

const int cmcc_output_bytes = 640;
// Fills output buffers before a call, so that any byte the library writes out of bounds shows up
// as a change.
const uint8_t untouched = 0xa5;

// What the library must return for the frame FFmpeg just decoded: its shape
// check and the conversion, written out plainly in double precision.
int expected_pcm(const AVFrame *frame, std::vector<uint8_t> *pcm) {
  if (frame->nb_samples != 320 || frame->ch_layout.nb_channels != 1 ||
      (frame->format != AV_SAMPLE_FMT_FLT && frame->format != AV_SAMPLE_FMT_FLTP))
    return AVERROR_INVALIDDATA;
  const float *samples = reinterpret_cast<const float *>(frame->extended_data[0]);
  pcm->assign(640, 0);
  for (int i = 0; i < 320; ++i) {
    // A sample of 0.5 becomes 16384, and 1.0 becomes 32768, which is clamped to 32767. The finite
    // check follows the scaling, so a product that overflows to infinity also rejects the whole
    // frame.
    float x = samples[i] * 32768.0f;
    if (!isfinite(x)) return AVERROR_INVALIDDATA;
    double clamped = x > 32767.0 ? 32767.0 : x < -32768.0 ? -32768.0 : x;
    // nearbyint() rounds halves to even in the default rounding mode, so 2.5 gives 2. The bytes
    // are stored low first: -2 becomes fe ff.
    int value = static_cast<int>(nearbyint(clamped));
    (*pcm)[2 * i] = static_cast<uint8_t>(value & 0xff);
    (*pcm)[2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
  }
  return 640;
}

struct stream_tally {
  int successes = 0;
  int failures = 0;
  // Successful frames with at least one sample beyond 500 in magnitude, which shows that the
  // agreement was not just on silence.
  int loud_frames = 0;
  std::vector<int16_t> pcm;  // the library's output of the successful calls
};

// Decodes the remote packets in order with the library and, re-packed by the
// test, with FFmpeg directly; result and output must agree call for call.
stream_tally decode_and_compare(const std::vector<cmcc_bytes> &remote_packets) {
  stream_tally tally;
  cmcc_decoder *decoder = cmcc_decoder_create();
  EXPECT_NE(decoder, nullptr);
  // One decoder on each side serves the whole sequence, so state carried from frame to frame, also
  // past a rejected packet, is compared too.
  direct_decoder reference = direct_decoder_open("siren", 16000);
  EXPECT_NE(reference.codec_ctx, nullptr);
  for (size_t n = 0; n < remote_packets.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> output(1024, untouched);
    int result = cmcc_decoder_decode(decoder, remote_packets[n].data(), 40, output.data(),
                                     static_cast<int>(output.size()));
    cmcc_bytes siren = siren_frame_of_remote_packet(remote_packets[n]);
    int expected = direct_decoder_decode(&reference, siren.data(), 40);
    std::vector<uint8_t> pcm;
    // FFmpeg's 0 is replaced by what the library should return, 640 or the invalid-data error; an
    // FFmpeg error is itself the expected result.
    if (expected == 0) expected = expected_pcm(reference.frame, &pcm);
    EXPECT_EQ(result, expected);
    if (result == 640) {
      ++tally.successes;
      EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 640), pcm);
      bool loud = false;
      // The cast to int16_t restores the sign: bytes 0c fe are -500, which does not yet count as
      // loud.
      for (int i = 0; i < 640; i += 2) loud = loud || abs(int16_t(pcm[i] | pcm[i + 1] << 8)) > 500;
      tally.loud_frames += loud;
      for (int i = 0; i < 640; i += 2)
        tally.pcm.push_back(static_cast<int16_t>(output[i] | output[i + 1] << 8));
    } else {
      ++tally.failures;
    }
    // After a success the bytes from 640 on must be unchanged, after a failure the whole buffer.
    // The loop stops at the first changed byte to keep the report short.
    for (size_t i = result == 640 ? 640 : 0; i < output.size(); ++i) {
      EXPECT_EQ(output[i], untouched) << i;
      if (output[i] != untouched) break;
    }
  }
  direct_decoder_close(&reference);
  cmcc_decoder_destroy(decoder);
  return tally;
}

TEST(CmccDecoderStream, RandomPacketsDecodeAsFfmpegSirenDoes) {
  // The fixed seed gives the same packets on every run, so the counts below do not vary.
  std::mt19937 random(7);
  std::vector<cmcc_bytes> packets;
  for (int n = 0; n < 400; ++n) packets.push_back(random_bytes(&random));
  stream_tally tally = decode_and_compare(packets);
  // Random frames are often accepted; both kinds of result must have been seen.
  EXPECT_GT(tally.successes, 50);
  EXPECT_GT(tally.failures, 50);
}

TEST(CmccDecoderStream, ValidFramesDecodeAsFfmpegSirenDoes) {
  std::vector<cmcc_bytes> packets;
  for (const cmcc_bytes &frame : valid_siren_frames(150))
    packets.push_back(remote_packet_of_siren_frame(frame));
  stream_tally tally = decode_and_compare(packets);
  EXPECT_EQ(tally.successes, 150);
  EXPECT_GT(tally.loud_frames, 100);
}

// Frames from the project's Siren-layout test encoder: a tone sequence, sent
// as the remote would send it.
TEST(CmccDecoderStream, EncodedTonesDecodeAsFfmpegSirenDoes) {
  const double frequencies[] = {440, 1000, 2200, 3500, 5000, 6800};
  const int frames_per_tone = 25;
  nanosic_encoder *encoder = nanosic_encoder_create(nanosic_encoder_format_siren);
  ASSERT_NE(encoder, nullptr);
  std::vector<cmcc_bytes> packets;
  int sample = 0;
  for (double frequency : frequencies) {
    for (int f = 0; f < frames_per_tone; ++f) {
      int16_t pcm[320];
      // The sample index runs on across frames and tones, so the sine has no phase jump between
      // frames of one tone. Each tone lasts 25 frames of 320 samples, half a second at 16 kHz.
      for (int i = 0; i < 320; ++i, ++sample)
        pcm[i] = static_cast<int16_t>(lrint(12000 * sin(2 * M_PI * frequency * sample / 16000)));
      cmcc_bytes siren;
      ASSERT_EQ(nanosic_encoder_encode(encoder, pcm, siren.data(), 40, nullptr), 40);
      packets.push_back(remote_packet_of_siren_frame(siren));
    }
  }
  nanosic_encoder_destroy(encoder);

  stream_tally tally = decode_and_compare(packets);
  // Must stop the test on failure, because the offsets below assume 320 output samples for every
  // packet.
  ASSERT_EQ(tally.successes, static_cast<int>(packets.size()));
  // The codec returns each frame one call late.
  for (size_t t = 0; t < sizeof frequencies / sizeof frequencies[0]; ++t) {
    SCOPED_TRACE(frequencies[t]);
    // Skips the frames where the previous tone still sounds and ends before the next one. For the
    // second tone the window covers output frames 28 to 48, while its input frames are 25 to 49
    // and come out one later.
    size_t from = (t * frames_per_tone + 3) * 320;
    EXPECT_NEAR(dominant_frequency(&tally.pcm[from], 320 * (frames_per_tone - 4), 16000,
                                   frequency_scan{100, 7900, 20}),
                frequencies[t], 20);
  }
}

TEST(CmccDecoderStream, SpecialPacketsDecodeAsFfmpegSirenDoes) {
  cmcc_bytes zeros{}, ones, counting;
  ones.fill(0xff);
  for (int i = 0; i < 40; ++i) counting[i] = static_cast<uint8_t>(i);
  // Expects no particular result for any packet, only agreement with FFmpeg; the repeats check
  // packets again after the decoders' state has changed.
  decode_and_compare({zeros, counting, ones, zeros, zeros, counting});
}

class CmccDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder_ = cmcc_decoder_create();
    ASSERT_NE(decoder_, nullptr);
    // A packet that must decode, in the remote's layout rather than FFmpeg's.
    valid_ = remote_packet_of_siren_frame(valid_siren_frames(1)[0]);
  }
  void TearDown() override { cmcc_decoder_destroy(decoder_); }

  cmcc_decoder *decoder_ = nullptr;
  cmcc_bytes valid_;
};

TEST_F(CmccDecoder, WritesExactly640BytesWhateverTheCapacity) {
  const int capacities[] = {640, 641, 4096};
  for (int capacity : capacities) {
    SCOPED_TRACE(capacity);
    // The buffer has 4096 bytes whatever capacity is declared, so a write past a capacity of 640
    // lands in memory the test owns and can inspect.
    std::vector<uint8_t> output(4096, untouched);
    EXPECT_EQ(cmcc_decoder_decode(decoder_, valid_.data(), 40, output.data(), capacity), 640);
    for (size_t i = 640; i < output.size(); ++i) ASSERT_EQ(output[i], untouched) << i;
  }
}

}  // namespace
