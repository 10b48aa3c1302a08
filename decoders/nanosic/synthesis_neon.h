// The NEON forms of the synthesis stage's frame-end passes (synthesis.cpp), for 32-bit ARM. The
// compiler keeps floating-point arithmetic out of Advanced SIMD code there, because Advanced SIMD
// flushes subnormal inputs and results to zero where the scalar unit does not; so these passes are
// written with NEON intrinsics. Included by synthesis.cpp where NEON is there to compile it, and by
// the test that holds each form to its portable one (synthesis_steps.h) on the same inputs; the
// functions are static, each including source's own, as the stage's other functions are. The
// header overrides the steps it has a form of: it defines NANOSIC_HAVE_<STEP> and maps the step's
// name to its form.
//
// Where the flush could act: the copies and the sign change are bit operations, which it does not
// touch. The overlap-add multiplies and adds, but every value that reaches it is 0 or far from
// the subnormal range: a non-zero coefficient is at least 0.392 * 2^-12 * 22 or a noise level of
// at least 2^-12 times a factor of the noise tables, the transform scales by about 2^-19.5 and
// rounds no sum below a unit in the last place of its inputs, and the window is at least 0.00245,
// so no operand or product comes near 2^-126. And even a flushed product could change no PCM
// sample: a value below 2^-100 rounds to 0 once scaled by 32768.
#ifndef VOICE_DECODERS_NANOSIC_SYNTHESIS_NEON_H
#define VOICE_DECODERS_NANOSIC_SYNTHESIS_NEON_H

#include <arm_neon.h>
#include <stdint.h>

#include "nanosic_format.h"

// The four lanes in reverse order.
static inline float32x4_t reversed(float32x4_t lanes) {
  float32x4_t pairs_swapped = vrev64q_f32(lanes);
  return vcombine_f32(vget_high_f32(pairs_swapped), vget_low_f32(pairs_swapped));
}

// Four pairs n, 319 - n at a time; each product rounded on its own, as in scalar code.
static void overlap_add_neon(const float *previous, const float *current, const float *window,
                             float *synthesized) {
  // Rows walked from both ends: n upwards, 319 - n (and 159 - n) downwards.
  const float *tail_at = previous + 160;
  const float *head_at = current + 156;
  const float *rising_at = window;
  const float *falling_at = window + 316;
  float *first_at = synthesized;
  float *second_at = synthesized + 316;
  for (int n = 0; n < nanosic_sample_count / 2; n += 4) {
    float32x4_t tail = vld1q_f32(tail_at);
    float32x4_t head = reversed(vld1q_f32(head_at));
    float32x4_t rising = vld1q_f32(rising_at);
    float32x4_t falling = reversed(vld1q_f32(falling_at));
    vst1q_f32(first_at, vsubq_f32(vmulq_f32(tail, falling), vmulq_f32(head, rising)));
    vst1q_f32(second_at, reversed(vaddq_f32(vmulq_f32(tail, rising), vmulq_f32(head, falling))));
    tail_at += 4;
    rising_at += 4;
    first_at += 4;
    head_at -= 4;
    falling_at -= 4;
    second_at -= 4;
  }
}

// The sign bit of the even lane of each pair.
static const uint32_t even_sign_bits[4] = {0x80000000u, 0, 0x80000000u, 0};

// Copy and sign change in one pass.
static void save_and_change_signs_neon(float *coefficients, float *saved) {
  const uint32x4_t signs = vld1q_u32(even_sign_bits);
  for (int i = 0; i < nanosic_coefficient_count; i += 4) {
    uint32x4_t kept = vreinterpretq_u32_f32(vld1q_f32(coefficients + i));
    vst1q_f32(saved + i, vreinterpretq_f32_u32(kept));
    vst1q_f32(coefficients + i, vreinterpretq_f32_u32(veorq_u32(kept, signs)));
  }
}

static void restore_and_change_signs_neon(float *coefficients, float *saved) {
  const uint32x4_t signs = vld1q_u32(even_sign_bits);
  const float32x4_t silence = vdupq_n_f32(0.0f);
  for (int i = 0; i < nanosic_coefficient_count; i += 4) {
    uint32x4_t kept = vreinterpretq_u32_f32(vld1q_f32(saved + i));
    vst1q_f32(saved + i, silence);
    vst1q_f32(coefficients + i, vreinterpretq_f32_u32(veorq_u32(kept, signs)));
  }
}

#define NANOSIC_HAVE_OVERLAP_ADD 1
#define overlap_add overlap_add_neon
#define NANOSIC_HAVE_SAVE_AND_CHANGE_SIGNS 1
#define save_and_change_signs save_and_change_signs_neon
#define NANOSIC_HAVE_RESTORE_AND_CHANGE_SIGNS 1
#define restore_and_change_signs restore_and_change_signs_neon

#endif
