// What the tests of the Nanosic decoder's stages share: decoder objects that free themselves, a
// decoder whose reader stands at the start of a frame, the noise generator's words, and floats
// compared bit for bit.
#ifndef VOICE_TESTS_NANOSIC_STAGE_FIXTURE_H
#define VOICE_TESTS_NANOSIC_STAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_builder.h"
#include "nanosic_internal.h"

struct decoder_deleter {
  void operator()(nanosic_decoder *decoder) const { nanosic_decoder_destroy(decoder); }
};
using decoder_ptr = std::unique_ptr<nanosic_decoder, decoder_deleter>;

inline decoder_ptr new_decoder() {
  decoder_ptr decoder(nanosic_decoder_create());
  EXPECT_NE(decoder, nullptr);
  return decoder;
}

inline frame_bytes filled_frame(uint8_t value) {
  frame_bytes frame;
  frame.fill(value);
  return frame;
}

// The generator's words after `count` draws from create.
inline std::array<uint32_t, 4> noise_words_after(int count) {
  uint32_t words[4] = {1, 1, 1, 1};
  for (int i = 0; i < count; i++) next_noise_word(words);
  return {words[0], words[1], words[2], words[3]};
}

inline std::array<uint32_t, 4> noise_words_of(const nanosic_decoder *decoder) {
  return {decoder->noise_words[0], decoder->noise_words[1], decoder->noise_words[2],
          decoder->noise_words[3]};
}

// The encodings of `count` floats, for comparing them bit for bit.
inline std::vector<uint32_t> bits_of(const float *values, int count) {
  std::vector<uint32_t> bits(count);
  std::memcpy(bits.data(), values, sizeof(float) * count);
  return bits;
}

template <typename T, size_t N>
std::vector<T> first(const T (&values)[N], size_t count) {
  return std::vector<T>(values, values + count);
}

// A decoder whose reader stands at the start of the given stream bits.
struct staged_frame {
  decoder_ptr decoder = new_decoder();
  uint8_t stream[nanosic_frame_bytes];

  explicit staged_frame(const frame_bytes &frame) {
    frame_to_stream_order(frame.data(), stream);
    reader_start(&decoder->reader, stream);
  }
};

#endif
