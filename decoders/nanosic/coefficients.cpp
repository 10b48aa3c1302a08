// Coefficient decoding: vector codewords, signs, reconstruction levels, and the noise that fills
// what the coarse categories leave out.
#include "nanosic_internal.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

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

#if defined(__ARM_NEON)
// 32-bit ARM: the compiler keeps the float comparisons below out of Advanced SIMD code, so the
// noise passes are written with NEON intrinsics, as bit operations on the floats' encodings:
// the flush of subnormals to zero that Advanced SIMD arithmetic does never comes into it.

// The bit of each draw that coefficients 4g to 4g + 3 take their signs from: bit 2g of the
// first draw (even coefficient), of the second (odd), then bit 2g + 1 of each.
static const uint32_t noise_sign_bits[nanosic_region_size / 4][4] = {
    {1u << 0, 1u << 0, 1u << 1, 1u << 1},
    {1u << 2, 1u << 2, 1u << 3, 1u << 3},
    {1u << 4, 1u << 4, 1u << 5, 1u << 5},
    {1u << 6, 1u << 6, 1u << 7, 1u << 7},
    {1u << 8, 1u << 8, 1u << 9, 1u << 9}};

// Signs come from bits 0 to 9 of two draws: the first for the even coefficients, the second for
// the odd ones. Both draws are made even when nothing is to be filled, so the generator advances
// the same way whatever the coefficients are. A coefficient is "zero" when its bits other than
// the sign are 0, which is what comparing it with 0.0 tests.
static void fill_noise(nanosic_decoder *decoder, float *region, float level, bool only_zeros) {
  uint32_t even_signs = next_noise_word(decoder->noise_words);
  uint32_t odd_signs = next_noise_word(decoder->noise_words);
  uint32x2_t draws = vset_lane_u32(odd_signs, vdup_n_u32(even_signs), 1);
  const uint32x4_t draw_lanes = vcombine_u32(draws, draws);
  uint32_t level_bits;
  __builtin_memcpy(&level_bits, &level, sizeof level_bits);
  const uint32x4_t positive_level = vdupq_n_u32(level_bits);
  const uint32x4_t sign_bit = vdupq_n_u32(0x80000000u);
  const uint32x4_t magnitude_bits = vdupq_n_u32(0x7FFFFFFFu);
  for (int g = 0; g < nanosic_region_size / 4; g++) {
    uint32x4_t positive = vtstq_u32(draw_lanes, vld1q_u32(noise_sign_bits[g]));
    uint32x4_t noise = veorq_u32(positive_level, vbicq_u32(sign_bit, positive));
    if (only_zeros) {
      uint32x4_t coded = vreinterpretq_u32_f32(vld1q_f32(region + 4 * g));
      noise = vbslq_u32(vtstq_u32(coded, magnitude_bits), coded, noise);
    }
    vst1q_f32(region + 4 * g, vreinterpretq_f32_u32(noise));
  }
}

// A category's reconstruction levels, rows padded to whole vectors of four.
const int level_row_size = 16;
struct padded_level_rows {
  float level[7][level_row_size];
};
static constexpr padded_level_rows pad_level_rows() {
  padded_level_rows rows = {};
  for (int c = 0; c < 7; c++)
    for (int q = 0; q <= largest_magnitude[c]; q++) rows.level[c][q] = quant_levels[c][q];
  return rows;
}
static constexpr padded_level_rows padded_quant_levels = pad_level_rows();

// Levels 0 to largest_magnitude of the category times rms times the gain, as the bits of the
// floats, four at a time (up to the next multiple of four). The flush of subnormals to zero
// cannot act: a level is 0 or at least 0.392, rms at least 2^-12 and the gain 22, so every
// product is 0 or a normal number, and for those Advanced SIMD rounds as the scalar unit does.
static void scale_levels(int category, float rms, float gain, uint32_t *scaled_level_bits) {
  const float *levels = padded_quant_levels.level[category];
  for (int q = 0; q <= largest_magnitude[category]; q += 4) {
    float32x4_t scaled = vmulq_n_f32(vmulq_n_f32(vld1q_f32(levels + q), rms), gain);
    vst1q_u32(scaled_level_bits + q, vreinterpretq_u32_f32(scaled));
  }
}

// The region's coefficients that are not 0.0.
static int coded_count(const float *region) {
  const uint32x4_t magnitude_bits = vdupq_n_u32(0x7FFFFFFFu);
  // Each lane counts down by one (all ones is -1) for every non-zero coefficient.
  int32x4_t negative_counts = vdupq_n_s32(0);
  for (int g = 0; g < nanosic_region_size / 4; g++) {
    uint32x4_t coded = vreinterpretq_u32_f32(vld1q_f32(region + 4 * g));
    negative_counts =
        vaddq_s32(negative_counts, vreinterpretq_s32_u32(vtstq_u32(coded, magnitude_bits)));
  }
  int32x2_t halves = vadd_s32(vget_low_s32(negative_counts), vget_high_s32(negative_counts));
  return -vget_lane_s32(vpadd_s32(halves, halves), 0);
}
#else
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

// Signs come from bits 0 to 9 of two draws: the first for the even coefficients, the second for
// the odd ones. Both draws are made even when nothing is to be filled, so the generator advances
// the same way whatever the coefficients are. The signs are interleaved into one word first, so
// that the loop is the same operation on every coefficient and compiles to vector code.
static void fill_noise(nanosic_decoder *decoder, float *region, float level, bool only_zeros) {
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

const int level_row_size = 16;

// Levels 0 to largest_magnitude of the category times rms times the gain, as the bits of the
// floats.
static void scale_levels(int category, float rms, float gain, uint32_t *scaled_level_bits) {
  for (int q = 0; q <= largest_magnitude[category]; q++) {
    float scaled_level = quant_levels[category][q] * rms * gain;
    memcpy(&scaled_level_bits[q], &scaled_level, sizeof scaled_level);
  }
}

// The region's coefficients that are not 0.0.
static int coded_count(const float *region) {
  int coded = 0;
  for (int i = 0; i < nanosic_region_size; i++) coded += region[i] != 0.0f;
  return coded;
}
#endif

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
  scale_levels(Category, rms, gain, scaled_level_bits);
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
