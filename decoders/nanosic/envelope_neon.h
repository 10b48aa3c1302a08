// The NEON forms of the allocation search's steps (envelope.cpp), for 32-bit ARM. Included by
// envelope.cpp where NEON is there to compile it, and by the test that holds each form to its
// portable one (envelope_steps.h) on the same inputs; the functions are static, each including
// source's own, as the stage's other functions are. The header overrides the steps it has a form
// of: it defines NANOSIC_HAVE_<STEP> and maps the step's name to its form.
#ifndef VOICE_DECODERS_NANOSIC_ENVELOPE_NEON_H
#define VOICE_DECODERS_NANOSIC_ENVELOPE_NEON_H

#include <arm_neon.h>
#include <stdint.h>

#include "envelope_steps.h"
#include "nanosic_format.h"

// find_offset_portable: each of the six passes is a handful of NEON instructions over all 16
// regions: the excess limited to 0 to 15 as bytes, the bits looked up in a 16-byte table (VTBL),
// and the bytes added up. Integer operations only.
static int32_t find_offset_neon(const int32_t *region_power, int region_count, int available) {
  int16x8_t low_powers, high_powers;
  if (region_count == nanosic_region_count) {
    low_powers =
        vcombine_s16(vmovn_s32(vld1q_s32(region_power)), vmovn_s32(vld1q_s32(region_power + 4)));
    high_powers = vcombine_s16(vmovn_s32(vld1q_s32(region_power + 8)),
                               vmovn_s32(vld1q_s32(region_power + 12)));
  } else {
    // Regions beyond the count get a power far below any threshold, so that their excess is 15,
    // which needs no bits.
    int16_t powers[nanosic_region_count];
    for (int r = 0; r < nanosic_region_count; r++)
      powers[r] = r < region_count ? static_cast<int16_t>(region_power[r]) : -128;
    low_powers = vld1q_s16(powers);
    high_powers = vld1q_s16(powers + 8);
  }
  const uint8x8x2_t bits_lookup = {{vld1_u8(bits_by_excess), vld1_u8(bits_by_excess + 8)}};
  const uint8x16_t largest_excess = vdupq_n_u8(15);

  int32_t offset = -32;
  for (int32_t delta = 32; delta > 0; delta /= 2) {
    int32_t threshold = offset + delta;
    const int16x8_t thresholds = vdupq_n_s16(static_cast<int16_t>(threshold));
    // Negative excesses saturate to 0, and everything is then limited to 15.
    uint8x16_t excess = vminq_u8(vcombine_u8(vqmovun_s16(vsubq_s16(thresholds, low_powers)),
                                             vqmovun_s16(vsubq_s16(thresholds, high_powers))),
                                 largest_excess);
    uint8x16_t bits = vcombine_u8(vtbl2_u8(bits_lookup, vget_low_u8(excess)),
                                  vtbl2_u8(bits_lookup, vget_high_u8(excess)));
    uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(bits)));
    int32_t total = static_cast<int32_t>(vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1));
    if (total >= available - 32) offset = threshold;
  }
  return offset;
}

// initial_allocation_portable for 16 regions at once, integer NEON operations only; other region
// counts (the Siren frames of the tests) take the portable form.
static int32_t initial_allocation_neon(const int32_t *region_power, int region_count,
                                       int32_t offset, int32_t *categories, int16_t *low_keys,
                                       int16_t *high_keys) {
  if (region_count != nanosic_region_count)
    return initial_allocation_portable(region_power, region_count, offset, categories, low_keys,
                                       high_keys);
  static const int16_t region_numbers[nanosic_region_count] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                               8, 9, 10, 11, 12, 13, 14, 15};
  const int16x8_t offsets = vdupq_n_s16(static_cast<int16_t>(offset));
  const int16x8_t largest_excess = vdupq_n_s16(15);
  const int16x8_t no_excess = vdupq_n_s16(0);
  const int16x8_t last_category = vdupq_n_s16(7);
  const uint8x8x2_t bits_lookup = {{vld1_u8(bits_by_excess), vld1_u8(bits_by_excess + 8)}};
  uint8x8_t bits[2];
  for (int half = 0; half < 2; half++) {
    const int32_t *powers = region_power + 8 * half;
    int16x8_t excess = vsubq_s16(
        offsets, vcombine_s16(vmovn_s32(vld1q_s32(powers)), vmovn_s32(vld1q_s32(powers + 4))));
    int16x8_t limited = vmaxq_s16(vminq_s16(excess, largest_excess), no_excess);
    int16x8_t category = vshrq_n_s16(limited, 1);
    vst1q_s32(categories + 8 * half, vmovl_s16(vget_low_s16(category)));
    vst1q_s32(categories + 8 * half + 4, vmovl_s16(vget_high_s16(category)));
    bits[half] = vtbl2_u8(bits_lookup, vreinterpret_u8_s8(vmovn_s16(limited)));
    int16x8_t key = vaddq_s16(vshlq_n_s16(vsubq_s16(excess, vshlq_n_s16(category, 1)), 4),
                              vld1q_s16(region_numbers + 8 * half));
    vst1q_s16(low_keys + 8 * half,
              vbslq_s16(vcltq_s16(category, last_category), key, vdupq_n_s16(key_cannot_move_low)));
    vst1q_s16(high_keys + 8 * half,
              vbslq_s16(vcgtq_s16(category, no_excess), key, vdupq_n_s16(key_cannot_move_high)));
  }
  uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vcombine_u8(bits[0], bits[1]))));
  return static_cast<int32_t>(vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1));
}

#define NANOSIC_HAVE_FIND_OFFSET 1
#define find_offset find_offset_neon
#define NANOSIC_HAVE_INITIAL_ALLOCATION 1
#define initial_allocation initial_allocation_neon

#endif
