// Internals of the Nanosic decoder: the decoder object, the constant tables and the decoding
// stages. Shared by the library sources, the tests and the test encoder (through the static
// library nanosic_core); never installed and never exported from the shared library.
//
// A Nanosic frame is 60 bytes (480 bits) and always describes 16 regions of 20 coefficients, so
// the functions below take no frame parameters. The one exception is the region count, which the
// decoder object carries (region_count, 16 after create): the tests set it to 14 to run the same
// stages over Siren frames and compare them with FFmpeg's own decoder.
#ifndef VOICE_DECODERS_NANOSIC_NANOSIC_INTERNAL_H
#define VOICE_DECODERS_NANOSIC_NANOSIC_INTERNAL_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" {
#include <libavutil/tx.h>
}

#include "pcm_output.h"
#include "remote_nanosic.h"

enum {
  nanosic_frame_bytes = 60,
  nanosic_frame_bits = 480,
  nanosic_region_count = 16,
  nanosic_region_size = 20,
  nanosic_coefficient_count = 320,
  nanosic_sample_count = 320,
  nanosic_output_bytes = 640,
  nanosic_category_count = 8,
  nanosic_power_bias = 7,
  nanosic_coefficient_gain = 22,
  nanosic_min_power = -24,
  nanosic_max_power = 39,
  nanosic_rate_control_steps = 15,
  power_tree_rows = 27,
  power_tree_nodes = 24,
  // Rows 14 to 26 of the power-step trees are one code, so the lookup tables stop at row 14.
  power_code_rows = 15,
};

// Result of a stage that succeeded; failures are AVERROR_INVALIDDATA.
enum { stage_done = 0 };

// Reads the frame bit by bit. `data` holds the frame already in stream order, so stream bit k is
// bit 7 - k % 8 of data[k / 8].
struct frame_reader {
  const uint8_t *data;
  int32_t bit_pos;
  int32_t bit_limit;
};

// The field order is part of the layout contract: with it, sample_buffers lands on a multiple of
// 32 bytes on x86-64 (and of 16 on 32-bit ARM), which together with the alignment of av_mallocz is
// what av_tx wants from its buffers. No member may need more alignment than av_mallocz gives on
// every target, so nothing here carries alignas.
struct nanosic_decoder {
  frame_reader reader;
  int32_t power_bias;
  int32_t region_count;
  int32_t coefficient_gain;
  uint32_t noise_words[4];
  int32_t region_power[32];
  float region_rms[32];
  int32_t region_category[32];
  int32_t balance_order[32];
  float rms_table[64];
  float saved_coefficients[320];
  av_tx_fn transform;
  AVTXContext *transform_context;
  float sample_buffers[4][320];
  uint32_t concealed_frames;
  float *window;
  float *coefficients;
  float *current_output;
  float *previous_output;
};

#if defined(__x86_64__)
static_assert(offsetof(nanosic_decoder, sample_buffers) % 32 == 0,
              "av_tx needs 32-byte aligned buffers on x86-64");
#else
static_assert(offsetof(nanosic_decoder, sample_buffers) % 16 == 0,
              "av_tx needs 16-byte aligned buffers");
#endif

// ---- Constant tables (tables.cpp) ----

// Expected bits of a region in each category 0 to 7.
extern const int32_t category_bits[nanosic_category_count];
// Power-step code trees: [row][node] = {entry on bit 0, entry on bit 1}; row r - 1 serves region r.
extern const int8_t power_trees[power_tree_rows][power_tree_nodes][2];
// Vector code trees of categories 0 to 6 and their lengths in entries.
extern const uint16_t *const category_trees[7];
extern const int32_t category_tree_sizes[7];
// Vector shape of categories 0 to 6. These and the levels are in the header because the
// coefficient decoding specializes on them at compile time.
inline constexpr int32_t vectors_per_region[7] = {10, 10, 10, 5, 5, 4, 4};
inline constexpr int32_t values_per_vector[7] = {2, 2, 2, 4, 4, 5, 5};
inline constexpr int32_t bits_per_value[7] = {4, 4, 3, 3, 2, 2, 1};
// Largest magnitude each category codes.
inline constexpr int32_t largest_magnitude[7] = {13, 9, 6, 4, 3, 2, 1};
// Reconstruction level of each magnitude, per category 0 to 6.
inline constexpr float quant_levels[7][14] = {
    {0.0f, 0.392f, 0.761f, 1.120f, 1.477f, 1.832f, 2.183f, 2.541f, 2.893f, 3.245f, 3.598f, 3.942f,
     4.288f, 4.724f},
    {0.0f, 0.544f, 1.060f, 1.563f, 2.068f, 2.571f, 3.072f, 3.562f, 4.070f, 4.620f},
    {0.0f, 0.746f, 1.464f, 2.180f, 2.882f, 3.584f, 4.316f},
    {0.0f, 1.006f, 2.000f, 2.993f, 3.985f},
    {0.0f, 1.321f, 2.703f, 3.983f},
    {0.0f, 1.657f, 3.491f},
    {0.0f, 1.964f},
};
// Noise level factors of categories 5 and 6, by the number of non-zero coefficients (0 to 20).
extern const float noise_factors_5[21];
extern const float noise_factors_6[21];
// Noise level factor of a category 7 region.
extern const float category7_noise_factor;

// The code trees as lookup tables (built from the trees at compile time). A table is indexed by
// the next root_bits bits of the stream, most significant first; its entry is either a leaf or a
// link to a further table for the bits after those:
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

// ---- Frame entry and bit reader (frame.cpp) ----

// Puts the reader at the first bit of a frame whose bytes are already in stream order.
void reader_start(frame_reader *reader, const uint8_t *stream_bytes);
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
// Reads n bits, most significant first.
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
void frame_to_stream_order(const uint8_t input[nanosic_frame_bytes],
                           uint8_t stream[nanosic_frame_bytes]);

// The stages up to the coefficients in the frame entry's order, from the reader's position: what
// the frame entry runs, and what the tests, the trace tool and the benchmark run to reach a stage.
// The allocation: envelope, rate control and categorization. Returns stage_done or
// AVERROR_INVALIDDATA.
int decode_allocation(nanosic_decoder *decoder);
// decode_allocation, then the coefficients. Returns the bit where the coefficient codes end (the
// start of the filler that the frame check reads), or AVERROR_INVALIDDATA.
int decode_codes(nanosic_decoder *decoder);

// ---- Envelope and categorization (envelope.cpp) ----

// Reads the 5-bit first power code and the 15 power-step codewords; fills region_power and
// region_rms for the 16 regions. Returns stage_done or AVERROR_INVALIDDATA (too few bits left
// before a codeword bit).
int read_envelope(nanosic_decoder *decoder);
// Reads the 4-bit rate-control index (0 to 15).
int read_rate_control(nanosic_decoder *decoder);
// Bits the allocation may spend, from the bits left after the rate-control field.
int bits_available(int bits_left_after_rate_control);
// The allocation search on its own, without a decoder object: from the 16 power indices, the bits
// left after the rate-control field and the rate-control index, it fills region_category (16
// entries) and balance_order (15 entries). Returns stage_done, or AVERROR_INVALIDDATA when a
// balance step finds no region to move. The encoder runs the same search to choose its rate
// control, so both sides agree bit for bit.
int categorize_regions(const int32_t region_power[nanosic_region_count], int bits_left,
                       int rate_control, int32_t region_category[nanosic_region_count],
                       int32_t balance_order[nanosic_rate_control_steps]);
// The same search over the first region_count (1 to 16) regions; the arrays hold region_count
// entries, balance_order always 15. A decoder object carries its region count in region_count
// (always 16 for Nanosic frames); a smaller count describes the related 14-region Siren frames
// that the tests compare against FFmpeg's decoder.
int categorize_powers(const int32_t *region_power, int region_count, int bits_left,
                      int rate_control, int32_t *region_category, int32_t *balance_order);
// categorize_powers over the decoder's region_power and region_count, writing its
// region_category and balance_order.
int categorize(nanosic_decoder *decoder, int bits_left, int rate_control);

// The search's two steps that have a NEON form (envelope_neon.h), in the portable form that every
// target builds: the stage runs it where there is no NEON, and the tests hold the NEON form to it.
//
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
// at a threshold, and keeping the threshold when the total reaches available - 32.
int32_t find_offset_portable(const int32_t *region_power, int region_count, int available);
// The allocation at the offset for every region: its category, and its keys for both kinds of
// balance step (16 of each; regions beyond the count cannot move). Returns the bits it spends.
int32_t initial_allocation_portable(const int32_t *region_power, int region_count, int32_t offset,
                                    int32_t *categories, int16_t *low_keys, int16_t *high_keys);

// ---- Coefficient decoding and noise generator (coefficients.cpp) ----

// One draw of the noise generator whose four words are given oldest first; advances them.
uint32_t next_noise_word(uint32_t noise_words[4]);
// Decodes the coefficients of the decoder's region_count regions from the reader's position
// according to region_category and region_rms, filling gaps of categories 5 to 7 with noise;
// coefficients above the last region are 0. Running out of
// bits turns the rest of the frame into noise and returns AVERROR_INVALIDDATA; otherwise
// stage_done. All 320 coefficients are written either way.
int decode_coefficients(nanosic_decoder *decoder);

// The stage's steps that have a NEON form (coefficients_neon.h), in the portable form that every
// target builds: the stage runs it where there is no NEON, and the tests hold the NEON form to it.
//
// Fills a region's 20 coefficients with noise of magnitude `level`: all of them, or with
// only_zeros those that are 0.0. Signs come from bits 0 to 9 of two draws: the first for the even
// coefficients, the second for the odd ones. Both draws are made even when nothing is to be
// filled, so the generator advances the same way whatever the coefficients are.
void fill_noise_portable(nanosic_decoder *decoder, float *region, float level, bool only_zeros);
// Levels 0 to largest_magnitude of the category times rms times the gain, as the bits of the
// floats, into level_row_size entries (the NEON form may write those past the largest magnitude).
const int level_row_size = 16;
void scale_levels_portable(int category, float rms, float gain, uint32_t *scaled_level_bits);
// The region's coefficients that are not 0.0.
int coded_count_portable(const float *region);

// ---- Synthesis and concealment (synthesis.cpp) ----

// Fills the level table (64 entries, index p + 24) and the rising half of the sine window (320).
void fill_rms_table(float rms_table[64]);
void fill_window(float window[nanosic_sample_count]);
// True when the filler after the coefficient codes is all 1 and every power index lies within
// -31 to 33. Consumes the filler bits.
bool frame_is_consistent(nanosic_decoder *decoder);
// Frame check, concealment, inverse transform and overlap-add: the 320 synthesized values in -1 to
// 1 (before the PCM scale) and the decoder's state moved on to the next frame.
void synthesize_frame(nanosic_decoder *decoder, float synthesized[nanosic_sample_count]);
// synthesize_frame followed by the PCM output into the caller's 640 bytes (pcm_output.h).
// Returns nanosic_output_bytes, or AVERROR_INVALIDDATA for a sample that is not finite.
int finish_frame(nanosic_decoder *decoder, uint8_t *output);

// The stage's steps that have a NEON form (synthesis_neon.h), in the portable form that every
// target builds: the stage runs it where there is no NEON, and the tests hold the NEON form to it.
//
// The window's overlap-add of the previous frame's second half and the current frame's first
// half, the pair n, 319 - n together, into 320 synthesized values; the four rows are distinct.
void overlap_add_portable(const float *previous, const float *current, const float *window,
                          float *synthesized);
// A good frame's 320 coefficients become the saved spectrum, and its even coefficients change
// sign.
void save_and_change_signs_portable(float *coefficients, float *saved);
// A bad frame takes the saved spectrum with its even coefficients' signs changed, and the saved
// spectrum becomes silence.
void restore_and_change_signs_portable(float *coefficients, float *saved);

#endif
