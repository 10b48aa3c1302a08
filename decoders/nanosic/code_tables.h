// The code trees as lookup tables, which the compiler builds from the trees (tables.cpp, with
// code_table_builder.h), and the lookup of one codeword in them.
#ifndef VOICE_DECODERS_NANOSIC_CODE_TABLES_H
#define VOICE_DECODERS_NANOSIC_CODE_TABLES_H

#include <stdint.h>

#include "bit_reader.h"
#include "nanosic_format.h"

// A table is indexed by the next root_bits bits of the stream, most significant first; its entry
// is either a leaf or a link to a further table for the bits after those:
//   leaf: bits 0-4 codeword length in bits, bits 8-10 sign bits that follow the codeword (vector
//         codes; 0 for power steps), bits 16-31 the leaf value (packed magnitudes, or power step)
//   link: code_link_flag set, bits 0-4 bits consumed before the next table, bits 8-12 that
//         table's index bits, bits 16-31 its first entry
enum : uint32_t { code_link_flag = 1u << 15 };
struct code_table {
  const uint32_t *entries;
  int32_t root_bits;
};
extern const code_table vector_code_tables[7];
// Row min(r - 1, 14) decodes the power step of region r.
extern const code_table power_code_tables[power_code_rows];

// The leaf entry for the codeword at the top of `bits`.
inline uint32_t lookup_code(const code_table *table, window_word bits) {
  uint32_t entry = table->entries[bits >> (window_word_bits - table->root_bits)];
  while (entry & code_link_flag) {
    int consumed = static_cast<int>(entry & 31);
    int index_bits = static_cast<int>((entry >> 8) & 31);
    entry = table->entries[(entry >> 16) + ((bits << consumed) >> (window_word_bits - index_bits))];
  }
  return entry;
}
inline int code_length(uint32_t entry) {
  return static_cast<int>(entry & 31);
}
inline int code_sign_bits(uint32_t entry) {
  return static_cast<int>((entry >> 8) & 7);
}
inline uint32_t code_value(uint32_t entry) {
  return entry >> 16;
}

#endif
