// Coefficient decoding: vector codewords, signs, reconstruction levels, and the noise that fills
// what the coarse categories leave out.
#include "nanosic_internal.h"

extern "C" {
#include <libavutil/error.h>
}

uint32_t next_noise_word(uint32_t noise_words[4]) {
  uint32_t word = noise_words[0] + noise_words[3];
  if (word & 0x8000) word += 1;
  noise_words[0] = noise_words[1];
  noise_words[1] = noise_words[2];
  noise_words[2] = noise_words[3];
  noise_words[3] = word;
  return word;
}

// +value when bit 0 of sign_bit is 1, -value when it is 0. Flipping the sign bit is exactly what
// negation does, and unlike a branch on random bits it costs no misprediction.
static inline float with_sign(float value, uint32_t sign_bit) {
  uint32_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  bits ^= (~sign_bit & 1u) << 31;
  __builtin_memcpy(&value, &bits, sizeof bits);
  return value;
}

// Signs come from bits 0 to 9 of two draws: the first for the even coefficients, the second for
// the odd ones. Both draws are made even when nothing is to be filled, so the generator advances
// the same way whatever the coefficients are.
static void fill_noise(nanosic_decoder *decoder, float *region, float level, bool only_zeros) {
  uint32_t even_signs = next_noise_word(decoder->noise_words);
  uint32_t odd_signs = next_noise_word(decoder->noise_words);
  for (int j = 0; j < nanosic_region_size / 2; j++) {
    float even = with_sign(level, even_signs >> j);
    float odd = with_sign(level, odd_signs >> j);
    if (only_zeros) {
      even = region[2 * j] == 0.0f ? even : region[2 * j];
      odd = region[2 * j + 1] == 0.0f ? odd : region[2 * j + 1];
    }
    region[2 * j] = even;
    region[2 * j + 1] = odd;
  }
}

// Walks the category's code tree; returns the leaf value, or -1 when the bits run out.
static int32_t read_vector_code(frame_reader *reader, int category) {
  const uint16_t *tree = category_trees[category];
  const int32_t tree_size = category_tree_sizes[category];
  int32_t position = 0;
  for (;;) {
    if (bits_left(reader) <= 0) return -1;
    int bit = peek_bit(reader);
    // A guard for the walk itself; no codeword of these trees leaves its array.
    if (position + bit >= tree_size) return -1;
    reader->bit_pos++;
    uint32_t entry = tree[position + bit];
    if (entry & 1) return (int32_t)(entry >> 1);
    position = (int32_t)entry;
  }
}

// Decodes the vectors of one region of category 0 to 6; false when the bits run out.
static bool decode_region_vectors(frame_reader *reader, float gain, int category, float rms,
                                  float *region) {
  const int32_t value_bits = bits_per_value[category];
  const uint32_t value_mask = (1u << value_bits) - 1;
  int index = 0;
  for (int vector = 0; vector < vectors_per_region[category]; vector++) {
    int32_t leaf = read_vector_code(reader, category);
    if (leaf < 0) return false;
    uint32_t packed = (uint32_t)leaf;
    for (int value = 0; value < values_per_vector[category]; value++) {
      uint32_t magnitude = packed & value_mask;
      packed >>= value_bits;
      float y = quant_levels[category][magnitude];
      // Only a non-zero level takes a sign bit; a zero stays +0.0.
      uint32_t signed_level = y != 0.0f;
      if ((int)signed_level > bits_left(reader)) return false;
      uint32_t sign_bit = (uint32_t)peek_bit(reader) | (signed_level ^ 1u);
      reader->bit_pos += (int32_t)signed_level;
      region[index++] = with_sign(y * rms, sign_bit) * gain;
    }
  }
  return true;
}

int decode_coefficients(nanosic_decoder *decoder) {
  bool out_of_bits = false;
  const int region_count = decoder->region_count;
  const float gain = (float)decoder->coefficient_gain;
  // A local copy of the reader stays in registers; the object's copy is brought up to date at
  // the end.
  frame_reader reader = decoder->reader;
  for (int i = region_count * nanosic_region_size; i < nanosic_coefficient_count; i++)
    decoder->coefficients[i] = 0.0f;
  for (int r = 0; r < region_count; r++) {
    float *region = decoder->coefficients + r * nanosic_region_size;
    float rms = decoder->region_rms[r];
    int category = decoder->region_category[r];
    for (int i = 0; i < nanosic_region_size; i++) region[i] = 0.0f;

    if (!out_of_bits && category < 7) {
      if (!decode_region_vectors(&reader, gain, category, rms, region)) {
        // The rest of the frame cannot be located any more: this region and all later ones
        // become noise, and the frame is rejected after it has been filled.
        out_of_bits = true;
        for (int later = r + 1; later < region_count; later++) decoder->region_category[later] = 7;
        category = 7;
      }
    } else {
      category = 7;
    }

    if (category == 5 || category == 6) {
      int coded = 0;
      for (int i = 0; i < nanosic_region_size; i++)
        if (region[i] != 0.0f) coded++;
      const float *factors = category == 5 ? noise_factors_5 : noise_factors_6;
      fill_noise(decoder, region, rms * factors[coded], true);
    } else if (category == 7) {
      fill_noise(decoder, region, category7_noise_factor * rms, false);
    }
  }
  decoder->reader = reader;
  return out_of_bits ? AVERROR_INVALIDDATA : stage_done;
}
