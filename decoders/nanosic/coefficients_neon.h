// The NEON forms of the coefficient stage's noise passes and level scaling (coefficients.cpp), for
// 32-bit ARM. The compiler keeps the float comparisons of the portable forms out of Advanced SIMD
// code, so these are written with NEON intrinsics, as bit operations on the floats' encodings: the
// flush of subnormals to zero that Advanced SIMD arithmetic does never comes into them.
//
// Included by coefficients.cpp where NEON is there to compile it, and by the test that holds each
// form to its portable one (coefficient_steps.h) on the same inputs; the functions are static,
// each including source's own, as the stage's other functions are. The header overrides the steps
// it has a form of: it defines NANOSIC_HAVE_<STEP> and maps the step's name to its form.
#ifndef VOICE_DECODERS_NANOSIC_COEFFICIENTS_NEON_H
#define VOICE_DECODERS_NANOSIC_COEFFICIENTS_NEON_H

#include <arm_neon.h>
#include <stdint.h>

#include "coefficient_steps.h"
#include "nanosic_decoder.h"
#include "nanosic_format.h"
#include "tables.h"

// The bit of each draw that coefficients 4g to 4g + 3 take their signs from: bit 2g of the
// first draw (even coefficient), of the second (odd), then bit 2g + 1 of each.
static const uint32_t noise_sign_bits[nanosic_region_size / 4][4] = {
    {1u << 0, 1u << 0, 1u << 1, 1u << 1},
    {1u << 2, 1u << 2, 1u << 3, 1u << 3},
    {1u << 4, 1u << 4, 1u << 5, 1u << 5},
    {1u << 6, 1u << 6, 1u << 7, 1u << 7},
    {1u << 8, 1u << 8, 1u << 9, 1u << 9}};

// A coefficient is "zero" when its bits other than the sign are 0, which is what comparing it with
// 0.0 tests.
static void fill_noise_neon(nanosic_decoder *decoder, float *region, float level, bool only_zeros) {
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

// Four levels at a time (up to the next multiple of four). The flush of subnormals to zero
// cannot act: a level is 0 or at least 0.392, rms at least 2^-12 and the gain 22, so every
// product is 0 or a normal number, and for those Advanced SIMD rounds as the scalar unit does.
static void scale_levels_neon(int category, float rms, float gain, uint32_t *scaled_level_bits) {
  const float *levels = padded_quant_levels.level[category];
  for (int q = 0; q <= largest_magnitude[category]; q += 4) {
    float32x4_t scaled = vmulq_n_f32(vmulq_n_f32(vld1q_f32(levels + q), rms), gain);
    vst1q_u32(scaled_level_bits + q, vreinterpretq_u32_f32(scaled));
  }
}

static int coded_count_neon(const float *region) {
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

#define NANOSIC_HAVE_FILL_NOISE 1
#define fill_noise fill_noise_neon
#define NANOSIC_HAVE_SCALE_LEVELS 1
#define scale_levels scale_levels_neon
#define NANOSIC_HAVE_CODED_COUNT 1
#define coded_count coded_count_neon

#endif
