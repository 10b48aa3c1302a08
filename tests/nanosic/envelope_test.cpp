// The Nanosic decoder's spectral envelope, rate control and bit-allocation search
// (categorization).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stage_fixture.h"

#if defined(__ARM_NEON)
#include "envelope_neon.h"
#endif

extern "C" {
#include <libavutil/error.h>
}

namespace {

TEST(NanosicEnvelope, FirstPowerCode) {
  struct first_power_case {
    uint8_t byte0, byte1;
    int power;
  };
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
    EXPECT_EQ(staged.decoder->region_rms[0], staged.decoder->rms_table[c.power + 24]);
  }
}

TEST(NanosicEnvelope, PowerCodeOfRegionOne) {
  // Codewords of region 1's tree: step 12 keeps the power, step 10 lowers it by 2.
  const struct {
    std::vector<int> code;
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
  stream_bits bits;
  bits.put(31, 5);                                               // 24
  bits.put_code(power_code(1, 23));                              // 35
  bits.put_code(power_code(2, 23));                              // 46, limited to 39
  bits.put_code(power_code(3, 12));                              // 39
  bits.put_code(power_code(4, 0));                               // 27: steps from the limited value
  for (int r = 5; r <= 9; r++) bits.put_code(power_code(r, 0));  // 15, 3, -9, -21, -33 -> -24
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
    ASSERT_EQ(categorize_regions(powers, bits, 0, base, order), stage_done);
    for (int rc = 1; rc < 16; rc++) {
      int32_t categories[16], rc_order[15];
      ASSERT_EQ(categorize_regions(powers, bits, rc, categories, rc_order), stage_done);
      int32_t expected[16];
      std::memcpy(expected, base, sizeof expected);
      for (int i = 0; i < rc; i++) expected[order[i]]++;
      EXPECT_EQ(first(categories, 16), first(expected, 16)) << trial << " rc " << rc;
      for (int32_t c : categories) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 7);
      }
    }
  }
}

// ---- The NEON forms of the search's steps (32-bit ARM) ----

#if defined(__ARM_NEON)
// Power indices as the envelope leaves them (-24 to 39) and offsets as the search finds them (-32
// to 31); most cases over 16 regions, the NEON forms' own case, the rest over fewer.
struct search_case {
  int32_t powers[nanosic_region_count];
  int region_count;
  int available;
  int32_t offset;
};

std::vector<search_case> search_cases() {
  std::vector<search_case> cases;
  std::mt19937 rng(1616);
  for (int trial = 0; trial < 50000; trial++) {
    search_case c;
    // Every region at one extreme in a few cases, random powers in the rest.
    for (int32_t &p : c.powers)
      p = trial < 4 ? (trial % 2 ? 39 : -24) : static_cast<int32_t>(rng() % 64) - 24;
    c.region_count = trial % 5 == 4 ? 1 + static_cast<int>(rng() % 16) : nanosic_region_count;
    c.available = bits_available(trial < 4 ? (trial < 2 ? 0 : 480) : static_cast<int>(rng() % 481));
    c.offset = static_cast<int32_t>(rng() % 64) - 32;
    cases.push_back(c);
  }
  return cases;
}

std::string described(const search_case &c) {
  return testing::PrintToString(first(c.powers, 16)) + " over " + std::to_string(c.region_count) +
         " regions, available " + std::to_string(c.available) + ", offset " +
         std::to_string(c.offset);
}
#endif

TEST(NanosicCategorizeNeon, OffsetSearchAgreesWithThePortableForm) {
#if defined(__ARM_NEON)
  for (const search_case &c : search_cases()) {
    ASSERT_EQ(find_offset_neon(c.powers, c.region_count, c.available),
              find_offset_portable(c.powers, c.region_count, c.available))
        << described(c);
  }
#else
  GTEST_SKIP() << "no NEON form on this target";
#endif
}

TEST(NanosicCategorizeNeon, InitialAllocationAgreesWithThePortableForm) {
#if defined(__ARM_NEON)
  for (const search_case &c : search_cases()) {
    int32_t categories[nanosic_region_count], expected_categories[nanosic_region_count];
    int16_t low_keys[nanosic_region_count], expected_low_keys[nanosic_region_count];
    int16_t high_keys[nanosic_region_count], expected_high_keys[nanosic_region_count];
    const int32_t total = initial_allocation_neon(c.powers, c.region_count, c.offset, categories,
                                                  low_keys, high_keys);
    ASSERT_EQ(total,
              initial_allocation_portable(c.powers, c.region_count, c.offset, expected_categories,
                                          expected_low_keys, expected_high_keys))
        << described(c);
    ASSERT_EQ(first(categories, c.region_count), first(expected_categories, c.region_count))
        << described(c);
    ASSERT_EQ(first(low_keys, 16), first(expected_low_keys, 16)) << described(c);
    ASSERT_EQ(first(high_keys, 16), first(expected_high_keys, 16)) << described(c);
  }
#else
  GTEST_SKIP() << "no NEON form on this target";
#endif
}

}  // namespace
