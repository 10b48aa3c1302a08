// The Nanosic decoder's noise generator, code tables and coefficient decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "stage_fixture.h"

#if defined(__ARM_NEON)
#include "coefficients_neon.h"
#endif

extern "C" {
#include <libavutil/error.h>
}

namespace {

// ---- Noise generator ----

// Draws of the noise generator after create, in order (draw 1 first).
std::vector<uint32_t> noise_draws(int count) {
  uint32_t words[4] = {1, 1, 1, 1};
  std::vector<uint32_t> draws;
  for (int i = 0; i < count; i++) draws.push_back(next_noise_word(words));
  return draws;
}

TEST(NanosicNoise, SequenceAfterCreate) {
  const std::vector<uint32_t> expected = {2,  3,  4,   5,   7,   10,  14,  19,  26,  36,   50,
                                          69, 95, 131, 181, 250, 345, 476, 657, 907, 1252, 1728};
  std::vector<uint32_t> draws = noise_draws(32);
  EXPECT_EQ(std::vector<uint32_t>(draws.begin(), draws.begin() + 22), expected);
  // The 32nd draw is the first whose sum has bit 15 set: 11949 + 31422 = 43371, plus one.
  EXPECT_EQ(draws[27], 11949u);
  EXPECT_EQ(draws[30], 31422u);
  EXPECT_EQ(draws[31], 43372u);
  for (int i = 0; i < 31; i++) EXPECT_EQ(draws[i] & 0x8000, 0u) << i;
}

TEST(NanosicNoise, WordsShiftOldestFirst) {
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
  decoder_ptr decoder = new_decoder();
  uint8_t stream[nanosic_frame_bytes];

  coefficient_setup(const stream_bits &bits, std::vector<std::pair<int, int>> region_categories,
                    int bit_limit = nanosic_frame_bits) {
    frame_bytes frame = bits.to_frame(1);
    frame_to_stream_order(frame.data(), stream);
    reader_start(&decoder->reader, stream);
    decoder->reader.bit_limit = bit_limit;
    for (int r = 0; r < 16; r++) {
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
    const window_word bits = static_cast<window_word>(prefix) << (window_word_bits - 16);
    auto bit_at = [&](int k) { return (int)((prefix >> (15 - k)) & 1); };
    for (int c = 0; c < 7; c++) {
      int position = 0, length = 0;
      uint32_t entry;
      do entry = category_trees[c][position + bit_at(length++)];
      while (!(entry & 1) && (position = (int)entry, true));
      const uint32_t leaf = entry >> 1;
      int signs = 0;
      for (int v = 0; v < values_per_vector[c]; v++) {
        uint32_t magnitude = (leaf >> (v * bits_per_value[c])) & ((1u << bits_per_value[c]) - 1);
        if (quant_levels[c][magnitude] != 0.0f) signs++;
      }
      const uint32_t looked_up = lookup_code(&vector_code_tables[c], bits);
      ASSERT_EQ(code_value(looked_up), leaf) << "category " << c << " prefix " << prefix;
      ASSERT_EQ(code_length(looked_up), length) << "category " << c << " prefix " << prefix;
      ASSERT_EQ(code_sign_bits(looked_up), signs) << "category " << c << " prefix " << prefix;
    }
    for (int row = 0; row < power_tree_rows; row++) {
      int node = 0, length = 0, entry;
      while ((entry = power_trees[row][node][bit_at(length++)]) > 0) node = entry;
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
    bits.put_code(vector_code(6, 1));
    bits.put(sign, 1);
    for (int v = 1; v < 4; v++) bits.put_code(vector_code(6, 0));
    coefficient_setup setup(bits, {{0, 6}});
    ASSERT_EQ(decode_coefficients(setup.decoder.get()), stage_done);
    float level = 1.964f * rms;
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
      bits.put(v & 1 ? 0x15 : 0x0A, 5);
    }
    // Regions 1 to 15 take the one-bit zero codeword of category 0, ten each.
    for (int i = 0; i < 150; i++) bits.put(1, 1);
    std::vector<std::pair<int, int>> categories = {{0, category}};
    for (int r = 1; r < 16; r++) categories.push_back({r, 0});
    coefficient_setup setup(bits, categories);
    ASSERT_EQ(decode_coefficients(setup.decoder.get()), stage_done);
    for (int i = 0; i < 20; i++) {
      float magnitude = quant_levels[category][magnitudes[i % 5]] * 1.5f * 22.0f;
      EXPECT_EQ(std::fabs(setup.region(0)[i]), magnitude) << i;
    }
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
  for (int i = 0; i < 20; i++) EXPECT_EQ(std::fabs(setup.region(0)[i]), 0.70711f * 1.5f);
}

// ---- The NEON forms of the noise passes and level scaling (32-bit ARM) ----

#if defined(__ARM_NEON)
// A region as the noise passes may find it: coded levels of either sign, zeros of both signs, and
// values no decoder makes (NaN, infinities, subnormals), which the NEON forms' bit operations must
// treat as the portable forms' comparisons do.
void random_region(std::mt19937 &rng, float *region) {
  const float unusual[] = {NAN, -NAN, INFINITY, -INFINITY, 1e-40f, -1e-45f};
  for (int i = 0; i < nanosic_region_size; i++) {
    const uint32_t kind = rng() % 8;
    if (kind < 2)
      region[i] = kind == 0 ? 0.0f : -0.0f;
    else if (kind < 7)
      region[i] =
          std::ldexp(static_cast<float>(rng() % 2000) - 1000.0f, -static_cast<int>(rng() % 40));
    else
      region[i] = unusual[rng() % 6];
  }
}
#endif

TEST(NanosicCoefficientsNeon, NoiseFillAgreesWithThePortableForm) {
#if defined(__ARM_NEON)
  std::mt19937 rng(20);
  nanosic_decoder neon_state = {};
  nanosic_decoder portable_state = {};
  for (int trial = 0; trial < 20000; trial++) {
    float region[nanosic_region_size];
    random_region(rng, region);
    float expected[nanosic_region_size];
    std::memcpy(expected, region, sizeof region);
    for (uint32_t &word : neon_state.noise_words) word = static_cast<uint32_t>(rng());
    std::memcpy(portable_state.noise_words, neon_state.noise_words, sizeof neon_state.noise_words);
    // Levels as rms times a noise factor, and now and then any bit pattern.
    float level = std::ldexp(0.25f + static_cast<float>(rng() % 1000) / 1000.0f,
                             static_cast<int>(rng() % 34) - 13);
    if (trial % 10 == 0) {
      uint32_t bits = static_cast<uint32_t>(rng());
      std::memcpy(&level, &bits, sizeof level);
    }
    const bool only_zeros = trial % 2 == 0;
    fill_noise_neon(&neon_state, region, level, only_zeros);
    fill_noise_portable(&portable_state, expected, level, only_zeros);
    ASSERT_EQ(bits_of(region, nanosic_region_size), bits_of(expected, nanosic_region_size))
        << "trial " << trial;
    ASSERT_EQ(noise_words_of(&neon_state), noise_words_of(&portable_state)) << "trial " << trial;
  }
#else
  GTEST_SKIP() << "no NEON form on this target";
#endif
}

// Every category at every level of the table that create fills (power indices -24 to 39) and at
// random levels in between, with the decoder's gain.
TEST(NanosicCoefficientsNeon, ScaledLevelsAgreeWithThePortableForm) {
#if defined(__ARM_NEON)
  float rms_table[64];
  fill_rms_table(rms_table);
  std::vector<float> levels(rms_table, rms_table + 64);
  std::mt19937 rng(22);
  for (int i = 0; i < 2000; i++)
    levels.push_back(std::ldexp(1.0f + static_cast<float>(rng() % 1000000) / 1000000.0f,
                                static_cast<int>(rng() % 32) - 12));
  const float gain = static_cast<float>(nanosic_coefficient_gain);
  for (int category = 0; category < 7; category++) {
    for (float rms : levels) {
      uint32_t scaled[level_row_size], expected[level_row_size];
      scale_levels_neon(category, rms, gain, scaled);
      scale_levels_portable(category, rms, gain, expected);
      ASSERT_EQ(first(scaled, largest_magnitude[category] + 1),
                first(expected, largest_magnitude[category] + 1))
          << "category " << category << ", rms " << rms;
    }
  }
#else
  GTEST_SKIP() << "no NEON form on this target";
#endif
}

TEST(NanosicCoefficientsNeon, CodedCountAgreesWithThePortableForm) {
#if defined(__ARM_NEON)
  std::mt19937 rng(23);
  for (int trial = 0; trial < 20000; trial++) {
    float region[nanosic_region_size];
    random_region(rng, region);
    ASSERT_EQ(coded_count_neon(region), coded_count_portable(region))
        << testing::PrintToString(bits_of(region, nanosic_region_size));
  }
#else
  GTEST_SKIP() << "no NEON form on this target";
#endif
}

}  // namespace
