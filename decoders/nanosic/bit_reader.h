// The Nanosic decoder's bit reader: a frame read bit by bit for the fixed-width fields and the
// filler, and a window of its bits for decoding codewords several bits at a time (code_tables.h).
#ifndef VOICE_DECODERS_NANOSIC_BIT_READER_H
#define VOICE_DECODERS_NANOSIC_BIT_READER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "nanosic_format.h"

// Reads the frame bit by bit. `data` holds the frame already in stream order, so stream bit k is
// bit 7 - k % 8 of data[k / 8].
struct frame_reader {
  const uint8_t *data;
  int32_t bit_pos;
  int32_t bit_limit;
};

// The stream bits that codewords are decoded from, the next bit at the top: 64 of them where that
// is one register, 32 on 32-bit targets, where every 64-bit shift takes several instructions.
// Either way at least 25 are valid, more than a codeword (at most 16 bits) and the sign bits that
// follow it (at most 5) take together.
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef uint64_t window_word;
inline uint64_t big_endian_word(uint64_t word) {
  return __builtin_bswap64(word);
}
#else
typedef uint32_t window_word;
inline uint32_t big_endian_word(uint32_t word) {
  return __builtin_bswap32(word);
}
#endif
const int window_word_bits = 8 * static_cast<int>(sizeof(window_word));

// Puts the reader at the first bit of a frame whose bytes are already in stream order.
inline void reader_start(frame_reader *reader, const uint8_t *stream_bytes) {
  reader->data = stream_bytes;
  reader->bit_pos = 0;
  reader->bit_limit = nanosic_frame_bits;
}
// The per-bit operations are inline: the stages call them for the fixed-width fields and the
// filler bits, and a call each would cost more than the read. Codewords are read through a
// bit_window (below).
// Reads one bit; past the end it returns 0 and stays put.
inline int read_bit(frame_reader *reader) {
  if (reader->bit_pos >= reader->bit_limit) return 0;
  int pos = reader->bit_pos++;
  return (reader->data[pos >> 3] >> (7 - (pos & 7))) & 1;
}
// The next bit without taking it; 0 past the end.
inline int peek_bit(const frame_reader *reader) {
  if (reader->bit_pos >= reader->bit_limit) return 0;
  int pos = reader->bit_pos;
  return (reader->data[pos >> 3] >> (7 - (pos & 7))) & 1;
}
inline int bits_left(const frame_reader *reader) {
  return reader->bit_limit - reader->bit_pos;
}
// Reads n bits, most significant first (bit_reader.cpp).
uint32_t read_bits(frame_reader *reader, int n);

// The reader's bits for decoding several at a time: a copy of the frame with eight spare bytes,
// so that the window_word from any position up to the limit loads in one piece. Bits past the limit
// may be anything; a codeword that would need them is one the bit-by-bit walk runs out of bits in,
// so the stages compare its length with the bits left before taking it.
struct bit_window {
  uint8_t bytes[nanosic_frame_bytes + 8];
  int32_t bit_pos;
  int32_t bit_limit;
};
// A reader describes at most one frame: its limit is taken as at most 480 bits.
inline void window_start(bit_window *window, const frame_reader *reader) {
  int32_t limit = reader->bit_limit;
  limit = limit < 0 ? 0 : limit > nanosic_frame_bits ? nanosic_frame_bits : limit;
  if (limit == nanosic_frame_bits) {
    // A whole frame, the decoder's case: copies of a constant size, which compile inline.
    memcpy(window->bytes, reader->data, nanosic_frame_bytes);
    memset(window->bytes + nanosic_frame_bytes, 0, sizeof window->bytes - nanosic_frame_bytes);
  } else {
    memset(window->bytes, 0, sizeof window->bytes);
    memcpy(window->bytes, reader->data, static_cast<size_t>(limit + 7) / 8);
  }
  window->bit_pos = reader->bit_pos;
  window->bit_limit = limit;
}
inline int window_bits_left(const bit_window *window) {
  return window->bit_limit - window->bit_pos;
}
// The stream bits from the position on, the next one at the top: at least 57 of a 64-bit word,
// 25 of a 32-bit one. Only for a position before the limit.
inline window_word window_peek(const bit_window *window) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the decoders ship little-endian");
  window_word bits;
  memcpy(&bits, window->bytes + (window->bit_pos >> 3), sizeof bits);
  return big_endian_word(bits) << (window->bit_pos & 7);
}
// Copies a received frame into stream order: byte i of the stream is input byte i XOR 1, because
// the remote sends little-endian 16-bit words that are read from their top bit.
inline void frame_to_stream_order(const uint8_t input[nanosic_frame_bytes],
                                  uint8_t stream[nanosic_frame_bytes]) {
  // Two 16-bit words at a time, each with its bytes swapped: all four bytes reversed, then the
  // two words put back in place, two instructions where a loop over bytes takes several per byte.
  static_assert(nanosic_frame_bytes % 4 == 0, "the frame is whole 32-bit words");
  for (int i = 0; i < nanosic_frame_bytes; i += 4) {
    uint32_t words;
    memcpy(&words, input + i, sizeof words);
    words = __builtin_bswap32(words);
    words = words >> 16 | words << 16;
    memcpy(stream + i, &words, sizeof words);
  }
}

#endif
