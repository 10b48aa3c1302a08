// What the round-trip tests and the encoder program's tests share: tone sequences and their frames
// from the test encoder's library.
#ifndef VOICE_TESTS_NANOSIC_ROUNDTRIP_ROUNDTRIP_FRAMES_H
#define VOICE_TESTS_NANOSIC_ROUNDTRIP_ROUNDTRIP_FRAMES_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "nanosic_encoder.h"

constexpr int block = nanosic_encoder_frame_samples;
constexpr double sample_rate = 16000.0;

struct tone_segment {
  double frequency;
  double amplitude;
  int blocks;
};

// The phase runs on across segments, so a change of note makes no jump in the waveform. At 1000 Hz
// it grows by 2 pi / 16 a sample, a cycle every 16 samples. Amplitudes must stay within 32767 to
// fit int16_t.
inline std::vector<int16_t> tone_sequence(const std::vector<tone_segment> &segments) {
  std::vector<int16_t> samples;
  double phase = 0.0;
  for (const tone_segment &segment : segments) {
    for (int i = 0; i < segment.blocks * block; i++) {
      samples.push_back((int16_t)lrint(segment.amplitude * sin(phase)));
      phase += 2.0 * M_PI * segment.frequency / sample_rate;
    }
  }
  return samples;
}

// Encodes whole blocks plus one silent block, so that the decoder gives out every sample.
inline std::vector<std::vector<uint8_t>> encode(
    int format, const std::vector<int16_t> &samples,
    std::vector<nanosic_encoder_frame_info> *infos = nullptr) {
  nanosic_encoder *encoder = nanosic_encoder_create(format);
  EXPECT_NE(encoder, nullptr);
  std::vector<std::vector<uint8_t>> frames;
  if (encoder == nullptr) return frames;
  // The division rounds down, so a trailing part block isn't encoded: 9.5 blocks give 9 frames
  // plus the silent one, and callers that need the rest pad first. Empty input gives one frame.
  size_t blocks = samples.size() / block + 1;
  for (size_t b = 0; b < blocks; b++) {
    int16_t input[block] = {};
    if ((b + 1) * block <= samples.size()) memcpy(input, &samples[b * block], sizeof(input));
    std::vector<uint8_t> frame(64);
    nanosic_encoder_frame_info info;
    int bytes = nanosic_encoder_encode(encoder, input, frame.data(), (int)frame.size(), &info);
    EXPECT_EQ(bytes, nanosic_encoder_frame_bytes(format));
    // A negative error code would turn into a huge size, so a failed call leaves an empty frame
    // and the frame count still holds.
    frame.resize(bytes > 0 ? bytes : 0);
    frames.push_back(frame);
    if (infos != nullptr) infos->push_back(info);
  }
  nanosic_encoder_destroy(encoder);
  return frames;
}

#endif
