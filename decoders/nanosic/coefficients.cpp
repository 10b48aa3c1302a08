// Coefficient decoding: vector codewords, signs, reconstruction levels, and the noise that fills
// what the coarse categories leave out.
#include "nanosic_internal.h"

#include "coefficient_steps.h"

// The architecture's forms of the steps, where it has them.
#if defined(__ARM_NEON)
#include "coefficients_neon.h"
#endif

extern "C" {
#include <libavutil/error.h>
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

// Bits 0 to 9 of a word moved to the even bit positions 0 to 18.
static inline uint32_t spread_to_even_bits(uint32_t word) {
  word &= 0x3FF;
  word = (word | word << 8) & 0x00FF00FFu;
  word = (word | word << 4) & 0x0F0F0F0Fu;
  word = (word | word << 2) & 0x33333333u;
  word = (word | word << 1) & 0x55555555u;
  return word;
}

// Bit i of a region's sign word belongs to coefficient i.
static const uint32_t coefficient_bit[nanosic_region_size] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,
    1u << 7,  1u << 8,  1u << 9,  1u << 10, 1u << 11, 1u << 12, 1u << 13,
    1u << 14, 1u << 15, 1u << 16, 1u << 17, 1u << 18, 1u << 19};

// The signs are interleaved into one word first, so that the loop is the same operation on every
// coefficient and compiles to vector code.
void fill_noise_portable(nanosic_decoder *decoder, float *region, float level, bool only_zeros) {
  uint32_t even_signs = next_noise_word(decoder->noise_words);
  uint32_t odd_signs = next_noise_word(decoder->noise_words);
  uint32_t signs = spread_to_even_bits(even_signs) | spread_to_even_bits(odd_signs) << 1;
  if (only_zeros) {
    for (int i = 0; i < nanosic_region_size; i++) {
      float noise = with_sign(level, (signs & coefficient_bit[i]) != 0);
      region[i] = region[i] == 0.0f ? noise : region[i];
    }
  } else {
    for (int i = 0; i < nanosic_region_size; i++)
      region[i] = with_sign(level, (signs & coefficient_bit[i]) != 0);
  }
}

void scale_levels_portable(int category, float rms, float gain, uint32_t *scaled_level_bits) {
  for (int q = 0; q <= largest_magnitude[category]; q++) {
    float scaled_level = quant_levels[category][q] * rms * gain;
    memcpy(&scaled_level_bits[q], &scaled_level, sizeof scaled_level);
  }
}

int coded_count_portable(const float *region) {
  int coded = 0;
  for (int i = 0; i < nanosic_region_size; i++) coded += region[i] != 0.0f;
  return coded;
}

// The steps that the architecture header does not override take their portable form.
#ifndef NANOSIC_HAVE_FILL_NOISE
#define fill_noise fill_noise_portable
#endif
#ifndef NANOSIC_HAVE_SCALE_LEVELS
#define scale_levels scale_levels_portable
#endif
#ifndef NANOSIC_HAVE_CODED_COUNT
#define coded_count coded_count_portable
#endif

// The category's levels scaled for one region, by the step in the target's form. Each category's
// decoding calls the step through this function: called directly, the NEON form is inlined into
// each category early, and a frame takes about 50 more instructions on 32-bit ARM (as counted by
// scripts/test-speed.sh).
static void scale_region_levels(int category, float rms, float gain, uint32_t *scaled_level_bits) {
  scale_levels(category, rms, gain, scaled_level_bits);
}

// Bit q set when magnitude q of the category has a non-zero level, which takes a sign bit.
static constexpr uint32_t signed_magnitudes(int category) {
  uint32_t mask = 0;
  for (int q = 0; q < 14; q++)
    mask |= static_cast<uint32_t>(quant_levels[category][q] != 0.0f) << q;
  return mask;
}

// Decodes the vectors of one region of category 0 to 6 into its 20 coefficients; false when the
// bits run out. Each vector is one table lookup for its codeword, then its sign bits, which follow
// the codeword and are already in the same window_word. One instance per category, so that the
// vector shape is constant and the loops unroll.
template <int Category>
static bool decode_region_vectors(bit_window *window, float gain, float rms, float *region) {
  constexpr int value_bits = bits_per_value[Category];
  constexpr uint32_t value_mask = (1u << value_bits) - 1;
  constexpr int values = values_per_vector[Category];
  constexpr uint32_t signed_levels = signed_magnitudes(Category);
  const code_table *table = &vector_code_tables[Category];
  // A coefficient is its level times rms, with the sign of its bit, times the gain; negating
  // commutes with the product, so each level is scaled once per region. No codeword holds a
  // magnitude beyond the largest (tables.cpp asserts it at compile time).
  uint32_t scaled_level_bits[level_row_size];
  scale_region_levels(Category, rms, gain, scaled_level_bits);
  for (int vector = 0; vector < vectors_per_region[Category]; vector++) {
    if (window_bits_left(window) <= 0) return false;
    window_word bits = window_peek(window);
    uint32_t entry = lookup_code(table, bits);
    int length = code_length(entry);
    // Too long for the bits left: the walk would run out inside the codeword or its signs.
    if (length + code_sign_bits(entry) > window_bits_left(window)) return false;
    window->bit_pos += length + code_sign_bits(entry);
    window_word signs = bits << length;
    uint32_t packed = code_value(entry);
#pragma GCC unroll 5
    for (int value = 0; value < values; value++) {
      uint32_t magnitude = packed & value_mask;
      packed >>= value_bits;
      uint32_t signed_level = (signed_levels >> magnitude) & 1;
      // A sign bit of 0 negates; a zero level takes no sign bit and stays +0.0.
      uint32_t negative = signed_level & ~static_cast<uint32_t>(signs >> (window_word_bits - 1));
      signs <<= signed_level;
      uint32_t coefficient_bits = scaled_level_bits[magnitude] ^ negative << 31;
      memcpy(region++, &coefficient_bits, sizeof coefficient_bits);
    }
  }
  return true;
}

static bool decode_region(bit_window *window, float gain, int category, float rms, float *region) {
  switch (category) {
    case 0:
      return decode_region_vectors<0>(window, gain, rms, region);
    case 1:
      return decode_region_vectors<1>(window, gain, rms, region);
    case 2:
      return decode_region_vectors<2>(window, gain, rms, region);
    case 3:
      return decode_region_vectors<3>(window, gain, rms, region);
    case 4:
      return decode_region_vectors<4>(window, gain, rms, region);
    case 5:
      return decode_region_vectors<5>(window, gain, rms, region);
    default:
      return decode_region_vectors<6>(window, gain, rms, region);
  }
}

int decode_coefficients(nanosic_decoder *decoder) {
  bool out_of_bits = false;
  const int region_count = decoder->region_count;
  const float gain = static_cast<float>(decoder->coefficient_gain);
  bit_window window;
  window_start(&window, &decoder->reader);
  for (int i = region_count * nanosic_region_size; i < nanosic_coefficient_count; i++)
    decoder->coefficients[i] = 0.0f;
  for (int r = 0; r < region_count; r++) {
    float *region = decoder->coefficients + r * nanosic_region_size;
    float rms = decoder->region_rms[r];
    int category = decoder->region_category[r];

    if (!out_of_bits && category < 7) {
      if (!decode_region(&window, gain, category, rms, region)) {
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
      int coded = coded_count(region);
      const float *factors = category == 5 ? noise_factors_5 : noise_factors_6;
      fill_noise(decoder, region, rms * factors[coded], true);
    } else if (category == 7) {
      fill_noise(decoder, region, category7_noise_factor * rms, false);
    }
  }
  // Running out of bits leaves the reader at its limit, where the bit-by-bit walk stops.
  if (out_of_bits && window.bit_pos < decoder->reader.bit_limit)
    window.bit_pos = decoder->reader.bit_limit;
  decoder->reader.bit_pos = window.bit_pos;
  return out_of_bits ? AVERROR_INVALIDDATA : stage_done;
}
