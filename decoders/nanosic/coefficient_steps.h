// The coefficient stage's steps that have a vector form: their portable forms, which every target
// builds (coefficients.cpp), and the noise generator that every form draws from. An architecture
// header of the stage (coefficients_neon.h) that gives a step its own form defines
// NANOSIC_HAVE_<STEP> and maps the step's name to that form; coefficients.cpp takes the portable
// form of every step that is not overridden, and the tests hold each vector form to it.
#ifndef VOICE_DECODERS_NANOSIC_COEFFICIENT_STEPS_H
#define VOICE_DECODERS_NANOSIC_COEFFICIENT_STEPS_H

#include <stdint.h>

#include "nanosic_decoder.h"

// One draw of the noise generator whose four words are given oldest first; advances them.
inline uint32_t next_noise_word(uint32_t noise_words[4]) {
  uint32_t word = noise_words[0] + noise_words[3];
  if (word & 0x8000) word += 1;
  noise_words[0] = noise_words[1];
  noise_words[1] = noise_words[2];
  noise_words[2] = noise_words[3];
  noise_words[3] = word;
  return word;
}

// Fills a region's 20 coefficients with noise of magnitude `level`: all of them, or with
// only_zeros those that are 0.0. Signs come from bits 0 to 9 of two draws: the first for the even
// coefficients, the second for the odd ones. Both draws are made even when nothing is to be
// filled, so the generator advances the same way whatever the coefficients are.
void fill_noise_portable(nanosic_decoder *decoder, float *region, float level, bool only_zeros);
// Levels 0 to largest_magnitude of the category times rms times the gain, as the bits of the
// floats, into level_row_size entries (a vector form may write those past the largest magnitude).
const int level_row_size = 16;
void scale_levels_portable(int category, float rms, float gain, uint32_t *scaled_level_bits);
// The region's coefficients that are not 0.0.
int coded_count_portable(const float *region);

#endif
