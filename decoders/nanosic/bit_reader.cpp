// The bit reader's field reads (bit_reader.h).
#include "bit_reader.h"

uint32_t read_bits(frame_reader *reader, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; i++) value = (value << 1) | static_cast<uint32_t>(read_bit(reader));
  return value;
}
