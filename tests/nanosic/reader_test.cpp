// The Nanosic decoder's bit reader and the byte order of a received frame.
#include <gtest/gtest.h>

#include <cstring>

#include "nanosic_internal.h"

namespace {

TEST(NanosicReader, ReadsLittleEndianWordsFromTheTopBit) {
  uint8_t input[nanosic_frame_bytes] = {0x12, 0x34, 0x56, 0x78};
  uint8_t stream[nanosic_frame_bytes];
  frame_to_stream_order(input, stream);
  frame_reader reader;
  reader_start(&reader, stream);
  EXPECT_EQ(read_bits(&reader, 16), 0x3412u);
  EXPECT_EQ(read_bits(&reader, 4), 0x7u);
  EXPECT_EQ(read_bits(&reader, 12), 0x856u);
  EXPECT_EQ(bits_left(&reader), 448);
}

TEST(NanosicReader, StopsAtTheEndOfTheFrame) {
  uint8_t stream[nanosic_frame_bytes];
  std::memset(stream, 0xFF, sizeof stream);
  frame_reader reader;
  reader_start(&reader, stream);
  reader.bit_pos = 478;
  EXPECT_EQ(read_bits(&reader, 4), 0xCu);  // two real bits, then zeros
  EXPECT_EQ(reader.bit_pos, 480);
  EXPECT_EQ(read_bit(&reader), 0);
  EXPECT_EQ(reader.bit_pos, 480);
  EXPECT_EQ(bits_left(&reader), 0);
}

}  // namespace
