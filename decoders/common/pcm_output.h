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

// The frame's output sample by sample, from sample `first` on, stopping at the first that is not
// finite with the ones before it written: the plain form of the rule, which the whole-frame forms
// below fall back to and are held to by the tests.
inline int pcm_write_until_not_finite(const float *samples, uint8_t *output, int first = 0) {
  for (int i = first; i < pcm_frame_samples; i++) {
    float scaled = samples[i] * pcm_scale;
    if (!isfinite(scaled)) return AVERROR_INVALIDDATA;
    store_sample(output + 2 * i, pcm_sample(scaled));
  }
  return pcm_frame_bytes;
}

// The end of a whole-frame form that converts every sample into `converted` first: the output is
// written in one piece when all were finite; otherwise the sample-by-sample pass writes it up to
// the first that is not.
inline int pcm_write_converted(const float *samples, bool all_finite, const int16_t *converted,
                               uint8_t *output) {
  if (!all_finite) return pcm_write_until_not_finite(samples, output);
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the output is little-endian");
  memcpy(output, converted, pcm_frame_bytes);
  return pcm_frame_bytes;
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

// The vector forms, each in the header of its architecture.
#if defined(__ARM_NEON) && __ARM_ARCH >= 8
#include "pcm_output_neon.h"
#elif defined(__SSE2__)
#include "pcm_output_sse2.h"
#endif

// Writes one frame of 320 samples as 640 bytes of PCM. Returns 640, or AVERROR_INVALIDDATA at the
// first sample that is not finite, with the samples before it written. 32-bit ARM (ARMv8-A) takes
// the NEON form, x86-64 the SSE2 form, any other target the portable one; all three write what
// pcm_write_until_not_finite writes.
inline int pcm_write_frame(const float *samples, uint8_t *output) {
#if defined(__ARM_NEON) && __ARM_ARCH >= 8
  return pcm_write_frame_neon(samples, output);
#elif defined(__SSE2__)
  return pcm_write_frame_sse2(samples, output);
#else
  return pcm_write_frame_portable(samples, output);
#endif
}

#endif
