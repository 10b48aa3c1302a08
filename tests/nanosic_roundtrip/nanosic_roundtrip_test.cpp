// Round trip of the test encoder through real decoders: the remote_nanosic library as a host loads
// it, and FFmpeg's "siren" decoder, which we did not write, for the Siren layout.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "decoder_library.h"
#include "nanosic_encoder.h"
#include "roundtrip_frames.h"
#include "signal_measures.h"

namespace {

// Output of the library for the frames, in samples; every frame must decode without concealment.
std::vector<float> decode_with_library(const std::vector<std::vector<uint8_t>> &frames) {
  std::vector<float> output;
  nanosic_library library;
  std::string error;
  EXPECT_TRUE(nanosic_library_open(REMOTE_NANOSIC_PATH, &library, &error)) << error;
  if (library.handle == nullptr) return output;
  nanosic_decoder *decoder = library.create();
  EXPECT_NE(decoder, nullptr);
  for (const std::vector<uint8_t> &frame : frames) {
    uint8_t pcm[640];
    int result = library.decode(decoder, frame.data(), (int)frame.size(), pcm, sizeof(pcm));
    EXPECT_EQ(result, 640);
    for (int i = 0; i < block; i++)
      output.push_back((float)(int16_t)(pcm[2 * i] | pcm[2 * i + 1] << 8));
  }
  EXPECT_EQ(library.concealed_count(decoder), 0u);
  library.destroy(decoder);
  nanosic_library_close(&library);
  return output;
}

// Output of FFmpeg's "siren" decoder for the frames, scaled to 16-bit sample units.
std::vector<float> decode_with_ffmpeg_siren(const std::vector<std::vector<uint8_t>> &frames) {
  std::vector<float> output;
  const AVCodec *codec = avcodec_find_decoder_by_name("siren");
  EXPECT_NE(codec, nullptr);
  if (codec == nullptr) return output;
  AVCodecContext *context = avcodec_alloc_context3(codec);
  context->sample_rate = 16000;
  context->bit_rate = 16000;
  av_channel_layout_default(&context->ch_layout, 1);
  context->request_sample_fmt = AV_SAMPLE_FMT_FLT;
  EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket *packet = av_packet_alloc();
  AVFrame *decoded = av_frame_alloc();
  for (const std::vector<uint8_t> &frame : frames) {
    EXPECT_EQ(av_new_packet(packet, (int)frame.size()), 0);
    memcpy(packet->data, frame.data(), frame.size());
    EXPECT_EQ(avcodec_send_packet(context, packet), 0);
    av_packet_unref(packet);
    int result = avcodec_receive_frame(context, decoded);
    EXPECT_EQ(result, 0);
    if (result != 0) {
      output.insert(output.end(), block, 0.0f);
      continue;
    }
    EXPECT_EQ(decoded->format, AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(decoded->nb_samples, block);
    const float *samples = (const float *)decoded->data[0];
    for (int i = 0; i < decoded->nb_samples; i++) output.push_back(32768.0f * samples[i]);
  }
  av_frame_free(&decoded);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return output;
}

// SNR in dB of the decoded samples against the whole input; the decoder runs one block behind the
// encoder.
double round_trip_snr_db(const std::vector<int16_t> &input, const std::vector<float> &decoded) {
  return snr_db(input.data(), input.size(), decoded.data(), decoded.size(), block);
}

// The strongest frequency of the decoded samples [begin, end) (already delayed), on a 5 Hz grid.
double strongest_frequency(const std::vector<float> &decoded, size_t begin, size_t end) {
  return dominant_frequency(&decoded[begin], end - begin, 16000, frequency_scan{50, 8000, 5});
}

struct tone_case {
  const char *name;
  int format;
  double frequency;
  double amplitude;
  double min_snr_db;
};

std::ostream &operator<<(std::ostream &out, const tone_case &c) {
  return out << c.name;
}

std::vector<float> decode(int format, const std::vector<std::vector<uint8_t>> &frames) {
  return format == nanosic_encoder_format_nanosic ? decode_with_library(frames)
                                                  : decode_with_ffmpeg_siren(frames);
}

class ToneRoundTrip : public testing::TestWithParam<tone_case> {};

TEST_P(ToneRoundTrip, KeepsItsFrequencyAndSnr) {
  const tone_case &c = GetParam();
  const int blocks = 25;
  std::vector<int16_t> input = tone_sequence({{c.frequency, c.amplitude, blocks}});
  std::vector<float> decoded = decode(c.format, encode(c.format, input));
  ASSERT_EQ(decoded.size(), input.size() + block);
  double snr = round_trip_snr_db(input, decoded);
  RecordProperty("snr_db", std::to_string(snr));
  EXPECT_GT(snr, c.min_snr_db);
  EXPECT_NEAR(strongest_frequency(decoded, block, decoded.size()), c.frequency, 10.0);
}

// Floors lie about 3 dB below the SNR measured on this machine.
const tone_case tone_cases[] = {
    {"Nanosic250Hz", nanosic_encoder_format_nanosic, 250, 12000, 34},
    {"Nanosic1kHz", nanosic_encoder_format_nanosic, 1000, 8000, 33},
    {"Nanosic2500Hz", nanosic_encoder_format_nanosic, 2500, 8000, 25},
    {"Nanosic3700HzQuiet", nanosic_encoder_format_nanosic, 3700, 300, 27},
    {"Nanosic5200Hz", nanosic_encoder_format_nanosic, 5200, 16000, 22.5},
    {"Nanosic7300Hz", nanosic_encoder_format_nanosic, 7300, 8000, 25},
    {"Nanosic1kHzFullScale", nanosic_encoder_format_nanosic, 1000, 32000, 33},
    {"Siren250Hz", nanosic_encoder_format_siren, 250, 12000, 34},
    {"Siren1kHz", nanosic_encoder_format_siren, 1000, 8000, 32},
    {"Siren2500Hz", nanosic_encoder_format_siren, 2500, 8000, 24},
    {"Siren3700HzQuiet", nanosic_encoder_format_siren, 3700, 300, 26},
    {"Siren5200Hz", nanosic_encoder_format_siren, 5200, 16000, 22.5},
    {"Siren6500Hz", nanosic_encoder_format_siren, 6500, 8000, 25.5},
    {"Siren1kHzFullScale", nanosic_encoder_format_siren, 1000, 32000, 32},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ToneRoundTrip, testing::ValuesIn(tone_cases),
                         [](const testing::TestParamInfo<tone_case> &info) {
                           return std::string(info.param.name);
                         });

class MelodyRoundTrip : public testing::TestWithParam<int> {};

// A melody of tones at several levels: each note keeps its pitch, and the whole keeps its SNR.
TEST_P(MelodyRoundTrip, KeepsEachNoteAndTheSnr) {
  const int format = GetParam();
  const std::vector<tone_segment> notes = {{600, 6000, 10},  {1200, 12000, 10}, {2400, 3000, 10},
                                           {4800, 9000, 10}, {3000, 20000, 10}, {300, 1500, 10},
                                           {6200, 5000, 10}, {880, 10000, 10}};
  std::vector<int16_t> input = tone_sequence(notes);
  std::vector<float> decoded = decode(format, encode(format, input));
  ASSERT_EQ(decoded.size(), input.size() + block);
  double snr = round_trip_snr_db(input, decoded);
  RecordProperty("snr_db", std::to_string(snr));
  // Measured 22.2 dB (Nanosic) and 24.7 dB (Siren).
  EXPECT_GT(snr, 19.0);
  size_t start = block;
  for (const tone_segment &note : notes) {
    size_t end = start + note.blocks * block;
    // The block on each side of a change mixes two notes.
    EXPECT_NEAR(strongest_frequency(decoded, start + block, end - block), note.frequency, 10.0)
        << "note of " << note.frequency << " Hz";
    start = end;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MelodyRoundTrip,
                         testing::Values(nanosic_encoder_format_nanosic,
                                         nanosic_encoder_format_siren),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(
                               info.param == nanosic_encoder_format_nanosic ? "Nanosic" : "Siren");
                         });

// Signals that press the bit budget or the envelope's range. The decoders must take every frame
// (the library conceals none), the bits of each frame must add up, and the filler must be all 1.
struct stress_case {
  const char *name;
  std::vector<int16_t> (*make)();
  // Per layout: Nanosic, Siren. Silence is checked for staying silent instead.
  double min_snr_db[2];
};

std::ostream &operator<<(std::ostream &out, const stress_case &c) {
  return out << c.name;
}

std::vector<int16_t> white_noise() {
  std::vector<int16_t> samples(20 * block);
  uint32_t state = 12345;
  for (int16_t &sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = (int16_t)((int32_t)(state >> 16) - 32768);
  }
  return samples;
}

std::vector<int16_t> quiet_noise() {
  std::vector<int16_t> samples = white_noise();
  for (int16_t &sample : samples) sample = (int16_t)(sample / 256);
  return samples;
}

std::vector<int16_t> silence() {
  return std::vector<int16_t>(20 * block, 0);
}

std::vector<int16_t> clicks() {
  std::vector<int16_t> samples(20 * block, 0);
  for (size_t n = 0; n < samples.size(); n += 97) samples[n] = (n / 97) % 2 ? 32767 : -32768;
  return samples;
}

std::vector<int16_t> full_scale_square() {
  std::vector<int16_t> samples(20 * block);
  for (size_t n = 0; n < samples.size(); n++) samples[n] = (n / 23) % 2 ? 32767 : -32768;
  return samples;
}

// Loud low tone and near silence in alternate blocks: steep envelope steps in both directions.
std::vector<int16_t> bursts() {
  std::vector<int16_t> samples = tone_sequence({{150, 32000, 20}});
  for (size_t n = 0; n < samples.size(); n++) {
    if ((n / block) % 2) samples[n] = (int16_t)(samples[n] / 4096);
  }
  return samples;
}

class StressRoundTrip : public testing::TestWithParam<std::tuple<int, stress_case>> {};

TEST_P(StressRoundTrip, EveryFrameIsTaken) {
  const int format = std::get<0>(GetParam());
  const stress_case &c = std::get<1>(GetParam());
  std::vector<int16_t> input = c.make();
  std::vector<nanosic_encoder_frame_info> infos;
  std::vector<std::vector<uint8_t>> frames = encode(format, input, &infos);
  const int frame_bits = 8 * nanosic_encoder_frame_bytes(format);
  const bool swapped = format == nanosic_encoder_format_nanosic;
  for (size_t f = 0; f < frames.size(); f++) {
    const nanosic_encoder_frame_info &info = infos[f];
    EXPECT_EQ(info.envelope_bits + 4 + info.coefficient_bits + info.filler_bits, frame_bits);
    ASSERT_GE(info.filler_bits, 0);
    for (int k = frame_bits - info.filler_bits; k < frame_bits; k++) {
      int byte = swapped ? (k / 8) ^ 1 : k / 8;
      ASSERT_EQ((frames[f][byte] >> (7 - k % 8)) & 1, 1) << "frame " << f << " bit " << k;
    }
  }
  std::vector<float> decoded = decode(format, frames);
  ASSERT_EQ(decoded.size(), input.size() + block);
  const double min_snr_db = c.min_snr_db[format == nanosic_encoder_format_nanosic ? 0 : 1];
  if (min_snr_db > -100.0) {
    double snr = round_trip_snr_db(input, decoded);
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GT(snr, min_snr_db);
  } else {
    for (float sample : decoded) ASSERT_LT(fabsf(sample), 2.0f);
  }
}

// Floors below what was measured here (white noise 4.5 and 2.0 dB, clicks 10.3 and 5.1 dB, square
// 7.3 and 6.5 dB, bursts 23.0 and 23.0 dB for Nanosic and Siren); noise leaves little room.
const stress_case stress_cases[] = {
    {"WhiteNoise", white_noise, {3.0, 1.0}},
    {"QuietNoise", quiet_noise, {3.0, 1.0}},
    {"Silence", silence, {-1000.0, -1000.0}},
    {"Clicks", clicks, {7.5, 3.0}},
    {"FullScaleSquare", full_scale_square, {5.0, 4.5}},
    {"Bursts", bursts, {20.0, 20.0}},
};

INSTANTIATE_TEST_SUITE_P(
    Signals, StressRoundTrip,
    testing::Combine(testing::Values(nanosic_encoder_format_nanosic, nanosic_encoder_format_siren),
                     testing::ValuesIn(stress_cases)),
    [](const testing::TestParamInfo<std::tuple<int, stress_case>> &info) {
      return std::string(std::get<0>(info.param) == nanosic_encoder_format_nanosic ? "Nanosic"
                                                                                   : "Siren") +
             std::get<1>(info.param).name;
    });

TEST(EncoderArguments, BadOnesAreRefusedWithoutWriting) {
  EXPECT_EQ(nanosic_encoder_frame_bytes(nanosic_encoder_format_nanosic), 60);
  EXPECT_EQ(nanosic_encoder_frame_bytes(nanosic_encoder_format_siren), 40);
  EXPECT_EQ(nanosic_encoder_frame_bytes(2), -22);
  EXPECT_EQ(nanosic_encoder_create(-1), nullptr);
  EXPECT_EQ(nanosic_encoder_create(2), nullptr);
  nanosic_encoder_destroy(nullptr);

  nanosic_encoder *encoder = nanosic_encoder_create(nanosic_encoder_format_nanosic);
  ASSERT_NE(encoder, nullptr);
  int16_t samples[block] = {};
  uint8_t frame[60];
  memset(frame, 0xAA, sizeof(frame));
  EXPECT_EQ(nanosic_encoder_encode(nullptr, samples, frame, 60, nullptr), -22);
  EXPECT_EQ(nanosic_encoder_encode(encoder, nullptr, frame, 60, nullptr), -22);
  EXPECT_EQ(nanosic_encoder_encode(encoder, samples, nullptr, 60, nullptr), -22);
  EXPECT_EQ(nanosic_encoder_encode(encoder, samples, frame, 59, nullptr), -22);
  for (uint8_t byte : frame) EXPECT_EQ(byte, 0xAA);
  EXPECT_EQ(nanosic_encoder_encode(encoder, samples, frame, 60, nullptr), 60);
  nanosic_encoder_destroy(encoder);
}

// Two encoders fed the same samples write the same frames: nothing is shared between them.
TEST(EncoderState, IsPerObject) {
  std::vector<int16_t> input = tone_sequence({{700, 9000, 6}, {2100, 4000, 6}});
  EXPECT_EQ(encode(nanosic_encoder_format_nanosic, input),
            encode(nanosic_encoder_format_nanosic, input));
  EXPECT_NE(encode(nanosic_encoder_format_nanosic, input),
            encode(nanosic_encoder_format_siren, input));
}

}  // namespace
