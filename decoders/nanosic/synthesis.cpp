// Frame check, concealment, inverse MDCT, overlap-add and PCM output.
//
// Built with -ffp-contract=off: each product of the overlap-add is rounded to single precision
// before it is added, and a fused multiply-add would change the last bit of some samples.
#include "nanosic_internal.h"

#include <math.h>

extern "C" {
#include <libavutil/error.h>
}

void fill_rms_table(float rms_table[64]) {
  for (int i = 0; i < 64; i++) {
    // The ten-place constant, not log10(2) exactly: the levels must match the encoders' to the bit.
    float exponent = (float)((double)(i - 24) * 0.3010299957);
    rms_table[i] = sqrtf(powf(10.0f, exponent));
  }
}

void fill_window(float window[nanosic_sample_count]) {
  for (int i = 0; i < nanosic_sample_count; i++) {
    float position = (float)i + 0.5f;
    float angle = (float)((double)position * 1.5707963267948966 / 320.0);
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

void synthesize_frame(nanosic_decoder *decoder, float synthesized[nanosic_sample_count]) {
  float *coefficients = decoder->coefficients;
  if (frame_is_consistent(decoder)) {
    for (int i = 0; i < nanosic_coefficient_count; i++)
      decoder->saved_coefficients[i] = coefficients[i];
  } else {
    // Repeat the last good spectrum once; a second bad frame in a row gets silence.
    decoder->concealed_frames++;
    for (int i = 0; i < nanosic_coefficient_count; i++) {
      coefficients[i] = decoder->saved_coefficients[i];
      decoder->saved_coefficients[i] = 0.0f;
    }
  }

  // The codec's transform alternates the sign of its basis against av_tx's MDCT.
  for (int i = 0; i < nanosic_coefficient_count; i += 2) coefficients[i] = -coefficients[i];
  decoder->transform(decoder->transform_context, decoder->current_output, coefficients,
                     sizeof(float));

  const float *previous = decoder->previous_output;
  const float *current = decoder->current_output;
  const float *window = decoder->window;
  for (int n = 0; n < nanosic_sample_count / 2; n++) {
    float tail = previous[160 + n];
    float head = current[159 - n];
    float rising = window[n];
    float falling = window[319 - n];
    synthesized[n] = tail * falling - head * rising;
    synthesized[319 - n] = tail * rising + head * falling;
  }

  float *swap = decoder->current_output;
  decoder->current_output = decoder->previous_output;
  decoder->previous_output = swap;
}

int finish_frame(nanosic_decoder *decoder, uint8_t *output) {
  float synthesized[nanosic_sample_count];
  synthesize_frame(decoder, synthesized);
  for (int n = 0; n < nanosic_sample_count; n++) {
    float scaled = 32768.0f * synthesized[n];
    if (!isfinite(scaled)) return AVERROR_INVALIDDATA;
    store_sample(output + 2 * n, pcm_sample(scaled));
  }
  return nanosic_output_bytes;
}
