// remote_nanosic's stages over the 14-region, 40-byte Siren layout of the same codec family, so
// that they can be held to FFmpeg's "siren" decoder: the conformance test and a fuzz target.
#ifndef VOICE_SUPPORT_SIREN_STAGES_H
#define VOICE_SUPPORT_SIREN_STAGES_H

#include <stdint.h>

#include "nanosic_internal.h"

constexpr int siren_frame_bytes = 40;
constexpr int siren_frame_bits = 320;
constexpr int siren_region_count = 14;

// Runs the stages up to the coefficients on a decoder whose region_count is siren_region_count,
// over one Siren frame in reading order (in a buffer of a whole Nanosic frame). The bit where the
// coefficient codes end, or -1 when the frame is rejected.
inline int siren_decode_codes(nanosic_decoder *decoder, const uint8_t stream[nanosic_frame_bytes]) {
  reader_start(&decoder->reader, stream);
  decoder->reader.bit_limit = siren_frame_bits;
  int end = decode_codes(decoder);
  return end < 0 ? -1 : end;
}

#endif
