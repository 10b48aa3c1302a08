// Creating a Nanosic decoder: the object's initial values, the tables and the transform it sets up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "stage_fixture.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace {

uint32_t float_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(NanosicCreate, StartsWithItsInitialValues) {
  decoder_ptr decoder = new_decoder();
  EXPECT_EQ(decoder->power_bias, 7);
  EXPECT_EQ(decoder->region_count, 16);
  EXPECT_EQ(decoder->coefficient_gain, 22);
  EXPECT_EQ(noise_words_of(decoder.get()), (std::array<uint32_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(decoder->concealed_frames, 0u);
  EXPECT_EQ(decoder->coefficients, decoder->sample_buffers[0]);
  EXPECT_EQ(decoder->current_output, decoder->sample_buffers[1]);
  EXPECT_EQ(decoder->previous_output, decoder->sample_buffers[2]);
  EXPECT_EQ(decoder->window, decoder->sample_buffers[3]);
  EXPECT_NE(decoder->transform, nullptr);
  EXPECT_NE(decoder->transform_context, nullptr);
  for (int i = 0; i < 320; i++) {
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

  std::memcpy(input, coefficients, room / 2);
  decoder->transform(decoder->transform_context, scaled, input, sizeof(float));
  std::memcpy(input, coefficients, room / 2);
  unscaled_transform(unscaled_context, unscaled, input, sizeof(float));

  double largest = 0.0;
  for (int n = 0; n < nanosic_sample_count; n++)
    largest = std::fmax(largest, std::fabs(unscaled[n]));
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
  EXPECT_EQ(avutil_version() >> 16, (unsigned)LIBAVUTIL_VERSION_MAJOR);
}

}  // namespace
