// The NEON form of pcm_write_frame, for 32-bit ARM (ARMv8-A). Included by pcm_output.h, which
// takes it in place of the portable form; include pcm_output.h, not this.
#ifndef VOICE_DECODERS_COMMON_PCM_OUTPUT_NEON_H
#define VOICE_DECODERS_COMMON_PCM_OUTPUT_NEON_H

#include <arm_neon.h>
#include <float.h>
#include <stdint.h>

#include "pcm_sample.h"

// Four scaled samples rounded, converted and narrowed, saturating (see pcm_write_frame_neon).
// VCVTN (FCVTNS in AArch64 state) is ARMv8's conversion with rounding to nearest, ties to even:
// VRINTN followed by the exact conversion of the whole number, in one instruction. GCC's
// arm_neon.h has no intrinsic for it in AArch32 state.
inline int16x4_t pcm_narrowed(float32x4_t scaled) {
#if defined(__aarch64__)
  const int32x4_t rounded = vcvtnq_s32_f32(scaled);
#else
  int32x4_t rounded;
  asm("vcvtn.s32.f32 %q0, %q1" : "=w"(rounded) : "w"(scaled));
#define PCM_OUTPUT_HAVE_WRITE_FRAME 1
#define pcm_write_frame pcm_write_frame_neon

#endif
  return vqmovn_s32(rounded);
}

// Sixteen samples from `samples`, dealt into four vectors (sample 4j + k in lane j of vector k)
// and scaled.
inline float32x4x4_t pcm_scaled_block(const float *samples) {
  const float32x4_t scale = vdupq_n_f32(pcm_scale);
  const float32x4x4_t block = vld4q_f32(samples);
  return {{vmulq_f32(block.val[0], scale), vmulq_f32(block.val[1], scale),
           vmulq_f32(block.val[2], scale), vmulq_f32(block.val[3], scale)}};
}

// The sixteen scaled samples summed into four lanes (see pcm_write_frame_neon for what the sum
// tells).
inline float32x4_t pcm_block_sum(const float32x4x4_t &block) {
  return vaddq_f32(vaddq_f32(block.val[0], block.val[1]), vaddq_f32(block.val[2], block.val[3]));
}

// Sixteen scaled samples rounded, converted and narrowed, still dealt into four vectors.
inline int16x4x4_t pcm_narrowed_block(const float32x4x4_t &block) {
  return {{pcm_narrowed(block.val[0]), pcm_narrowed(block.val[1]), pcm_narrowed(block.val[2]),
           pcm_narrowed(block.val[3])}};
}

// Thirty-two samples a step: scale, ARMv8's conversion with rounding to the nearest whole number,
// ties to even (VCVTN: lrintf's rounding in the default mode, which nothing changes), and a
// narrowing that saturates. The saturation does the limiting: a finite value above 32767 rounds to
// 32767 or to a larger whole number, and the narrowing makes each of them 32767, which is what
// limiting first and rounding then gives; likewise below -32768. The conversion to 32 bits
// saturates too, so no finite value wraps.
//
// A step is written only once all its samples are known to be finite, and the test is on their
// sum: an infinity or a NaN among them makes the sum an infinity or a NaN, so a finite sum (|x| <=
// FLT_MAX) means that every sample is finite. A sum that is not finite although every sample is (it
// overflowed) only sends the step to the sample-by-sample pass, which writes what this would
// have written. A step with a sample that is not finite is left to that pass too, which writes up
// to that sample.
//
// Advanced SIMD flushes subnormal inputs and results to zero, which cannot change a sample: a
// value of magnitude below 2^-126, scaled or not, rounds to 0 as the flushed zero does; nor can it
// make a sum of finite values infinite or a NaN.
inline int pcm_write_frame_neon(const float *samples, uint8_t *output) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the output is little-endian");
  static_assert(pcm_frame_samples % 32 == 0, "a frame is whole steps");
  const float32x4_t largest = vdupq_n_f32(FLT_MAX);
  for (int i = 0; i < pcm_frame_samples; i += 32) {
    // Each half is narrowed as soon as it is summed, which leaves enough registers for both.
    const float32x4x4_t first = pcm_scaled_block(samples + i);
    float32x4_t sum = pcm_block_sum(first);
    const int16x4x4_t first_pcm = pcm_narrowed_block(first);
    const float32x4x4_t second = pcm_scaled_block(samples + i + 16);
    sum = vaddq_f32(sum, pcm_block_sum(second));
    const int16x4x4_t second_pcm = pcm_narrowed_block(second);
    const uint32x4_t finite = vcaleq_f32(sum, largest);
    const uint32x2_t halves = vand_u32(vget_low_u32(finite), vget_high_u32(finite));
    if ((vget_lane_u32(halves, 0) & vget_lane_u32(halves, 1)) != ~0u)
      return pcm_write_until_not_finite(samples, output, i);
    // VST4 without an alignment qualifier stores to any address, odd ones included; it
    // interleaves the four vectors again, so the samples go out in their order.
    vst4_s16(reinterpret_cast<int16_t *>(output + 2 * i), first_pcm);
    vst4_s16(reinterpret_cast<int16_t *>(output + 2 * i + 32), second_pcm);
  }
  return pcm_frame_bytes;
}

#define PCM_OUTPUT_HAVE_WRITE_FRAME 1
#define pcm_write_frame pcm_write_frame_neon

#endif
