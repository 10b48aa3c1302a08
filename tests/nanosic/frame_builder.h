// Building Nanosic frames bit by bit for the tests.
#ifndef VOICE_TESTS_NANOSIC_FRAME_BUILDER_H
#define VOICE_TESTS_NANOSIC_FRAME_BUILDER_H

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "nanosic_codes.h"
#include "nanosic_internal.h"

using frame_bytes = std::array<uint8_t, nanosic_frame_bytes>;

// Stream bits in reading order; to_frame() lays them out as the remote sends them.
struct stream_bits {
  std::vector<int> bits;

  void put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; i--) bits.push_back((value >> i) & 1);
  }
  void put_code(const std::vector<int> &code) { bits.insert(bits.end(), code.begin(), code.end()); }
  frame_bytes to_frame(int fill_bit) const {
    frame_bytes frame{};
    for (int k = 0; k < nanosic_frame_bits; k++) {
      int bit = k < (int)bits.size() ? bits[k] : fill_bit;
      if (bit) frame[(k / 8) ^ 1] |= (uint8_t)(0x80 >> (k % 8));
    }
    return frame;
  }
};

inline int stream_bit(const frame_bytes &frame, int k) {
  return (frame[(k / 8) ^ 1] >> (7 - k % 8)) & 1;
}

inline void set_stream_bit(frame_bytes &frame, int k, int bit) {
  uint8_t mask = (uint8_t)(0x80 >> (k % 8));
  if (bit)
    frame[(k / 8) ^ 1] |= mask;
  else
    frame[(k / 8) ^ 1] &= (uint8_t)~mask;
}

// A codeword as bits in reading order.
inline std::vector<int> code_bits(nanosic_code code) {
  std::vector<int> bits;
  for (int i = code.length - 1; i >= 0; i--) bits.push_back((int)((code.bits >> i) & 1));
  return bits;
}

// The codeword of a power step in the tree of the given region; empty when there is none.
inline std::vector<int> power_code(int region, int step) {
  return code_bits(nanosic_power_code(region, step));
}

// Envelope bits for the given 16 power indices (each step within -12 to +11 of the previous).
inline stream_bits envelope_bits(const std::array<int, 16> &powers) {
  stream_bits stream;
  stream.put((uint32_t)(powers[0] + nanosic_power_bias), 5);
  for (int r = 1; r < 16; r++) stream.put_code(power_code(r, powers[r] - powers[r - 1] + 12));
  return stream;
}

// Where the coefficient codes of a frame end, by running the decoding stages on a scratch object;
// -1 when the frame is rejected before that.
inline int coefficient_end(nanosic_decoder *scratch, const frame_bytes &frame) {
  uint8_t stream[nanosic_frame_bytes];
  frame_to_stream_order(frame.data(), stream);
  reader_start(&scratch->reader, stream);
  int end = decode_codes(scratch);
  return end < 0 ? -1 : end;
}

// A frame that decodes and passes the frame check: the given leading bits, random coefficient
// bits, and filler 1 from where the coefficient codes end.
inline frame_bytes good_frame(nanosic_decoder *scratch, const stream_bits &prefix,
                              std::mt19937 &rng, int *end_bit = nullptr) {
  for (;;) {
    stream_bits bits = prefix;
    while ((int)bits.bits.size() < nanosic_frame_bits) bits.bits.push_back((int)(rng() & 1));
    frame_bytes frame = bits.to_frame(1);
    int end = coefficient_end(scratch, frame);
    if (end < 0) continue;
    for (int k = end; k < nanosic_frame_bits; k++) set_stream_bit(frame, k, 1);
    if (end_bit) *end_bit = end;
    return frame;
  }
}

// The codeword of a leaf value in a category's tree; empty when there is none.
inline std::vector<int> vector_code(int category, uint32_t leaf) {
  return code_bits(nanosic_vector_code(category, leaf));
}

// A frame with the given envelope and rate control whose coded coefficients are all zero: every
// region sends the zero vector's codeword, and the filler is 1.
inline frame_bytes quiet_frame(nanosic_decoder *scratch, const stream_bits &envelope_and_rate) {
  frame_bytes frame = envelope_and_rate.to_frame(1);
  uint8_t stream[nanosic_frame_bytes];
  frame_to_stream_order(frame.data(), stream);
  reader_start(&scratch->reader, stream);
  decode_allocation(scratch);
  stream_bits bits = envelope_and_rate;
  for (int r = 0; r < 16; r++) {
    int category = scratch->region_category[r];
    if (category == 7) continue;
    for (int v = 0; v < vectors_per_region[category]; v++) bits.put_code(vector_code(category, 0));
  }
  return bits.to_frame(1);
}

// A good frame with a random envelope whose indices stay within what the frame check accepts.
inline frame_bytes random_good_frame(nanosic_decoder *scratch, std::mt19937 &rng,
                                     int *end_bit = nullptr) {
  for (;;) {
    frame_bytes frame = good_frame(scratch, stream_bits{}, rng, end_bit);
    bool powers_fit = true;
    for (int r = 0; r < 16; r++)
      if (scratch->region_power[r] > 33 || scratch->region_power[r] < -31) powers_fit = false;
    if (powers_fit) return frame;
  }
}

#endif
