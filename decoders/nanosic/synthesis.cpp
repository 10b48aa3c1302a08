// Frame check, concealment, inverse MDCT, overlap-add and PCM output.
//
// Built with -ffp-contract=off: each product of the overlap-add is rounded to single precision
// before it is added, and a fused multiply-add would change the last bit of some samples.
#include "nanosic_internal.h"

#include <math.h>
#include <string.h>

#include "synthesis_steps.h"

// The architecture's forms of the steps, where it has them.
#if defined(__ARM_NEON)
#include "synthesis_neon.h"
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

// The rows are distinct, and saying so lets the loop compile to vector code without a run-time
// check.
void overlap_add_portable(const float *__restrict previous, const float *__restrict current,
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

// Flipping the sign bit of every even coefficient is the negation; taken as 64-bit pairs (the even
// one in the low half on these little-endian targets) it is one operation on every pair.
static void change_even_signs(float *coefficients) {
  uint64_t coefficient_pairs[nanosic_coefficient_count / 2];
  memcpy(coefficient_pairs, coefficients, sizeof coefficient_pairs);
  for (int i = 0; i < nanosic_coefficient_count / 2; i++) coefficient_pairs[i] ^= 0x80000000u;
  memcpy(coefficients, coefficient_pairs, sizeof coefficient_pairs);
}

void save_and_change_signs_portable(float *coefficients, float *saved) {
  memcpy(saved, coefficients, sizeof(float) * nanosic_coefficient_count);
  change_even_signs(coefficients);
}

void restore_and_change_signs_portable(float *coefficients, float *saved) {
  memcpy(coefficients, saved, sizeof(float) * nanosic_coefficient_count);
  memset(saved, 0, sizeof(float) * nanosic_coefficient_count);
  change_even_signs(coefficients);
}

// The steps that the architecture header does not override take their portable form.
#ifndef NANOSIC_HAVE_OVERLAP_ADD
#define overlap_add overlap_add_portable
#endif
#ifndef NANOSIC_HAVE_SAVE_AND_CHANGE_SIGNS
#define save_and_change_signs save_and_change_signs_portable
#endif
#ifndef NANOSIC_HAVE_RESTORE_AND_CHANGE_SIGNS
#define restore_and_change_signs restore_and_change_signs_portable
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
