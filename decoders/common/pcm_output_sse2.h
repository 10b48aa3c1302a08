// The SSE2 form of pcm_write_frame, for x86-64. Included by pcm_output.h, which takes it in
// place of the portable form; include pcm_output.h, not this.
#ifndef VOICE_DECODERS_COMMON_PCM_OUTPUT_SSE2_H
#define VOICE_DECODERS_COMMON_PCM_OUTPUT_SSE2_H

#include <emmintrin.h>
#include <stdint.h>

#include "pcm_sample.h"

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
inline bool pcm_convert_frame_sse2(const float *samples, int16_t *converted) {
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

// All samples are converted into a local buffer first; only when all are finite is the output
// written, in one piece.
inline int pcm_write_frame_sse2(const float *samples, uint8_t *output) {
  int16_t converted[pcm_frame_samples];
  const bool all_finite = pcm_convert_frame_sse2(samples, converted);
  return pcm_write_converted(samples, all_finite, converted, output);
}

#define PCM_OUTPUT_HAVE_WRITE_FRAME 1
#define pcm_write_frame pcm_write_frame_sse2

#endif
