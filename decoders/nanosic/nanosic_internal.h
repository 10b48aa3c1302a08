// Internals of the Nanosic decoder: the decoding stages, with the headers of what they share (the
// frame's shape, the bit reader, the decoder object, the constant and lookup tables, the steps
// that have a vector form). Shared by the library sources, the tests and the test encoder
// (through the static library nanosic_core); never installed and never exported from the shared
// library.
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
#include "coefficient_steps.h"
#include "envelope_steps.h"
#include "nanosic_decoder.h"
#include "nanosic_format.h"
#include "pcm_output.h"
#include "synthesis_steps.h"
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

// ---- Coefficient decoding and noise generator (coefficients.cpp) ----

// Decodes the coefficients of the decoder's region_count regions from the reader's position
// according to region_category and region_rms, filling gaps of categories 5 to 7 with noise;
// coefficients above the last region are 0. Running out of
// bits turns the rest of the frame into noise and returns AVERROR_INVALIDDATA; otherwise
// stage_done. All 320 coefficients are written either way.
int decode_coefficients(nanosic_decoder *decoder);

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

#endif
