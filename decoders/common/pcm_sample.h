// The rule of the 16-bit PCM output for one sample, and the sample-by-sample pass that every
// whole-frame form of the output (pcm_output.h and its architecture headers) falls back to and
// is held to. Internal to the decoder libraries; never installed.
#ifndef VOICE_DECODERS_COMMON_PCM_SAMPLE_H
#define VOICE_DECODERS_COMMON_PCM_SAMPLE_H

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

#endif
