// Internals of the Nanosic decoder: the decoding stages, with the headers of what they share (the
// frame's shape, the bit reader, the decoder object, the constant and lookup tables). Shared by
// the library sources, the tests and the test encoder (through the static library nanosic_core);
// never installed and never exported from the shared library.
//
// The stages take no frame parameters (nanosic_format.h). The one exception is the region count,
// which the decoder object carries (region_count, 16 after create): the tests set it to 14 to run
// the same stages over Siren frames and compare them with FFmpeg's own decoder.
#ifndef VOICE_DECODERS_NANOSIC_NANOSIC_INTERNAL_H
#define VOICE_DECODERS_NANOSIC_NANOSIC_INTERNAL_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bit_reader.h"
#include "code_tables.h"
#include "nanosic_decoder.h"
#include "nanosic_format.h"
#include "pcm_output.h"
#include "tables.h"

// Result of a stage that succeeded; failures are AVERROR_INVALIDDATA.
enum { stage_done = 0 };

// ---- Frame entry (frame.cpp) ----

// The stages up to the coefficients in the frame entry's order, from the reader's position: what
// the frame entry runs, and what the tests, the trace tool and the benchmark run to reach a stage.
// The allocation: envelope, rate control and categorization. Returns stage_done or
// AVERROR_INVALIDDATA.
int decode_allocation(nanosic_decoder *decoder);
// decode_allocation, then the coefficients. Returns the bit where the coefficient codes end (the
// start of the filler that the frame check reads), or AVERROR_INVALIDDATA.
int decode_codes(nanosic_decoder *decoder);

// ---- Envelope and categorization (envelope.cpp) ----

// Reads the 5-bit first power code and the 15 power-step codewords; fills region_power and
// region_rms for the 16 regions. Returns stage_done or AVERROR_INVALIDDATA (too few bits left
// before a codeword bit).
int read_envelope(nanosic_decoder *decoder);
// Reads the 4-bit rate-control index (0 to 15).
int read_rate_control(nanosic_decoder *decoder);
// Bits the allocation may spend, from the bits left after the rate-control field.
int bits_available(int bits_left_after_rate_control);
// The allocation search on its own, without a decoder object: from the 16 power indices, the bits
// left after the rate-control field and the rate-control index, it fills region_category (16
// entries) and balance_order (15 entries). Returns stage_done, or AVERROR_INVALIDDATA when a
// balance step finds no region to move. The encoder runs the same search to choose its rate
// control, so both sides agree bit for bit.
int categorize_regions(const int32_t region_power[nanosic_region_count], int bits_left,
                       int rate_control, int32_t region_category[nanosic_region_count],
                       int32_t balance_order[nanosic_rate_control_steps]);
// The same search over the first region_count (1 to 16) regions; the arrays hold region_count
// entries, balance_order always 15. A decoder object carries its region count in region_count
// (always 16 for Nanosic frames); a smaller count describes the related 14-region Siren frames
// that the tests compare against FFmpeg's decoder.
int categorize_powers(const int32_t *region_power, int region_count, int bits_left,
                      int rate_control, int32_t *region_category, int32_t *balance_order);
// categorize_powers over the decoder's region_power and region_count, writing its
// region_category and balance_order.
int categorize(nanosic_decoder *decoder, int bits_left, int rate_control);

// The search's two steps that have a NEON form (envelope_neon.h), in the portable form that every
// target builds: the stage runs it where there is no NEON, and the tests hold the NEON form to it.
//
// Bits a region needs when the threshold exceeds its power index by x (0 to 15 after limiting):
// category_bits of category x / 2.
const uint8_t bits_by_excess[16] = {52, 52, 47, 47, 43, 43, 37, 37, 29, 29, 22, 22, 16, 16, 0, 0};
// The balance steps pick a region by a value and a tie-break on the region number. Both go into
// one key, value * 16 + region, so that each step is a plain maximum or minimum over 16 keys (one
// pass of vector code), and after a step only the moved region's key changes. Values lie within
// -85 to 55, so the keys fit 16 bits; the limits mark regions that cannot move.
const int16_t key_cannot_move_low = INT16_MIN;
const int16_t key_cannot_move_high = INT16_MAX;
// The offset search: six passes, each adding up the bits that the first region_count regions need
// at a threshold, and keeping the threshold when the total reaches available - 32.
int32_t find_offset_portable(const int32_t *region_power, int region_count, int available);
// The allocation at the offset for every region: its category, and its keys for both kinds of
// balance step (16 of each; regions beyond the count cannot move). Returns the bits it spends.
int32_t initial_allocation_portable(const int32_t *region_power, int region_count, int32_t offset,
                                    int32_t *categories, int16_t *low_keys, int16_t *high_keys);

// ---- Coefficient decoding and noise generator (coefficients.cpp) ----

// One draw of the noise generator whose four words are given oldest first; advances them.
uint32_t next_noise_word(uint32_t noise_words[4]);
// Decodes the coefficients of the decoder's region_count regions from the reader's position
// according to region_category and region_rms, filling gaps of categories 5 to 7 with noise;
// coefficients above the last region are 0. Running out of
// bits turns the rest of the frame into noise and returns AVERROR_INVALIDDATA; otherwise
// stage_done. All 320 coefficients are written either way.
int decode_coefficients(nanosic_decoder *decoder);

// The stage's steps that have a NEON form (coefficients_neon.h), in the portable form that every
// target builds: the stage runs it where there is no NEON, and the tests hold the NEON form to it.
//
// Fills a region's 20 coefficients with noise of magnitude `level`: all of them, or with
// only_zeros those that are 0.0. Signs come from bits 0 to 9 of two draws: the first for the even
// coefficients, the second for the odd ones. Both draws are made even when nothing is to be
// filled, so the generator advances the same way whatever the coefficients are.
void fill_noise_portable(nanosic_decoder *decoder, float *region, float level, bool only_zeros);
// Levels 0 to largest_magnitude of the category times rms times the gain, as the bits of the
// floats, into level_row_size entries (the NEON form may write those past the largest magnitude).
const int level_row_size = 16;
void scale_levels_portable(int category, float rms, float gain, uint32_t *scaled_level_bits);
// The region's coefficients that are not 0.0.
int coded_count_portable(const float *region);

// ---- Synthesis and concealment (synthesis.cpp) ----

// Fills the level table (64 entries, index p + 24) and the rising half of the sine window (320).
void fill_rms_table(float rms_table[64]);
void fill_window(float window[nanosic_sample_count]);
// True when the filler after the coefficient codes is all 1 and every power index lies within
// -31 to 33. Consumes the filler bits.
bool frame_is_consistent(nanosic_decoder *decoder);
// Frame check, concealment, inverse transform and overlap-add: the 320 synthesized values in -1 to
// 1 (before the PCM scale) and the decoder's state moved on to the next frame.
void synthesize_frame(nanosic_decoder *decoder, float synthesized[nanosic_sample_count]);
// synthesize_frame followed by the PCM output into the caller's 640 bytes (pcm_output.h).
// Returns nanosic_output_bytes, or AVERROR_INVALIDDATA for a sample that is not finite.
int finish_frame(nanosic_decoder *decoder, uint8_t *output);

// The stage's steps that have a NEON form (synthesis_neon.h), in the portable form that every
// target builds: the stage runs it where there is no NEON, and the tests hold the NEON form to it.
//
// The window's overlap-add of the previous frame's second half and the current frame's first
// half, the pair n, 319 - n together, into 320 synthesized values; the four rows are distinct.
void overlap_add_portable(const float *previous, const float *current, const float *window,
                          float *synthesized);
// A good frame's 320 coefficients become the saved spectrum, and its even coefficients change
// sign.
void save_and_change_signs_portable(float *coefficients, float *saved);
// A bad frame takes the saved spectrum with its even coefficients' signs changed, and the saved
// spectrum becomes silence.
void restore_and_change_signs_portable(float *coefficients, float *saved);

#endif
