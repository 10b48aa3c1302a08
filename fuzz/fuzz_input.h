// How the fuzz targets read their input bytes, shared by the targets and the seed generator.
//
// The call-sequence targets (*_api) read a list of operations, each one operation byte followed by
// its operands:
//   byte & 7 in 0..3  decode one frame of the right size; the frame's bytes follow, and the output
//                     capacity is the decoder's output size plus (byte >> 3) * 16;
//   4                 decode with a wrong input size, chosen by the next byte; the frame follows;
//   5                 decode with an output capacity that is too small, chosen by the next byte;
//                     the frame follows;
//   6                 decode with one null pointer (the next byte % 3: the decoder, the input or
//   the
//                     output); the frame follows;
//   7                 destroy the object and create a new one.
// Bytes past the end of the input read as 0; the list ends with the input.
//
// The differential targets read frames back to back: the CMCC and R22 ones bare packets, the
// Siren one a control byte before each 40-byte frame (bit 0: set the filler after the coefficient
// codes to 1, bit 1: then clear one filler bit, chosen by the byte's upper bits).
#ifndef VOICE_FUZZ_FUZZ_INPUT_H
#define VOICE_FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

enum api_op {
  api_op_decode = 0,
  api_op_wrong_size = 4,
  api_op_small_capacity = 5,
  api_op_null_pointer = 6,
  api_op_recreate = 7,
};

enum {
  siren_control_make_consistent = 1,
  siren_control_break_filler = 2,
};

struct byte_source {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

inline bool source_empty(const byte_source *source) {
  return source->pos >= source->size;
}

inline uint8_t take_byte(byte_source *source) {
  return source->pos < source->size ? source->data[source->pos++] : 0;
}

// Fills bytes[0..count) from the input, zeros past its end.
inline void take_bytes(byte_source *source, uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; i++) bytes[i] = take_byte(source);
}

#endif
