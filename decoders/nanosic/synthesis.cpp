// Frame check, concealment, inverse MDCT, overlap-add and PCM output.
//
// Built with -ffp-contract=off: each product of the overlap-add is rounded to single precision
// before it is added, and a fused multiply-add would change the last bit of some samples.
#include "nanosic_internal.h"

#include <math.h>
#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

void fill_rms_table(float rms_table[64]) {
  for (int i = 0; i < 64; i++) {
    // The ten-place constant, not log10(2) exactly: the levels must match the encoders' to the bit.
    float exponent = static_cast<float>(static_cast<double>(i - 24) * 0.3010299957);
    rms_table[i] = sqrtf(powf(10.0f, exponent));
  }
}

void fill_window(float window[nanosic_sample_count]) {
  for (int i = 0; i < nanosic_sample_count; i++) {
    float position = static_cast<float>(i) + 0.5f;
    float angle = static_cast<float>(static_cast<double>(position) * 1.5707963267948966 / 320.0);
    window[i] = sinf(angle);
  }
}

bool frame_is_consistent(nanosic_decoder *decoder) {
  frame_reader *reader = &decoder->reader;
  bool consistent = true;
  // Bit by bit up to a byte boundary, then whole bytes: the filler is long and a byte of 1s is
  // 0xFF.
  while (bits_left(reader) > 0 && (reader->bit_pos & 7) != 0)
    if (read_bit(reader) == 0) consistent = false;
  while (bits_left(reader) >= 8) {
    if (reader->data[reader->bit_pos >> 3] != 0xFF) consistent = false;
    reader->bit_pos += 8;
  }
  while (bits_left(reader) > 0)
    if (read_bit(reader) == 0) consistent = false;
  for (int r = 0; r < decoder->region_count; r++)
    if (decoder->region_power[r] > 33 || decoder->region_power[r] < -31) consistent = false;
  return consistent;
}

#if defined(__ARM_NEON)
// 32-bit ARM: the compiler keeps floating-point arithmetic out of Advanced SIMD code, because
// Advanced SIMD flushes subnormal inputs and results to zero where the scalar unit does not. So
// the passes below are written with NEON intrinsics.
//
// Where the flush could act: the copies and the sign change are bit operations, which it does not
// touch. The overlap-add multiplies and adds, but every value that reaches it is 0 or far from
// the subnormal range: a non-zero coefficient is at least 0.392 * 2^-12 * 22 or a noise level of
// at least 2^-12 times a factor of the noise tables, the transform scales by about 2^-19.5 and
// rounds no sum below a unit in the last place of its inputs, and the window is at least 0.00245,
// so no operand or product comes near 2^-126. And even a flushed product could change no PCM
// sample: a value below 2^-100 rounds to 0 once scaled by 32768.

// The four lanes in reverse order.
static inline float32x4_t reversed(float32x4_t lanes) {
  float32x4_t pairs_swapped = vrev64q_f32(lanes);
  return vcombine_f32(vget_high_f32(pairs_swapped), vget_low_f32(pairs_swapped));
}

// The window's overlap-add of the previous frame's second half and the current frame's first
// half, four pairs n, 319 - n at a time; each product rounded on its own, as in scalar code.
static void overlap_add(const float *previous, const float *current, const float *window,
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

// A good frame's spectrum becomes the saved one, and its even coefficients change sign, in one
// pass.
static void save_and_change_signs(float *coefficients, float *saved) {
  const uint32x4_t signs = vld1q_u32(even_sign_bits);
  for (int i = 0; i < nanosic_coefficient_count; i += 4) {
    uint32x4_t kept = vreinterpretq_u32_f32(vld1q_f32(coefficients + i));
    vst1q_f32(saved + i, vreinterpretq_f32_u32(kept));
    vst1q_f32(coefficients + i, vreinterpretq_f32_u32(veorq_u32(kept, signs)));
  }
}

// A bad frame takes the saved spectrum with its even coefficients' signs changed, and the saved
// spectrum becomes silence.
static void restore_and_change_signs(float *coefficients, float *saved) {
  const uint32x4_t signs = vld1q_u32(even_sign_bits);
  const float32x4_t silence = vdupq_n_f32(0.0f);
  for (int i = 0; i < nanosic_coefficient_count; i += 4) {
    uint32x4_t kept = vreinterpretq_u32_f32(vld1q_f32(saved + i));
    vst1q_f32(saved + i, silence);
    vst1q_f32(coefficients + i, vreinterpretq_f32_u32(veorq_u32(kept, signs)));
  }
}
#else
// The window's overlap-add of the previous frame's second half and the current frame's first
// half, the pair n, 319 - n together. The rows are distinct, and saying so lets the loop compile
// to vector code without a run-time check.
static void overlap_add(const float *__restrict previous, const float *__restrict current,
                        const float *__restrict window, float *__restrict synthesized) {
  for (int n = 0; n < nanosic_sample_count / 2; n++) {
    float tail = previous[160 + n];
    float head = current[159 - n];
    float rising = window[n];
    float falling = window[319 - n];
    synthesized[n] = tail * falling - head * rising;
    synthesized[319 - n] = tail * rising + head * falling;
  }
}

// The codec's transform alternates the sign of its basis against av_tx's MDCT. Flipping the sign
// bit of every even coefficient is the negation; taken as 64-bit pairs (the even one in the low
// half on these little-endian targets) it is one operation on every pair.
static void change_even_signs(float *coefficients) {
  uint64_t coefficient_pairs[nanosic_coefficient_count / 2];
  memcpy(coefficient_pairs, coefficients, sizeof coefficient_pairs);
  for (int i = 0; i < nanosic_coefficient_count / 2; i++) coefficient_pairs[i] ^= 0x80000000u;
  memcpy(coefficients, coefficient_pairs, sizeof coefficient_pairs);
}

static void save_and_change_signs(float *coefficients, float *saved) {
  memcpy(saved, coefficients, sizeof(float) * nanosic_coefficient_count);
  change_even_signs(coefficients);
}

static void restore_and_change_signs(float *coefficients, float *saved) {
  memcpy(coefficients, saved, sizeof(float) * nanosic_coefficient_count);
  memset(saved, 0, sizeof(float) * nanosic_coefficient_count);
  change_even_signs(coefficients);
}
#endif

void synthesize_frame(nanosic_decoder *decoder, float synthesized[nanosic_sample_count]) {
  // The codec's transform alternates the sign of its basis against av_tx's MDCT, hence the sign
  // change of the even coefficients before it.
  float *coefficients = decoder->coefficients;
  if (frame_is_consistent(decoder)) {
    save_and_change_signs(coefficients, decoder->saved_coefficients);
  } else {
    // Repeat the last good spectrum once; a second bad frame in a row gets silence.
    decoder->concealed_frames++;
    restore_and_change_signs(coefficients, decoder->saved_coefficients);
  }
  decoder->transform(decoder->transform_context, decoder->current_output, coefficients,
                     sizeof(float));

  overlap_add(decoder->previous_output, decoder->current_output, decoder->window, synthesized);

  float *swap = decoder->current_output;
  decoder->current_output = decoder->previous_output;
  decoder->previous_output = swap;
}

static_assert(nanosic_sample_count == pcm_frame_samples && nanosic_output_bytes == pcm_frame_bytes,
              "a frame's PCM output is one pcm_output.h frame");

int finish_frame(nanosic_decoder *decoder, uint8_t *output) {
  float synthesized[nanosic_sample_count];
  synthesize_frame(decoder, synthesized);
  return pcm_write_frame(synthesized, output);
}
