// The 16-bit PCM output of the decoders that synthesize float samples (remote_nanosic, and
// remote_cmcc over FFmpeg's "siren"): each sample in -1 to 1 is scaled by 32768, limited to
// -32768 to 32767 and rounded to nearest with ties to even (lrintf in the default rounding mode,
// which nothing changes), and stored little-endian. A sample that is not finite once scaled ends
// the output: the samples before it are written and the frame is invalid data. Internal to the
// decoder libraries; never installed.
#ifndef VOICE_DECODERS_COMMON_PCM_OUTPUT_H
#define VOICE_DECODERS_COMMON_PCM_OUTPUT_H

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#if defined(__ARM_NEON) && __ARM_ARCH >= 8
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/error.h>
}

const int pcm_frame_samples = 320;
const int pcm_frame_bytes = 2 * pcm_frame_samples;

const float pcm_scale = 32768.0f;
const float pcm_max = 32767.0f;
const float pcm_min = -32768.0f;

// A finite scaled sample (t * 32768) as the 16-bit PCM value it becomes. The comparisons give
// what fminf and fmaxf give for every finite value, without two libm calls per sample. Rounding
// is spelled as rintf and an exact conversion of the whole number, which 32-bit ARM compiles
// inline where it would call lrintf; x86-64 turns it back into an inline lrintf.
inline int32_t pcm_sample(float scaled) {
  float limited = scaled > pcm_max ? pcm_max : scaled;
  limited = limited < pcm_min ? pcm_min : limited;
  return static_cast<int32_t>(rintf(limited));
}

// pcm_sample in a form that compiles to vector code where lrintf's conversion does not: for a
// limited value (at most 2^15 in magnitude) adding and subtracting 1.5 * 2^23 rounds it to a
// whole number exactly as lrintf does, to nearest with ties to even, and the conversion of a
// whole number is exact. It gives pcm_sample's result for every finite value. The comparisons
// are turned round so that a NaN also comes out limited (to 32767) and the conversion is always
// of a whole number in range.
inline int32_t pcm_sample_in_vectors(float scaled) {
  const float round_constant = 12582912.0f;
  float limited = scaled < pcm_max ? scaled : pcm_max;
  limited = limited > pcm_min ? limited : pcm_min;
  return static_cast<int32_t>((limited + round_constant) - round_constant);
}

// Stores a PCM sample little-endian whatever the host's byte order.
inline void store_sample(uint8_t *output, int32_t sample) {
  output[0] = static_cast<uint8_t>(sample & 0xFF);
  output[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
}

// Sample by sample from sample `first` on, stopping at the first that is not finite with the
// ones before it written.
inline int pcm_write_until_not_finite(const float *samples, uint8_t *output, int first = 0) {
  for (int i = first; i < pcm_frame_samples; i++) {
    float scaled = samples[i] * pcm_scale;
    if (!isfinite(scaled)) return AVERROR_INVALIDDATA;
    store_sample(output + 2 * i, pcm_sample(scaled));
  }
  return pcm_frame_bytes;
}

#if defined(__ARM_NEON) && __ARM_ARCH >= 8
// Four scaled samples rounded, converted and narrowed, saturating (see pcm_write_frame). VCVTN
// (FCVTNS in AArch64 state) is ARMv8's conversion with rounding to nearest, ties to even: VRINTN
// followed by the exact conversion of the whole number, in one instruction. GCC's arm_neon.h has
// no intrinsic for it in AArch32 state.
inline int16x4_t pcm_narrowed(float32x4_t scaled) {
#if defined(__aarch64__)
  const int32x4_t rounded = vcvtnq_s32_f32(scaled);
#else
  int32x4_t rounded;
  asm("vcvtn.s32.f32 %q0, %q1" : "=w"(rounded) : "w"(scaled));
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

// The sixteen scaled samples summed into four lanes (see pcm_write_frame for what the sum tells).
inline float32x4_t pcm_block_sum(const float32x4x4_t &block) {
  return vaddq_f32(vaddq_f32(block.val[0], block.val[1]), vaddq_f32(block.val[2], block.val[3]));
}

// Sixteen scaled samples rounded, converted and narrowed, still dealt into four vectors.
inline int16x4x4_t pcm_narrowed_block(const float32x4x4_t &block) {
  return {{pcm_narrowed(block.val[0]), pcm_narrowed(block.val[1]), pcm_narrowed(block.val[2]),
           pcm_narrowed(block.val[3])}};
}

// Writes one frame of 320 samples as 640 bytes of PCM. Returns 640, or AVERROR_INVALIDDATA at the
// first sample that is not finite, with the samples before it written.
//
// On 32-bit ARM, thirty-two samples a step in NEON: scale, ARMv8's conversion with rounding to the
// nearest whole number, ties to even (VCVTN: lrintf's rounding in the default mode, which nothing
// changes), and a narrowing that saturates. The saturation does the limiting: a finite value above
// 32767 rounds to 32767 or to a larger whole number, and the narrowing makes each of them 32767,
// which is what limiting first and rounding then gives; likewise below -32768. The conversion to
// 32 bits saturates too, so no finite value wraps.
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
inline int pcm_write_frame(const float *samples, uint8_t *output) {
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
#else
#if defined(__SSE2__)
// Converts a frame into `converted`; true when every sample is finite. Four samples per
// instruction. MINPS is pcm_sample's upper limit (it gives its second operand when the first is
// NaN, so a NaN comes out limited, and is then discarded). The lower limit is left to the
// conversion and the narrowing: CVTPS2DQ rounds in the current mode, as lrintf does, and gives
// the most negative 32-bit value for anything below its range, and PACKSSDW saturates, so every
// finite value below -32768 becomes -32768, as limiting first gives.
//
// The test is on the sum of the scaled samples, in two accumulators: an infinity or a NaN among
// them makes the sum an infinity or a NaN (an all-ones exponent), so a finite sum means that every
// sample is finite. A sum that overflowed although every sample is finite only sends the frame to
// the sample-by-sample pass, which writes what this would have written.
inline bool pcm_convert_frame(const float *samples, int16_t *converted) {
  const __m128 scale = _mm_set1_ps(pcm_scale);
  const __m128 maximum = _mm_set1_ps(pcm_max);
  __m128 low_sum = _mm_setzero_ps();
  __m128 high_sum = _mm_setzero_ps();
  for (int i = 0; i < pcm_frame_samples; i += 8) {
    const __m128 low = _mm_mul_ps(_mm_loadu_ps(samples + i), scale);
    const __m128 high = _mm_mul_ps(_mm_loadu_ps(samples + i + 4), scale);
    low_sum = _mm_add_ps(low_sum, low);
    high_sum = _mm_add_ps(high_sum, high);
    const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(_mm_min_ps(low, maximum)),
                                           _mm_cvtps_epi32(_mm_min_ps(high, maximum)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(converted + i), packed);
  }
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  const __m128i sum_exponent =
      _mm_and_si128(_mm_castps_si128(_mm_add_ps(low_sum, high_sum)), exponent);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(sum_exponent, exponent)) == 0;
}
#else
// The same in portable code, through pcm_sample_in_vectors; an all-ones exponent is an infinity
// or a NaN.
inline bool pcm_convert_frame(const float *samples, int16_t *converted) {
  uint32_t not_finite = 0;
  for (int i = 0; i < pcm_frame_samples; i++) {
    float scaled = samples[i] * pcm_scale;
    uint32_t bits;
    memcpy(&bits, &scaled, sizeof bits);
    not_finite |= (bits & 0x7f800000u) == 0x7f800000u;
    converted[i] = static_cast<int16_t>(pcm_sample_in_vectors(scaled));
  }
  return not_finite == 0;
}
#endif

// Writes one frame of 320 samples as 640 bytes of PCM. Returns 640, or AVERROR_INVALIDDATA at the
// first sample that is not finite, with the samples before it written. All samples are converted
// into a local buffer first; only when all are finite is the output written, in one piece.
// Otherwise the sample-by-sample pass writes it up to the first that is not.
inline int pcm_write_frame(const float *samples, uint8_t *output) {
  int16_t converted[pcm_frame_samples];
  if (!pcm_convert_frame(samples, converted)) return pcm_write_until_not_finite(samples, output);
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the output is little-endian");
  memcpy(output, converted, sizeof converted);
  return pcm_frame_bytes;
}
#endif  // defined(__ARM_NEON) && __ARM_ARCH >= 8

#endif
