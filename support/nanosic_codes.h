// Codewords of the Nanosic decoder's code trees, found by walking its trees: for writing frames
// bit by bit outside the decoder (the stage tests' frame builder, the trace tool). The test
// encoder keeps a walk of its own on purpose: it is an independent implementation of the format,
// and the round-trip tests check the two against each other.
#ifndef VOICE_SUPPORT_NANOSIC_CODES_H
#define VOICE_SUPPORT_NANOSIC_CODES_H

#include <stdint.h>

// A codeword: its bits, the first one most significant, and its length; length 0 when the tree
// has no such codeword.
struct nanosic_code {
  uint32_t bits;
  int length;
};

// The codeword of a power step (0 to 23: a change of step - 12) in the tree of region 1 to 15.
nanosic_code nanosic_power_code(int region, int step);

// The codeword of a leaf value (the packed magnitudes of one vector) in the tree of category 0
// to 6.
nanosic_code nanosic_vector_code(int category, uint32_t leaf);

#endif
