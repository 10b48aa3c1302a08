// The allocation search's steps that have a vector form: their portable forms, which every target
// builds (envelope.cpp), and what every form of them uses. An architecture header of the stage
// (envelope_neon.h) that gives a step its own form defines NANOSIC_HAVE_<STEP> and maps the step's
// name to that form; envelope.cpp takes the portable form of every step that is not overridden, and
// the tests hold each vector form to it.
#ifndef VOICE_DECODERS_NANOSIC_ENVELOPE_STEPS_H
#define VOICE_DECODERS_NANOSIC_ENVELOPE_STEPS_H

#include <stdint.h>

#include "nanosic_format.h"
#include "tables.h"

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
// at a threshold, and keeping the threshold when the total reaches available - 32 (envelope.cpp).
int32_t find_offset_portable(const int32_t *region_power, int region_count, int available);

// The allocation at the offset for every region: its category, and its keys for both kinds of
// balance step (16 of each; regions beyond the count cannot move). Returns the bits it spends.
// A vector form may take it for the region counts it does not cover. Defined in envelope.cpp,
// beside the search that calls it: the compiler then knows the registers it uses, which the
// search's code on 32-bit ARM depends on; inline here, it would grow into the search.
int32_t initial_allocation_portable(const int32_t *region_power, int region_count, int32_t offset,
                                    int32_t *categories, int16_t *low_keys, int16_t *high_keys);

#endif
