// The 16-bit PCM output of the decoders that synthesize float samples (remote_nanosic, and
// remote_cmcc over FFmpeg's "siren"): each sample in -1 to 1 is scaled by 32768, limited to
// -32768 to 32767 and rounded to nearest with ties to even (lrintf in the default rounding mode,
// which nothing changes), and stored little-endian. A sample that is not finite once scaled ends
// the output: the samples before it are written and the frame is invalid data. Internal to the
// decoder libraries; never installed.
#ifndef VOICE_DECODERS_COMMON_PCM_OUTPUT_H
#define VOICE_DECODERS_COMMON_PCM_OUTPUT_H

#include <stdint.h>
#include <string.h>

#include "pcm_sample.h"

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

// The whole-frame form in portable code, for a target with neither of the vector forms: every
// sample through pcm_sample_in_vectors, which the compiler can turn into vector code, and the
// finite test on the scaled samples' bits (an all-ones exponent is an infinity or a NaN).
inline bool pcm_convert_frame_portable(const float *samples, int16_t *converted) {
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

inline int pcm_write_frame_portable(const float *samples, uint8_t *output) {
  int16_t converted[pcm_frame_samples];
  const bool all_finite = pcm_convert_frame_portable(samples, converted);
  return pcm_write_converted(samples, all_finite, converted, output);
}

// The architecture's whole-frame form, where it has one (ARMv8's rounding conversion for NEON).
// Its header overrides pcm_write_frame: it defines PCM_OUTPUT_HAVE_WRITE_FRAME and maps the name
// to its form.
#if defined(__ARM_NEON) && __ARM_ARCH >= 8
#include "pcm_output_neon.h"
#elif defined(__SSE2__)
#include "pcm_output_sse2.h"
#endif

// pcm_write_frame(samples, output) writes one frame of 320 samples as 640 bytes of PCM. Returns
// 640, or AVERROR_INVALIDDATA at the first sample that is not finite, with the samples before it
// written. 32-bit ARM (ARMv8-A) takes the NEON form, x86-64 the SSE2 form, any other target the
// portable one; all three write what pcm_write_until_not_finite writes.
#ifndef PCM_OUTPUT_HAVE_WRITE_FRAME
#define pcm_write_frame pcm_write_frame_portable
#endif

#endif
