// Encoder for the Nanosic frame format and for the Siren layout of the same codec family.
//
// It feeds the round-trip tests, the benchmarks, the demo and the nanosic_encode program with
// frames that the decoders of this project (and FFmpeg's "siren" decoder) read. It is not part of
// any decoder library.
//
// Each call takes 320 samples (20 ms at 16 kHz) and writes one frame. The analysis is the exact
// counterpart of the decoder's synthesis, so a decoder returns the audio one frame late: the
// samples given to call k come out of the decoder call k + 1.
#ifndef VOICE_SUPPORT_NANOSIC_ENCODER_H
#define VOICE_SUPPORT_NANOSIC_ENCODER_H

#include <stdint.h>

extern "C" {

// Frame formats the encoder writes.
enum nanosic_encoder_format {
  // 60-byte frames, 16 regions, 480 bits read as 16-bit little-endian words.
  nanosic_encoder_format_nanosic = 0,
  // 40-byte frames, 14 regions, 320 bits read byte after byte (FFmpeg's "siren" decoder).
  nanosic_encoder_format_siren = 1,
};

enum {
  nanosic_encoder_frame_samples = 320,
  nanosic_encoder_invalid_argument = -22,
};

struct nanosic_encoder;

// What one encode call decided; for tests and diagnostics.
struct nanosic_encoder_frame_info {
  int power_index[16];     // region power indices as sent (only region_count entries are used)
  int category[16];        // categories after rate control
  int rate_control;        // 0 to 15
  int envelope_bits;       // first power code and power steps
  int coefficient_bits;    // codewords and sign bits of all regions
  int filler_bits;         // bits set to 1 after the coefficient codes
  int dropped_vectors;     // vectors coded as all-zero because even rate control 15 did not fit
  int flattened_envelope;  // 1 when the envelope had to be flattened to fit the frame
};

// Bytes in one frame of the format (60 or 40), or -22 for an unknown format.
int nanosic_encoder_frame_bytes(int format);

// A new encoder with silent history, or null for an unknown format or a failed allocation.
nanosic_encoder *nanosic_encoder_create(int format);

// Encodes 320 samples into one frame. Returns the number of bytes written, or -22 when a pointer
// is null or frame_capacity is smaller than a frame. info may be null.
int nanosic_encoder_encode(nanosic_encoder *encoder, const int16_t *samples, uint8_t *frame,
                           int frame_capacity, nanosic_encoder_frame_info *info);

// Releases the encoder; null is allowed.
void nanosic_encoder_destroy(nanosic_encoder *encoder);
}

#endif
