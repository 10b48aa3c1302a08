// Whole Nanosic frames through the decoding stages, stage by stage and through the decode call,
// against worked examples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stage_fixture.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// One worked frame. The rows below fill these fields by position, so a field moved here without
// moving its value in both rows would check the wrong stage or fail to compile.
struct frame_example {
  uint8_t fill;
  // Reader position once the envelope is read. The rate control takes four more bits, so bits_left
  // follows from it: 480 - 59 - 4 = 417.
  int envelope_bits;
  std::vector<int32_t> powers;
  int rate_control;
  int bits_left;
  int available;
  std::vector<int32_t> categories;  // after rate control
  std::vector<int32_t> balance_order;
  int coefficients_result;
  std::vector<int32_t> categories_after_coefficients;
  // Two draws for each region that ends in category 5, 6 or 7 or in which the bits ran out. For
  // 0x00 that is region 6, the failing region 7 and regions 8 to 15: 10 * 2 = 20.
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
    // Measured after the rate control is read, because categorize shares out the bits that remain.
    int left = bits_left(&decoder->reader);
    EXPECT_EQ(left, example.bits_left);
    EXPECT_EQ(bits_available(left), example.available);
    ASSERT_EQ(categorize(decoder, left, example.rate_control), stage_done);
    EXPECT_EQ(first(decoder->region_category, 16), example.categories);
    EXPECT_EQ(first(decoder->balance_order, 15), example.balance_order);
    // Rewrites region_category when the bits run out, which is why the categories are compared
    // before and after this call.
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
    // A known pattern, so that a rejected frame can be shown to leave the output buffer alone.
    std::memset(output, 0xA5, sizeof output);
    EXPECT_EQ(nanosic_decoder_decode(decoder.get(), frame.data(), 60, output, 640),
              example.decode_result);
    EXPECT_EQ(nanosic_decoder_concealed_count(decoder.get()), example.concealed);
    EXPECT_EQ(noise_words_of(decoder.get()), noise_words_after(example.noise_draws));
    if (example.decode_result == AVERROR_INVALIDDATA) {
      for (uint8_t byte : output) ASSERT_EQ(byte, 0xA5);
      // The decoder is new, so its saved spectrum is zero and must still be zero after a
      // rejection.
      for (float c : decoder->saved_coefficients) ASSERT_EQ(c, 0.0f);
    } else {
      // A good frame becomes the saved spectrum, as it was before the sign change.
      staged_frame staged(frame);
      // A second new decoder starts from the same noise words, so its noise signs, and with them
      // all 320 coefficients, come out equal.
      ASSERT_EQ(coefficient_end(staged.decoder.get(), frame), example.end_bit);
      for (int i = 0; i < 320; i++)
        ASSERT_EQ(decoder->saved_coefficients[i], staged.decoder->coefficients[i]) << i;
    }
  }
}

}  // namespace
