// The decoding stages of the Nanosic decoder, one group per stage, against worked examples.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "frame_builder.h"
#include "nanosic_internal.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace {

// Lets unique_ptr free a decoder through its own destroy call, also when a failed ASSERT leaves a
// test early.
struct decoder_deleter {
  void operator()(nanosic_decoder *decoder) const { nanosic_decoder_destroy(decoder); }
};
using decoder_ptr = std::unique_ptr<nanosic_decoder, decoder_deleter>;

decoder_ptr new_decoder() {
  decoder_ptr decoder(nanosic_decoder_create());
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so only compiles in
  // a function returning void.
  EXPECT_NE(decoder, nullptr);
  return decoder;
}

frame_bytes filled_frame(uint8_t value) {
  frame_bytes frame;
  frame.fill(value);
  return frame;
}

uint32_t float_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Draws of the noise generator after create, in order (draw 1 first).
std::vector<uint32_t> noise_draws(int count) {
  uint32_t words[4] = {1, 1, 1, 1};
  std::vector<uint32_t> draws;
  for (int i = 0; i < count; i++) draws.push_back(next_noise_word(words));
  return draws;
}

// The generator's words after `count` draws from create.
std::array<uint32_t, 4> noise_words_after(int count) {
  uint32_t words[4] = {1, 1, 1, 1};
  for (int i = 0; i < count; i++) next_noise_word(words);
  return {words[0], words[1], words[2], words[3]};
}

std::array<uint32_t, 4> noise_words_of(const nanosic_decoder *decoder) {
  return {decoder->noise_words[0], decoder->noise_words[1], decoder->noise_words[2],
          decoder->noise_words[3]};
}

// Copies the leading values of a C array into a vector, which gtest can compare and print whole. N
// is deduced from the array, and count must not exceed it.
template <typename T, size_t N>
std::vector<T> first(const T (&values)[N], size_t count) {
  return std::vector<T>(values, values + count);
}

// A decoder whose reader stands at the start of the given stream bits.
struct staged_frame {
  decoder_ptr decoder = new_decoder();
  uint8_t stream[nanosic_frame_bytes];

  explicit staged_frame(const frame_bytes &frame) {
    // Must come before reader_start: it swaps the two bytes of every 16-bit word, and the reader
    // takes its bits in the swapped order.
    frame_to_stream_order(frame.data(), stream);
    reader_start(&decoder->reader, stream);
  }
};

// ---- Creation ----

TEST(NanosicCreate, StartsWithItsInitialValues) {
  decoder_ptr decoder = new_decoder();
  EXPECT_EQ(decoder->power_bias, 7);
  EXPECT_EQ(decoder->region_count, 16);
  EXPECT_EQ(decoder->coefficient_gain, 22);
  EXPECT_EQ(noise_words_of(decoder.get()), (std::array<uint32_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(decoder->concealed_frames, 0u);
  // Row 0 takes the spectrum, rows 1 and 2 the current and the previous output, row 3 the window.
  // finish_frame makes the current row the previous one, so the output pointers are checked on a
  // new object.
  EXPECT_EQ(decoder->coefficients, decoder->sample_buffers[0]);
  EXPECT_EQ(decoder->current_output, decoder->sample_buffers[1]);
  EXPECT_EQ(decoder->previous_output, decoder->sample_buffers[2]);
  EXPECT_EQ(decoder->window, decoder->sample_buffers[3]);
  EXPECT_NE(decoder->transform, nullptr);
  EXPECT_NE(decoder->transform_context, nullptr);
  for (int i = 0; i < 320; i++) {
    // These zeros are heard: the first frame overlaps a silent one, and a bad first frame conceals
    // with this spectrum.
    EXPECT_EQ(decoder->saved_coefficients[i], 0.0f);
    EXPECT_EQ(decoder->sample_buffers[1][i], 0.0f);
    EXPECT_EQ(decoder->sample_buffers[2][i], 0.0f);
  }
  // av_tx's SIMD paths want their buffers this aligned; av_mallocz gives 64 bytes on x86-64 and
  // 16 on 32-bit ARM, where NEON needs no more.
#if defined(__x86_64__)
  EXPECT_EQ(reinterpret_cast<uintptr_t>(decoder->sample_buffers) % 32, 0u);
#else
  EXPECT_EQ(reinterpret_cast<uintptr_t>(decoder->sample_buffers) % 16, 0u);
#endif
}

TEST(NanosicCreate, RmsTableSpotValues) {
  float table[64];
  fill_rms_table(table);
  // Entry i is the square root of 2 to the power i - 24. Entry 24 is therefore 1, entry 26 is 2
  // and entry 0 is 2 to the power -12, about 0.000244. The power indices -24 to 39 map to the
  // entries 0 to 63.
  EXPECT_EQ(table[24], 1.0f);
  EXPECT_NEAR(table[0], 0.00024414f, 1e-8f);
  EXPECT_NEAR(table[63], 741454.94f, 0.1f);
  EXPECT_NEAR(table[26], 2.0f, 1e-5f);
  for (int i = 1; i < 64; i++) EXPECT_NEAR(table[i] / table[i - 1], std::sqrt(2.0f), 1e-5f) << i;
}

TEST(NanosicCreate, WindowSpotValues) {
  float window[320];
  fill_window(window);
  EXPECT_EQ(float_bits(window[0]), 0x3B20D971u);
  EXPECT_NEAR(window[0], 0.0024543668f, 1e-10f);
  EXPECT_NEAR(window[319], 1.0f, 1e-5f);
  for (int i = 1; i < 320; i++) EXPECT_GT(window[i], window[i - 1]) << i;
  // The squares of mirrored entries must add up to 1. Overlap-add needs this for the aliasing of
  // neighbouring inverse MDCT frames to cancel at an unchanged level.
  for (int n = 0; n < 320; n++)
    EXPECT_NEAR(window[n] * window[n] + window[319 - n] * window[319 - n], 1.0f, 1e-6f) << n;
}

// The transform that create sets up folds the coefficient gain (22) and the 16-bit range into
// libavutil's inverse MDCT: on the same coefficients it gives that MDCT's unscaled output divided
// by 22 * 32768.
TEST(NanosicCreate, TransformIsTheInverseMdctScaledByOneOver22Times32768) {
  decoder_ptr decoder = new_decoder();
  ASSERT_NE(decoder, nullptr);
  AVTXContext *unscaled_context = nullptr;
  av_tx_fn unscaled_transform = nullptr;
  const float unit_scale = 1.0f;
  ASSERT_EQ(av_tx_init(&unscaled_context, &unscaled_transform, AV_TX_FLOAT_MDCT, 1,
                       nanosic_coefficient_count, &unit_scale, 0),
            0);
  // av_tx wants buffers aligned as av_malloc aligns them; room for a whole window either way.
  const size_t room = 2 * nanosic_coefficient_count * sizeof(float);
  float *coefficients = static_cast<float *>(av_malloc(room));
  float *input = static_cast<float *>(av_malloc(room));
  float *scaled = static_cast<float *>(av_malloc(room));
  float *unscaled = static_cast<float *>(av_malloc(room));
  ASSERT_TRUE(coefficients && input && scaled && unscaled);
  std::mt19937 rng(22);
  std::uniform_real_distribution<float> level(-20000.0f, 20000.0f);
  for (int i = 0; i < nanosic_coefficient_count; i++) coefficients[i] = level(rng);

  // Half the room is 320 floats, the whole spectrum. The input is copied afresh before each
  // transform, so the comparison holds even if a transform writes to its input.
  std::memcpy(input, coefficients, room / 2);
  decoder->transform(decoder->transform_context, scaled, input, sizeof(float));
  std::memcpy(input, coefficients, room / 2);
  unscaled_transform(unscaled_context, unscaled, input, sizeof(float));

  double largest = 0.0;
  for (int n = 0; n < nanosic_sample_count; n++)
    largest = std::fmax(largest, std::fabs(unscaled[n]));
  // The tolerance below is a fraction of this peak; a spectrum near zero would make the comparison
  // empty.
  ASSERT_GT(largest, 1000.0);
  for (int n = 0; n < nanosic_sample_count; n++) {
    ASSERT_NEAR(scaled[n], unscaled[n] / (22.0 * 32768.0), 1e-5 * largest / (22.0 * 32768.0)) << n;
  }
  av_free(coefficients);
  av_free(input);
  av_free(scaled);
  av_free(unscaled);
  av_tx_uninit(&unscaled_context);
}

TEST(NanosicCreate, GateMatchesTheLibavutilInUse) {
  // avutil_version() reports the library loaded at run time, with the major version above bit 15;
  // the macro comes from the headers of the build.
  EXPECT_EQ(avutil_version() >> 16, (unsigned)LIBAVUTIL_VERSION_MAJOR);
}

// ---- Bit reader and byte order ----

TEST(NanosicReader, ReadsLittleEndianWordsFromTheTopBit) {
  uint8_t input[nanosic_frame_bytes] = {0x12, 0x34, 0x56, 0x78};
  uint8_t stream[nanosic_frame_bytes];
  frame_to_stream_order(input, stream);
  frame_reader reader;
  reader_start(&reader, stream);
  // The bytes 12 34 56 78 become 34 12 78 56, so 16 bits give 0x3412, the next 4 give 7 and the
  // next 12 give 0x856. That is 32 bits, and 480 - 32 = 448 remain.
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
  // Placed two bits before the end so that one read crosses it: 1, 1, then two zeros is 0xC.
  reader.bit_pos = 478;
  EXPECT_EQ(read_bits(&reader, 4), 0xCu);  // two real bits, then zeros
  EXPECT_EQ(reader.bit_pos, 480);
  EXPECT_EQ(read_bit(&reader), 0);
  EXPECT_EQ(reader.bit_pos, 480);
  EXPECT_EQ(bits_left(&reader), 0);
}

TEST(NanosicEnvelope, FirstPowerCode) {
  struct first_power_case {
    uint8_t byte0, byte1;
    int power;
  };
  // The first five bits are the code, and the power is the code minus 7. Byte 1 is read before
  // byte 0: 0xA8 starts with 10101, which is 21 and gives 14, but only when it stands in byte 1.
  const first_power_case cases[] = {
      {0x00, 0xA8, 14},  // code 21
      {0xA8, 0x00, -7},  // code 0: the words are little-endian
      {0x00, 0x00, -7},
      {0x00, 0xF8, 24},  // code 31
  };
  for (const first_power_case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.byte0) << " " << int(c.byte1));
    frame_bytes frame = filled_frame(0);
    frame[0] = c.byte0;
    frame[1] = c.byte1;
    staged_frame staged(frame);
    ASSERT_EQ(read_envelope(staged.decoder.get()), stage_done);
    EXPECT_EQ(staged.decoder->region_power[0], c.power);
    // The level is looked up 24 entries above the power index, because the table starts at index
    // -24.
    EXPECT_EQ(staged.decoder->region_rms[0], staged.decoder->rms_table[c.power + 24]);
  }
}

TEST(NanosicEnvelope, PowerCodeOfRegionOne) {
  // Codewords of region 1's tree: step 12 keeps the power, step 10 lowers it by 2.
  const struct {
    std::vector<int> code;
    // A step s changes the power by s - 12, so 0 is -12 and 23 is +11.
    int step;
  } cases[] = {{{1, 0, 1}, 12},
               {{1, 1, 1}, 10},
               {{1, 0, 0, 0}, 0},
               {{1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1}, 23}};
  for (const auto &c : cases) {
    EXPECT_EQ(power_code(1, c.step), c.code) << c.step;
  }
}

TEST(NanosicEnvelope, LimitsPowerIndicesAndStepsOnFromTheLimit) {
  // Each region's code steps from the stored power of the region before it. Region 4 shows that
  // this is the limited value: 39 - 12 = 27, while 46 - 12 would give 34.
  stream_bits bits;
  bits.put(31, 5);                                               // 24
  bits.put_code(power_code(1, 23));                              // 35
  bits.put_code(power_code(2, 23));                              // 46, limited to 39
  bits.put_code(power_code(3, 12));                              // 39
  bits.put_code(power_code(4, 0));                               // 27: steps from the limited value
  for (int r = 5; r <= 9; r++) bits.put_code(power_code(r, 0));  // 15, 3, -9, -21, -33 -> -24
  // Another step down from the lower limit stays there, and region 11 then climbs from -24 and not
  // from -36: -24 + 11 = -13.
  bits.put_code(power_code(10, 0));                              // -36, limited to -24
  bits.put_code(power_code(11, 23));                             // -13
  for (int r = 12; r <= 15; r++) bits.put_code(power_code(r, 12));
  staged_frame staged(bits.to_frame(0));
  ASSERT_EQ(read_envelope(staged.decoder.get()), stage_done);
  const int expected[16] = {24, 35, 39, 39, 27, 15, 3, -9, -21, -24, -24, -13, -13, -13, -13, -13};
  for (int r = 0; r < 16; r++) {
    EXPECT_EQ(staged.decoder->region_power[r], expected[r]) << r;
    EXPECT_EQ(staged.decoder->region_rms[r], staged.decoder->rms_table[expected[r] + 24]) << r;
  }
  EXPECT_EQ(staged.decoder->reader.bit_pos, (int)bits.bits.size());
}

TEST(NanosicEnvelope, RejectsWhenTooFewBitsRemainForTheRestOfTheFrame) {
  // The 0x00 envelope ends at bit 59; region 15 needs 5 bits left before each of its bits.
  const struct {
    // A limit of 63 leaves 63 - 58 = 5 bits before the envelope's last bit, bit 58, which is just
    // enough. A limit of 62 leaves 4, and the frame is rejected although every envelope bit is
    // there.
    int bit_limit;
    int result;
  } cases[] = {{63, stage_done}, {62, AVERROR_INVALIDDATA}, {480, stage_done}};
  for (const auto &c : cases) {
    staged_frame staged(filled_frame(0x00));
    staged.decoder->reader.bit_limit = c.bit_limit;
    EXPECT_EQ(read_envelope(staged.decoder.get()), c.result) << c.bit_limit;
  }
}

// ---- Categorization ----

TEST(NanosicCategorize, BitsAvailable) {
  // Up to 320 bits count in full; of the rest five eighths count, rounded down. 417 gives 320 + 97
  // * 5 / 8 = 320 + 60 = 380, and 321 still gives 320.
  const int cases[][2] = {{0, 0},     {100, 100}, {320, 320}, {321, 320},
                          {328, 325}, {400, 370}, {417, 380}, {419, 381}};
  for (const auto &c : cases) EXPECT_EQ(bits_available(c[0]), c[1]) << c[0];
}

// Sixteen equal powers make every balance step a tie; with 602 bits (A = 496) the offset search
// lands on a total of exactly A - 32, which moves the offset to 9.
TEST(NanosicCategorize, TiesAndInclusiveThresholds) {
  const int32_t powers[16] = {};
  int32_t categories[16];
  int32_t balance_order[15];
  ASSERT_EQ(categorize_regions(powers, 602, 0, categories, balance_order), stage_done);
  // Raising picks the lowest region, lowering the highest; a sum of exactly 2A still raises.
  const std::vector<int32_t> expected_order = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12};
  EXPECT_EQ(first(balance_order, 15), expected_order);
  EXPECT_EQ(first(categories, 16),
            (std::vector<int32_t>{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4}));
  // The 15 steps cover 15 of the 16 regions once each. Region 11 is not in the order, so it keeps
  // category 4 while regions 12 to 15 go from 4 to 5.
  ASSERT_EQ(categorize_regions(powers, 602, 15, categories, balance_order), stage_done);
  EXPECT_EQ(first(categories, 16),
            (std::vector<int32_t>{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5}));
}

TEST(NanosicCategorize, RateControlWalksTheBalanceOrder) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; trial++) {
    int32_t powers[16];
    for (int32_t &p : powers) p = (int32_t)(rng() % 64) - 24;
    int bits = 200 + (int)(rng() % 280);
    int32_t base[16], order[15];
    // Rate control 0 takes no step, so this gives the starting categories and the order for the 15
    // other values.
    ASSERT_EQ(categorize_regions(powers, bits, 0, base, order), stage_done);
    for (int rc = 1; rc < 16; rc++) {
      int32_t categories[16], rc_order[15];
      ASSERT_EQ(categorize_regions(powers, bits, rc, categories, rc_order), stage_done);
      int32_t expected[16];
      std::memcpy(expected, base, sizeof expected);
      // One category up for each of the first rc entries. A region may be listed more than once
      // and then rises once per entry, hence counting and not setting.
      for (int i = 0; i < rc; i++) expected[order[i]]++;
      EXPECT_EQ(first(categories, 16), first(expected, 16)) << trial << " rc " << rc;
      for (int32_t c : categories) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 7);
      }
    }
  }
}

// ---- Whole frames through the stages ----

struct frame_example {
  // Value of all 60 bytes. With equal bytes the swap inside each word changes nothing, so the
  // examples do not depend on the byte order.
  uint8_t fill;
  int envelope_bits;
  std::vector<int32_t> powers;
  int rate_control;
  int bits_left;
  int available;
  std::vector<int32_t> categories;  // after rate control
  // Regions in the order in which the rate control raises them. For 0xFF all 15 steps apply;
  // region 3 is listed first and again near the end, so it rises by two.
  std::vector<int32_t> balance_order;
  int coefficients_result;
  // When the bits run out, the region that failed keeps its category and the ones after it become
  // 7. In the 0x00 frame region 7 stays at 3 and regions 8 to 15 change.
  std::vector<int32_t> categories_after_coefficients;
  // Regions of category 5, 6 and 7 take two draws each. The 0xFF frame has 11 of them, 22 draws in
  // all.
  int noise_draws;
  int end_bit;  // where the coefficient codes end (480 when the bits ran out)
  int decode_result;
  uint32_t concealed;
};

const frame_example frame_examples[] = {
    {0x00,
     59,
     {-7, -11, -19, -21, -22, -22, -23, -20, -24, -24, -24, -24, -23, -24, -24, -24},
     0,
     417,
     380,
     {0, 0, 3, 4, 4, 4, 5, 3, 5, 5, 5, 5, 5, 6, 6, 6},
     {11, 10, 9, 8, 7, 5, 4, 12, 6, 3, 2, 15, 14, 13, 11},
     AVERROR_INVALIDDATA,
     {0, 0, 3, 4, 4, 4, 5, 3, 7, 7, 7, 7, 7, 7, 7, 7},
     20,
     480,
     AVERROR_INVALIDDATA,
     0},
    {0xFF,
     57,
     {24, 22, 16, 17, 18, 10, 15, 15, 15, 11, 12, 12, 12, 17, 22, 27},
     15,
     419,
     381,
     {1, 2, 5, 5, 4, 7, 6, 6, 6, 7, 7, 7, 7, 5, 3, 0},
     {3, 14, 12, 11, 10, 4, 2, 1, 0, 13, 8, 7, 6, 3, 14},
     stage_done,
     {1, 2, 5, 5, 4, 7, 6, 6, 6, 7, 7, 7, 7, 5, 3, 0},
     22,
     227,
     640,
     0},
};

TEST(NanosicFrames, WorkedExamplesStageByStage) {
  for (const frame_example &example : frame_examples) {
    SCOPED_TRACE(testing::Message() << "frame of 0x" << std::hex << int(example.fill));
    staged_frame staged(filled_frame(example.fill));
    nanosic_decoder *decoder = staged.decoder.get();
    ASSERT_EQ(read_envelope(decoder), stage_done);
    EXPECT_EQ(decoder->reader.bit_pos, example.envelope_bits);
    EXPECT_EQ(first(decoder->region_power, 16), example.powers);
    EXPECT_EQ(read_rate_control(decoder), example.rate_control);
    int left = bits_left(&decoder->reader);
    EXPECT_EQ(left, example.bits_left);
    EXPECT_EQ(bits_available(left), example.available);
    ASSERT_EQ(categorize(decoder, left, example.rate_control), stage_done);
    EXPECT_EQ(first(decoder->region_category, 16), example.categories);
    EXPECT_EQ(first(decoder->balance_order, 15), example.balance_order);
    EXPECT_EQ(decode_coefficients(decoder), example.coefficients_result);
    EXPECT_EQ(first(decoder->region_category, 16), example.categories_after_coefficients);
    EXPECT_EQ(noise_words_of(decoder), noise_words_after(example.noise_draws));
    EXPECT_EQ(decoder->reader.bit_pos, example.end_bit);
  }
}

TEST(NanosicFrames, WorkedExamplesThroughDecode) {
  for (const frame_example &example : frame_examples) {
    SCOPED_TRACE(testing::Message() << "frame of 0x" << std::hex << int(example.fill));
    decoder_ptr decoder = new_decoder();
    frame_bytes frame = filled_frame(example.fill);
    uint8_t output[640];
    std::memset(output, 0xA5, sizeof output);
    EXPECT_EQ(nanosic_decoder_decode(decoder.get(), frame.data(), 60, output, 640),
              example.decode_result);
    EXPECT_EQ(nanosic_decoder_concealed_count(decoder.get()), example.concealed);
    EXPECT_EQ(noise_words_of(decoder.get()), noise_words_after(example.noise_draws));
    if (example.decode_result == AVERROR_INVALIDDATA) {
      for (uint8_t byte : output) ASSERT_EQ(byte, 0xA5);
      for (float c : decoder->saved_coefficients) ASSERT_EQ(c, 0.0f);
    } else {
      // A good frame becomes the saved spectrum, as it was before the sign change.
      staged_frame staged(frame);
      // Runs the stages up to the coefficients on a new object. Its noise words are those the
      // decode call started with, so the noise signs match too.
      ASSERT_EQ(coefficient_end(staged.decoder.get(), frame), example.end_bit);
      for (int i = 0; i < 320; i++)
        ASSERT_EQ(decoder->saved_coefficients[i], staged.decoder->coefficients[i]) << i;
    }
  }
}

// ---- Noise generator ----

TEST(NanosicNoise, SequenceAfterCreate) {
  // Each word is the sum of the oldest and the newest of the last four: 1 + 1 = 2, 1 + 2 = 3, 1 +
  // 3 = 4, 1 + 4 = 5, then 2 + 5 = 7.
  const std::vector<uint32_t> expected = {2,  3,  4,   5,   7,   10,  14,  19,  26,  36,   50,
                                          69, 95, 131, 181, 250, 345, 476, 657, 907, 1252, 1728};
  std::vector<uint32_t> draws = noise_draws(32);
  EXPECT_EQ(std::vector<uint32_t>(draws.begin(), draws.begin() + 22), expected);
  // The 32nd draw is the first whose sum has bit 15 set: 11949 + 31422 = 43371, plus one.
  EXPECT_EQ(draws[27], 11949u);
  EXPECT_EQ(draws[30], 31422u);
  EXPECT_EQ(draws[31], 43372u);
  // Before that no word has bit 15 set, so the added one has not come into play.
  for (int i = 0; i < 31; i++) EXPECT_EQ(draws[i] & 0x8000, 0u) << i;
}

TEST(NanosicNoise, WordsShiftOldestFirst) {
  // 0x7FFF + 1 = 0x8000 has bit 15 set, so one is added. The two middle words take no part in the
  // sum.
  uint32_t words[4] = {0x7FFF, 2, 3, 1};  // sum 0x8000: bit 15 set
  EXPECT_EQ(next_noise_word(words), 0x8001u);
  EXPECT_EQ(words[0], 2u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(words[3], 0x8001u);
  uint32_t wrapping[4] = {0xFFFFFFFFu, 0, 0, 2};  // wraps to 1
  EXPECT_EQ(next_noise_word(wrapping), 1u);
}

// ---- Coefficient decoding ----

// A decoder set up for decode_coefficients over the given bits: every region of category 7 unless
// set otherwise, and level 1.5 everywhere.
struct coefficient_setup {
  // The constructor fills in what the envelope and categorization stages would have stored, so a
  // test controls exactly the categories, the levels and the bits.
  decoder_ptr decoder = new_decoder();
  uint8_t stream[nanosic_frame_bytes];

  // bit_limit is where reads stop; a test passes the size of its bits to make them run out there.
  coefficient_setup(const stream_bits &bits, std::vector<std::pair<int, int>> region_categories,
                    int bit_limit = nanosic_frame_bits) {
    frame_bytes frame = bits.to_frame(1);
    frame_to_stream_order(frame.data(), stream);
    reader_start(&decoder->reader, stream);
    decoder->reader.bit_limit = bit_limit;
    for (int r = 0; r < 16; r++) {
      // Category 7 reads no bits, so regions a test does not name leave the stream alone but still
      // draw noise twice each.
      decoder->region_category[r] = 7;
      decoder->region_rms[r] = 1.5f;
    }
    for (auto [region, category] : region_categories) decoder->region_category[region] = category;
  }
  const float *region(int r) const { return decoder->coefficients + 20 * r; }
};

// The lookup tables are the trees unrolled: for every 16-bit start of the stream (no codeword is
// longer) a lookup must give the leaf, the codeword length and, for vectors, the number of
// non-zero levels that the bit-by-bit walk finds.
TEST(NanosicCodeTables, AgreeWithTheTreesForEveryStartOfTheStream) {
  for (uint32_t prefix = 0; prefix < 0x10000; prefix++) {
    // The prefix goes to the top of the window, where the next unread bit of the stream stands.
    // The bits below it are zero and cannot matter to a codeword of at most 16 bits.
    const window_word bits = static_cast<window_word>(prefix) << (window_word_bits - 16);
    auto bit_at = [&](int k) { return (int)((prefix >> (15 - k)) & 1); };
    for (int c = 0; c < 7; c++) {
      int position = 0, length = 0;
      uint32_t entry;
      // A tree is a flat array of pairs, and the bit read picks the half of the pair. An even
      // entry is the position of the next pair, an odd one is a leaf whose value is entry >> 1.
      // The comma expression moves on and keeps the loop going even for position 0.
      do entry = category_trees[c][position + bit_at(length++)];
      while (!(entry & 1) && (position = (int)entry, true));
      const uint32_t leaf = entry >> 1;
      int signs = 0;
      for (int v = 0; v < values_per_vector[c]; v++) {
        // A leaf packs its magnitudes with the first value in the lowest bits. Each magnitude with
        // a non-zero level has a sign bit in the stream, after the codeword.
        uint32_t magnitude = (leaf >> (v * bits_per_value[c])) & ((1u << bits_per_value[c]) - 1);
        if (quant_levels[c][magnitude] != 0.0f) signs++;
      }
      const uint32_t looked_up = lookup_code(&vector_code_tables[c], bits);
      ASSERT_EQ(code_value(looked_up), leaf) << "category " << c << " prefix " << prefix;
      ASSERT_EQ(code_length(looked_up), length) << "category " << c << " prefix " << prefix;
      ASSERT_EQ(code_sign_bits(looked_up), signs) << "category " << c << " prefix " << prefix;
    }
    for (int row = 0; row < power_tree_rows; row++) {
      // Here a positive entry is the next node, and zero or a negative one is a leaf holding the
      // negated step. Zero is free for step 0 because no entry leads back to the root.
      int node = 0, length = 0, entry;
      while ((entry = power_trees[row][node][bit_at(length++)]) > 0) node = entry;
      // Tree rows from power_code_rows on use the last table row, so those trees must code their
      // steps exactly as that row does.
      const int table_row = row < power_code_rows ? row : power_code_rows - 1;
      const uint32_t looked_up = lookup_code(&power_code_tables[table_row], bits);
      ASSERT_EQ(code_value(looked_up), (uint32_t)-entry) << "row " << row << " prefix " << prefix;
      ASSERT_EQ(code_length(looked_up), length) << "row " << row << " prefix " << prefix;
    }
  }
}

TEST(NanosicCoefficients, ShortestCodewordIsTheZeroVector) {
  const std::vector<int> expected[7] = {{1}, {1}, {1}, {1, 1}, {0, 1}, {0, 0}, {1}};
  for (int c = 0; c < 7; c++) EXPECT_EQ(vector_code(c, 0), expected[c]) << c;
  EXPECT_EQ(vector_code(6, 1), (std::vector<int>{0, 0, 0, 1}));
}

TEST(NanosicCoefficients, CategorySixFirstMagnitudeAndItsSign) {
  const float rms = 1.5f;
  for (int sign : {1, 0}) {
    SCOPED_TRACE(sign);
    stream_bits bits;
    // Leaf 1 is magnitude 1 in the first of the five values and zeros in the other four, so
    // exactly one sign bit follows.
    bits.put_code(vector_code(6, 1));
    bits.put(sign, 1);
    for (int v = 1; v < 4; v++) bits.put_code(vector_code(6, 0));
    coefficient_setup setup(bits, {{0, 6}});
    ASSERT_EQ(decode_coefficients(setup.decoder.get()), stage_done);
    float level = 1.964f * rms;
    // Sign bit 1 means plus. The coded value carries the gain of 22; the noise values checked
    // below do not. The comparison is exact, so regrouping these factors could change the last bit
    // and fail.
    EXPECT_EQ(setup.region(0)[0], (sign ? level : -level) * 22.0f);
    // The other 19 are noise at the level for one coded coefficient.
    for (int i = 1; i < 20; i++) EXPECT_EQ(std::fabs(setup.region(0)[i]), rms * 0.5686f) << i;
    EXPECT_EQ(setup.decoder->reader.bit_pos, (int)bits.bits.size());
  }
}

TEST(NanosicCoefficients, AllZeroCategorySixIsFilledAtCategorySevenLevel) {
  stream_bits bits;
  bits.put(0xF, 4);
  coefficient_setup setup(bits, {{0, 6}});
  ASSERT_EQ(decode_coefficients(setup.decoder.get()), stage_done);
  float level = 1.5f * 0.70711f;
  // First draws after create are 2 (even signs) and 3 (odd signs).
  EXPECT_EQ(setup.region(0)[0], -level);
  // Even coefficients take the bits of the first draw from the lowest up, odd ones those of the
  // second; a set bit means plus. 2 is binary 10: coefficient 0 is minus, 2 is plus. 3 is binary
  // 11: 1 and 3 are plus. The higher bits are zero, so the rest are minus.
  EXPECT_EQ(setup.region(0)[1], level);
  EXPECT_EQ(setup.region(0)[2], level);
  EXPECT_EQ(setup.region(0)[3], level);
  for (int i = 4; i < 20; i++) EXPECT_EQ(setup.region(0)[i], -level) << i;
  EXPECT_EQ(setup.decoder->reader.bit_pos, 4);
  EXPECT_EQ(noise_words_of(setup.decoder.get()), noise_words_after(32));
}

TEST(NanosicCoefficients, FirstNoiseRegionOfCategorySevenTakesSignsFromTwoAndThree) {
  coefficient_setup setup(stream_bits{}, {});
  ASSERT_EQ(decode_coefficients(setup.decoder.get()), stage_done);
  float level = 0.70711f * 1.5f;
  const float expected_start[4] = {-level, level, level, level};
  for (int i = 0; i < 20; i++) EXPECT_EQ(setup.region(0)[i], i < 4 ? expected_start[i] : -level);
  EXPECT_EQ(setup.decoder->reader.bit_pos, 0);
}

// A vector of category 5 or 6 without zeros that has a codeword, as (leaf, magnitudes).
std::pair<uint32_t, std::vector<int>> nonzero_vector(int category) {
  const int width = bits_per_value[category];
  const int top = largest_magnitude[category];
  // Tries the leaves in ascending order. With a width of 2, for example, five magnitudes of 1 are
  // the leaf 1 + 4 + 16 + 64 + 256 = 341.
  for (uint32_t leaf = 0; leaf < (1u << (5 * width)); leaf++) {
    std::vector<int> magnitudes;
    for (int v = 0; v < 5; v++)
      magnitudes.push_back((int)((leaf >> (v * width)) & ((1u << width) - 1)));
    bool usable = true;
    for (int m : magnitudes) usable &= m >= 1 && m <= top;
    if (usable && !vector_code(category, leaf).empty()) return {leaf, magnitudes};
  }
  ADD_FAILURE() << "no vector without zeros in category " << category;
  return {};
}

TEST(NanosicCoefficients, FullyCodedNoiseRegionsStillDraw) {
  for (int category : {5, 6}) {
    SCOPED_TRACE(category);
    auto [leaf, magnitudes] = nonzero_vector(category);
    stream_bits bits;
    for (int v = 0; v < 4; v++) {
      bits.put_code(vector_code(category, leaf));
      // Five sign bits per vector, as none of its values is zero: 01010 and 10101 in turn.
      bits.put(v & 1 ? 0x15 : 0x0A, 5);
    }
    // Regions 1 to 15 take the one-bit zero codeword of category 0, ten each.
    for (int i = 0; i < 150; i++) bits.put(1, 1);
    std::vector<std::pair<int, int>> categories = {{0, category}};
    for (int r = 1; r < 16; r++) categories.push_back({r, 0});
    coefficient_setup setup(bits, categories);
    ASSERT_EQ(decode_coefficients(setup.decoder.get()), stage_done);
    for (int i = 0; i < 20; i++) {
      // Level of the magnitude, times the region's 1.5, times the gain. i % 5 works because the
      // four vectors are equal; fabs leaves the signs out.
      float magnitude = quant_levels[category][magnitudes[i % 5]] * 1.5f * 22.0f;
      EXPECT_EQ(std::fabs(setup.region(0)[i]), magnitude) << i;
    }
    // The two draws happen although no zero is left to fill. Skipping them would shift the signs
    // of all later noise.
    EXPECT_EQ(noise_words_of(setup.decoder.get()), noise_words_after(2));
    // Categories 0 to 4 keep their zeros and draw nothing.
    for (int i = 20; i < 320; i++) ASSERT_EQ(setup.decoder->coefficients[i], 0.0f) << i;
    EXPECT_EQ(setup.decoder->reader.bit_pos, (int)bits.bits.size());
  }
}

TEST(NanosicCoefficients, RunningOutOfBitsInRegionTwelve) {
  // Regions 0 to 11 of category 7 (two draws each), region 12 of category 0 whose first vector
  // is (1, 0) with its sign, then the bits end.
  stream_bits bits;
  bits.put_code(vector_code(0, 1));
  bits.put(1, 1);
  coefficient_setup setup(bits, {{12, 0}, {13, 0}, {14, 1}, {15, 2}}, (int)bits.bits.size());
  EXPECT_EQ(decode_coefficients(setup.decoder.get()), AVERROR_INVALIDDATA);
  EXPECT_EQ(setup.decoder->region_category[12], 0);
  for (int r = 13; r < 16; r++) EXPECT_EQ(setup.decoder->region_category[r], 7) << r;
  // Two draws for each of the 12 noise regions, the failed one and the three after it: 16 * 2 =
  // 32.
  EXPECT_EQ(noise_words_of(setup.decoder.get()), noise_words_after(32));
  // What region 12 decoded before the bits ran out is replaced by noise.
  for (int r = 12; r < 16; r++)
    for (int i = 0; i < 20; i++) EXPECT_EQ(std::fabs(setup.region(r)[i]), 0.70711f * 1.5f);
}

TEST(NanosicCoefficients, MissingSignBitRejects) {
  stream_bits bits;
  bits.put_code(vector_code(6, 1));
  coefficient_setup setup(bits, {{0, 6}}, (int)bits.bits.size());
  EXPECT_EQ(decode_coefficients(setup.decoder.get()), AVERROR_INVALIDDATA);
  EXPECT_EQ(noise_words_of(setup.decoder.get()), noise_words_after(32));
  // The region is noise throughout: a value without its sign is not kept.
  for (int i = 0; i < 20; i++) EXPECT_EQ(std::fabs(setup.region(0)[i]), 0.70711f * 1.5f);
}

// ---- Output samples ----

TEST(NanosicOutput, ClampsAndRoundsToNearestEven) {
  // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -1.5 to -2. Values beyond the 16-bit
  // range stop at -32768 or 32767 and do not wrap.
  const struct {
    float scaled;
    int32_t sample;
  } cases[] = {{40000.0f, 32767}, {-40000.0f, -32768}, {32767.4f, 32767}, {-32768.6f, -32768},
               {2.5f, 2},         {3.5f, 4},           {-1.5f, -2},       {-2.5f, -2},
               {0.5f, 0},         {0.49f, 0},          {1.51f, 2},        {0.0f, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(pcm_sample(c.scaled), c.sample) << c.scaled;
    EXPECT_EQ(pcm_sample_in_vectors(c.scaled), c.sample) << c.scaled;
  }
}

// The vector form of the conversion must agree with lrintf's for every finite value: here every
// whole and half value of the 16-bit range and beyond, their neighbours, and random bit patterns.
TEST(NanosicOutput, VectorFormAgreesWithLrintf) {
  std::vector<float> values = {FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, 1e-40f, -1e-40f, 0.0f, -0.0f};
  // Counting in halves up to 33000 on both sides passes the clamping points at -32768 and 32767.
  // The neighbours of a half, such as 2.5, must round to 2 below it and to 3 above it.
  for (int twice = -2 * 33000; twice <= 2 * 33000; twice++) {
    float value = 0.5f * (float)twice;
    values.insert(values.end(),
                  {value, std::nextafter(value, -INFINITY), std::nextafter(value, INFINITY)});
  }
  std::mt19937 random(2026);
  for (int i = 0; i < 1000000; i++) {
    uint32_t bits = (uint32_t)random();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
  }
  for (float value : values)
    ASSERT_EQ(pcm_sample_in_vectors(value), pcm_sample(value)) << float_bits(value);
}

TEST(NanosicOutput, SamplesAreLittleEndian) {
  const struct {
    int32_t sample;
    uint8_t low, high;
  } cases[] = {{-2, 0xFE, 0xFF},
               {256, 0x00, 0x01},
               {32767, 0xFF, 0x7F},
               {-32768, 0x00, 0x80},
               {1, 0x01, 0x00}};
  for (const auto &c : cases) {
    uint8_t bytes[2];
    store_sample(bytes, c.sample);
    EXPECT_EQ(bytes[0], c.low) << c.sample;
    EXPECT_EQ(bytes[1], c.high) << c.sample;
  }
}

TEST(NanosicOutput, NonFiniteSampleRejectsAfterTheStateMoved) {
  decoder_ptr decoder = new_decoder();
  uint8_t stream[nanosic_frame_bytes] = {};
  reader_start(&decoder->reader, stream);
  decoder->reader.bit_pos = 480;  // no filler
  for (int i = 0; i < 320; i++) decoder->coefficients[i] = INFINITY;
  // Kept to show that the output rows moved on: the row that was current must be the previous one
  // afterwards.
  float *row_before = decoder->current_output;
  uint8_t output[640];
  EXPECT_EQ(finish_frame(decoder.get(), output), AVERROR_INVALIDDATA);
  EXPECT_EQ(decoder->previous_output, row_before);
  EXPECT_EQ(decoder->saved_coefficients[0], INFINITY);
  EXPECT_EQ(decoder->concealed_frames, 0u);
}

// ---- Frame check and concealment ----

struct stream_decoder {
  // One object for all frames of a test, because the overlap, the saved spectrum and the noise
  // words carry over between calls.
  decoder_ptr decoder = new_decoder();
  int decode(const frame_bytes &frame, uint8_t *output) {
    return nanosic_decoder_decode(decoder.get(), frame.data(), 60, output, 640);
  }
};

frame_bytes with_stream_bit(frame_bytes frame, int k, int bit) {
  set_stream_bit(frame, k, bit);
  return frame;
}

TEST(NanosicConcealment, AllOnesFrameIsGood) {
  stream_decoder stream;
  uint8_t output[640];
  EXPECT_EQ(stream.decode(filled_frame(0xFF), output), 640);
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 0u);
}

TEST(NanosicConcealment, AZeroAnywhereInTheFillerConceals) {
  // The first filler bit of this frame, one inside and the last one.
  for (int k : {227, 300, 479}) {
    stream_decoder stream;
    uint8_t output[640];
    std::memset(output, 0xA5, sizeof output);
    // A bad first frame conceals with the all-zero spectrum of a new object.
    EXPECT_EQ(stream.decode(with_stream_bit(filled_frame(0xFF), k, 0), output), 640) << k;
    EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 1u) << k;
    for (uint8_t byte : output) ASSERT_EQ(byte, 0) << k;
  }
}

TEST(NanosicConcealment, CodesEndingAtTheLastBitLeaveNoFillerToCheck) {
  std::mt19937 rng(9);
  decoder_ptr scratch = new_decoder();
  int found = 0;
  for (int attempt = 0; attempt < 100000 && found < 3; attempt++) {
    stream_bits bits;
    while ((int)bits.bits.size() < nanosic_frame_bits) bits.bits.push_back((int)(rng() & 1));
    frame_bytes frame = bits.to_frame(1);
    // Only a frame whose codes use all 480 bits will do; a rejected one gives -1 and is skipped
    // here too.
    if (coefficient_end(scratch.get(), frame) != nanosic_frame_bits) continue;
    bool powers_fit = true;
    // A power index outside -31 to 33 would conceal the frame for another reason and hide what is
    // tested.
    for (int r = 0; r < 16; r++)
      powers_fit &= scratch->region_power[r] <= 33 && scratch->region_power[r] >= -31;
    if (!powers_fit) continue;
    found++;
    stream_decoder stream;
    uint8_t output[640];
    EXPECT_EQ(stream.decode(frame, output), 640);
    EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 0u);
    EXPECT_EQ(stream.decoder->reader.bit_pos, nanosic_frame_bits);
  }
  EXPECT_EQ(found, 3);
}

TEST(NanosicConcealment, PowerIndicesOutsideTheAcceptedRangeConceal) {
  // 33 is accepted and 34 is not. The third row has its only bad index in region 15, so the check
  // must reach the last region; 24 + 11 = 35 is the largest single step.
  const struct {
    std::array<int, 16> powers;
    uint32_t concealed;
  } cases[] = {
      {{24, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34}, 1},
      {{24, 33, 30, 20, 10, 0, -10, -20, -24, -24, -24, -24, -24, -24, -24, -24}, 0},
      {{24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 35}, 1},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  std::mt19937 rng(11);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.powers[1]);
    stream_bits prefix = envelope_bits(c.powers);
    prefix.put(rng() & 15, 4);
    decoder_ptr scratch = new_decoder();
    frame_bytes frame = quiet_frame(scratch.get(), prefix);
    // quiet_frame left the decoded envelope in scratch. This shows that the bits built above carry
    // the intended powers.
    EXPECT_EQ(first(scratch->region_power, 16),
              std::vector<int32_t>(c.powers.begin(), c.powers.end()));
    stream_decoder stream;
    uint8_t output[640];
    EXPECT_EQ(stream.decode(frame, output), 640);
    EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), c.concealed);
  }
}

// Synthesizes the given spectrum as a good frame would, on a reference object.
void synthesize(nanosic_decoder *decoder, const float *spectrum, uint8_t *output) {
  static const uint8_t no_filler[nanosic_frame_bytes] = {};
  reader_start(&decoder->reader, no_filler);
  // At the end of the frame no filler is left, so the frame check has no bits to object to; the
  // powers of 0 pass as well.
  decoder->reader.bit_pos = nanosic_frame_bits;
  for (int r = 0; r < 16; r++) decoder->region_power[r] = 0;
  for (int i = 0; i < 320; i++) decoder->coefficients[i] = spectrum[i];
  ASSERT_EQ(finish_frame(decoder, output), 640);
}

TEST(NanosicConcealment, GoodBadBadGood) {
  std::mt19937 rng(3);
  decoder_ptr scratch = new_decoder();
  frame_bytes good_a = random_good_frame(scratch.get(), rng);
  frame_bytes good_b = random_good_frame(scratch.get(), rng);
  int end_1 = 0;
  frame_bytes bad_1 = random_good_frame(scratch.get(), rng, &end_1);
  ASSERT_LT(end_1, 480);
  set_stream_bit(bad_1, 479, 0);
  frame_bytes bad_2 = with_stream_bit(filled_frame(0xFF), 400, 0);

  stream_decoder stream;
  // Never sees a bad frame. It is handed the spectrum each concealment should use, and its output
  // is the expected one.
  decoder_ptr reference = new_decoder();
  uint8_t output[640], expected[640];

  ASSERT_EQ(stream.decode(good_a, output), 640);
  ASSERT_EQ(nanosic_decoder_decode(reference.get(), good_a.data(), 60, expected, 640), 640);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));
  std::vector<float> spectrum_a(stream.decoder->saved_coefficients,
                                stream.decoder->saved_coefficients + 320);
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 0u);

  // First bad frame: A's spectrum once more.
  ASSERT_EQ(stream.decode(bad_1, output), 640);
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 1u);
  // The saved spectrum is used once and cleared, so a second bad frame in a row gets silence.
  for (float c : stream.decoder->saved_coefficients) ASSERT_EQ(c, 0.0f);
  synthesize(reference.get(), spectrum_a.data(), expected);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));

  // Second bad frame: silence, but still the tail of the first bad frame.
  ASSERT_EQ(stream.decode(bad_2, output), 640);
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 2u);
  std::vector<float> silence(320, 0.0f);
  synthesize(reference.get(), silence.data(), expected);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));
  // The overlap from the repeated frame still sounds under the silent one. Without this check both
  // outputs could be all zero and still agree.
  bool tail_heard = false;
  for (int i = 0; i < 640; i++) tail_heard |= output[i] != 0;
  EXPECT_TRUE(tail_heard);

  // A good frame after them decodes normally and is the new saved spectrum.
  std::memcpy(reference->noise_words, stream.decoder->noise_words, sizeof reference->noise_words);
  // The words were made equal because decoding the bad frames drew noise on stream only; with
  // different words the noise signs of good_b could differ.
  ASSERT_EQ(stream.decode(good_b, output), 640);
  ASSERT_EQ(nanosic_decoder_decode(reference.get(), good_b.data(), 60, expected, 640), 640);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 2u);
  EXPECT_EQ(0, std::memcmp(stream.decoder->saved_coefficients, reference->saved_coefficients,
                           sizeof reference->saved_coefficients));
}

TEST(NanosicConcealment, RejectedFrameLeavesTheOutputStateButAdvancesTheNoise) {
  std::mt19937 rng(5);
  decoder_ptr scratch = new_decoder();
  frame_bytes good_a = random_good_frame(scratch.get(), rng);
  frame_bytes good_b = random_good_frame(scratch.get(), rng);

  stream_decoder stream;
  decoder_ptr reference = new_decoder();
  uint8_t output[640], expected[640];
  ASSERT_EQ(stream.decode(good_a, output), 640);
  ASSERT_EQ(nanosic_decoder_decode(reference.get(), good_a.data(), 60, expected, 640), 640);

  // Taken before the bad frame to show that its coefficient stage drew noise before it failed.
  std::array<uint32_t, 4> words_before = noise_words_of(stream.decoder.get());
  std::memset(output, 0xA5, sizeof output);
  EXPECT_EQ(stream.decode(filled_frame(0x00), output), AVERROR_INVALIDDATA);
  for (uint8_t byte : output) ASSERT_EQ(byte, 0xA5);
  EXPECT_NE(noise_words_of(stream.decoder.get()), words_before);
  EXPECT_EQ(0, std::memcmp(stream.decoder->saved_coefficients, reference->saved_coefficients,
                           sizeof reference->saved_coefficients));
  EXPECT_EQ(0, std::memcmp(stream.decoder->previous_output, reference->previous_output,
                           320 * sizeof(float)));
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 0u);

  // The next frame overlaps with A as if the rejected frame had never come.
  std::memcpy(reference->noise_words, stream.decoder->noise_words, sizeof reference->noise_words);
  // With the noise words made equal, a difference could only come from state the rejected frame
  // had changed.
  ASSERT_EQ(stream.decode(good_b, output), 640);
  ASSERT_EQ(nanosic_decoder_decode(reference.get(), good_b.data(), 60, expected, 640), 640);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));
}

}  // namespace
