// The 16-bit PCM output that remote_nanosic and remote_cmcc share (decoders/common/pcm_output.h):
// the rule for one sample, whole frames through pcm_write_frame as both libraries call it, and
// each whole-frame form that this target builds held to the sample-by-sample pass.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "pcm_output.h"

namespace {

const uint8_t untouched = 0xa5;

int16_t sample_at(const uint8_t *pcm, int i) {
  return static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
}

// A way of writing a frame: pcm_write_frame as the libraries call it, the sample-by-sample pass,
// or one of the whole-frame forms.
struct frame_writer {
  const char *name;
  int (*write)(const float *samples, uint8_t *output);
};

int sample_by_sample(const float *samples, uint8_t *output) {
  return pcm_write_until_not_finite(samples, output);
}

// The whole-frame forms that this target builds: the portable one everywhere, and the vector form
// that pcm_write_frame takes here.
const frame_writer whole_frame_forms[] = {
    {"portable", pcm_write_frame_portable},
#if defined(__ARM_NEON) && __ARM_ARCH >= 8
    {"NEON", pcm_write_frame_neon},
#elif defined(__SSE2__)
    {"SSE2", pcm_write_frame_sse2},
#endif
};

std::vector<frame_writer> every_writer() {
  std::vector<frame_writer> writers = {{"pcm_write_frame", pcm_write_frame},
                                       {"sample by sample", sample_by_sample}};
  for (const frame_writer &form : whole_frame_forms) writers.push_back(form);
  return writers;
}

TEST(PcmOutput, ClampsAndRoundsToNearestEven) {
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
TEST(PcmOutput, VectorFormAgreesWithLrintf) {
  std::vector<float> values = {FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, 1e-40f, -1e-40f, 0.0f, -0.0f};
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
    ASSERT_EQ(pcm_sample_in_vectors(value), pcm_sample(value)) << std::hexfloat << value;
}

TEST(PcmOutput, SamplesAreLittleEndian) {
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

// Samples that end on or next to a rounding boundary once scaled: every half step of the 16-bit
// range and beyond, and their neighbours.
std::vector<float> half_steps_and_neighbours() {
  std::vector<float> values;
  for (int twice = -2 * 33000; twice <= 2 * 33000; ++twice) {
    float scaled = 0.5f * static_cast<float>(twice);
    for (float value :
         {scaled, std::nextafter(scaled, -INFINITY), std::nextafter(scaled, INFINITY)})
      values.push_back(value / 32768.0f);
  }
  return values;
}

struct conversion_case {
  float sample;
  int16_t expected;
};

TEST(PcmOutput, ScalesClampsAndRoundsHalvesToEven) {
  const conversion_case cases[] = {
      {1.0f, 32767},
      {-1.0f, -32768},
      {2.0f, 32767},
      {-3.5f, -32768},
      {0.5f / 32768, 0},
      {1.5f / 32768, 2},
      {2.5f / 32768, 2},
      {-0.5f / 32768, 0},
      {-1.5f / 32768, -2},
      {-2.5f / 32768, -2},
      {0.0f, 0},
      {-0.0f, 0},
      {32766.5f / 32768, 32766},
      {-32767.5f / 32768, -32768},
      {1e30f, 32767},
      {-1e30f, -32768},
      {std::numeric_limits<float>::denorm_min(), 0},
      {1000.25f / 32768, 1000},
      {-1000.75f / 32768, -1001},
  };
  for (const conversion_case &c : cases) {
    SCOPED_TRACE(c.sample);
    float samples[pcm_frame_samples];
    for (int i = 0; i < pcm_frame_samples; ++i) samples[i] = (i % 2) ? c.sample : -0.25f;
    uint8_t output[pcm_frame_bytes + 8];
    memset(output, untouched, sizeof output);
    ASSERT_EQ(pcm_write_frame(samples, output), 640);
    for (int i = 0; i < pcm_frame_samples; ++i)
      ASSERT_EQ(sample_at(output, i), (i % 2) ? c.expected : -8192) << i;
    for (int i = 640; i < 648; ++i) EXPECT_EQ(output[i], untouched);
  }
}

// Whole frames of values that end on or next to a rounding boundary once scaled (every half
// step of the 16-bit range and beyond, and their neighbours) and of random finite values: each
// sample as fminf, fmaxf and lrintf make it.
TEST(PcmOutput, EverySampleRoundsAsLrintf) {
  std::vector<float> values = half_steps_and_neighbours();
  std::mt19937 random(40);
  while (values.size() % pcm_frame_samples != 0 || values.size() < 400000) {
    uint32_t bits = static_cast<uint32_t>(random());
    float value;
    memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value * 32768.0f)) values.push_back(value);
  }
  for (size_t start = 0; start + pcm_frame_samples <= values.size(); start += pcm_frame_samples) {
    uint8_t output[pcm_frame_bytes];
    ASSERT_EQ(pcm_write_frame(&values[start], output), 640);
    for (int i = 0; i < pcm_frame_samples; ++i) {
      float scaled = values[start + i] * 32768.0f;
      long expected = lrintf(fmaxf(fminf(scaled, 32767.0f), -32768.0f));
      ASSERT_EQ(sample_at(output, i), expected) << values[start + i];
    }
  }
}

// The vector passes learn that a step's samples are finite from their sum. Finite samples whose
// sum overflows (the largest scaled value is FLT_MAX itself) still come out as each alone would.
TEST(PcmOutput, FiniteSamplesWhoseSumOverflowsAreStillConverted) {
  const float largest = std::numeric_limits<float>::max() / 32768.0f;
  for (float big : {largest, -largest, 1e34f, -1e34f}) {
    SCOPED_TRACE(big);
    float samples[pcm_frame_samples];
    for (int i = 0; i < pcm_frame_samples; ++i) samples[i] = (i % 3 == 2) ? 0.25f : big;
    uint8_t output[pcm_frame_bytes];
    ASSERT_EQ(pcm_write_frame(samples, output), 640);
    for (int i = 0; i < pcm_frame_samples; ++i)
      ASSERT_EQ(sample_at(output, i), (i % 3 == 2) ? 8192 : big > 0 ? 32767 : -32768) << i;
  }
}

// One value that is not finite once scaled, alone in a frame of ordinary samples, at the first
// sample, in the middle, at the last, and at the edges of the vector forms' steps (the NEON form
// takes two blocks of 16 a step; 304 starts the last block, 288 the last step): every writer
// returns the invalid-data code with exactly the samples before it written and every byte from it
// on untouched, the 8 past the frame included.
TEST(PcmOutput, NonFiniteSampleStopsWithTheSamplesBeforeItWritten) {
  // The check is on the scaled value: a finite sample whose product with 32768
  // overflows to infinity fails it too.
  const float non_finite[] = {
      std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),  -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::max() / 2,   std::numeric_limits<float>::lowest()};
  const int positions[] = {0, 1, 5, 15, 16, 159, 160, 287, 288, 303, 304, 318, 319};
  for (const frame_writer &writer : every_writer()) {
    for (int position : positions) {
      for (float bad : non_finite) {
        SCOPED_TRACE(testing::Message() << writer.name << ", " << bad << " at " << position);
        float samples[pcm_frame_samples];
        for (int i = 0; i < pcm_frame_samples; ++i) samples[i] = 0.001f * (i + 1);
        samples[position] = bad;
        uint8_t output[pcm_frame_bytes + 8];
        memset(output, untouched, sizeof output);
        EXPECT_EQ(writer.write(samples, output), AVERROR_INVALIDDATA);
        for (int i = 0; i < position; ++i)
          ASSERT_EQ(sample_at(output, i), lrint(32.768 * (i + 1))) << i;
        for (int i = 2 * position; i < pcm_frame_bytes + 8; ++i)
          ASSERT_EQ(output[i], untouched) << i;
      }
    }
  }
}

// Frames for holding the whole-frame forms to the sample-by-sample pass, one after another.
std::vector<float> frames_for_the_forms() {
  std::vector<float> frames = half_steps_and_neighbours();
  frames.resize((frames.size() + pcm_frame_samples - 1) / pcm_frame_samples * pcm_frame_samples,
                0.5f);
  std::mt19937 random(31);
  // Random bit patterns of every value that stays finite once scaled (subnormals, the largest
  // values, whose sums overflow), and in every other frame one pattern that does not (an infinity,
  // a NaN or a value whose product with 32768 overflows) at a random place.
  for (int frame = 0; frame < 400; ++frame) {
    const int bad_at = frame % 2 ? static_cast<int>(random() % pcm_frame_samples) : -1;
    for (int i = 0; i < pcm_frame_samples; ++i) {
      const uint32_t sign_and_fraction = static_cast<uint32_t>(random()) & 0x807fffffu;
      const uint32_t exponent = i == bad_at ? 240 + static_cast<uint32_t>(random() % 16)
                                            : static_cast<uint32_t>(random() % 240);
      const uint32_t bits = sign_and_fraction | exponent << 23;
      float value;
      memcpy(&value, &bits, sizeof value);
      frames.push_back(value);
    }
  }
  // Ordinary audio with one NaN or infinity, at every position in turn.
  std::uniform_real_distribution<float> audio(-1.2f, 1.2f);
  for (int position = 0; position < pcm_frame_samples; ++position) {
    for (int i = 0; i < pcm_frame_samples; ++i)
      frames.push_back(i != position  ? audio(random)
                       : position % 2 ? std::numeric_limits<float>::quiet_NaN()
                                      : -std::numeric_limits<float>::infinity());
  }
  // Subnormal and tiny samples, which the NEON form's arithmetic flushes to zero.
  for (int i = 0; i < pcm_frame_samples; ++i)
    frames.push_back(std::ldexp(static_cast<float>(i % 7) - 3.0f, -130 - i % 20));
  return frames;
}

// Each whole-frame form against the sample-by-sample pass on the same frames: the same result,
// the same bytes, and the same bytes left untouched.
TEST(PcmOutput, EveryFormWritesWhatTheSampleBySamplePassWrites) {
  const std::vector<float> frames = frames_for_the_forms();
  for (const frame_writer &form : whole_frame_forms) {
    SCOPED_TRACE(form.name);
    int rejected = 0;
    for (size_t start = 0; start + pcm_frame_samples <= frames.size(); start += pcm_frame_samples) {
      uint8_t expected[pcm_frame_bytes + 8], output[pcm_frame_bytes + 8];
      memset(expected, untouched, sizeof expected);
      memset(output, untouched, sizeof output);
      const int expected_result = pcm_write_until_not_finite(&frames[start], expected);
      ASSERT_EQ(form.write(&frames[start], output), expected_result) << "frame at " << start;
      ASSERT_EQ(memcmp(output, expected, sizeof output), 0) << "frame at " << start;
      rejected += expected_result < 0;
    }
    // Both outcomes were exercised.
    EXPECT_GT(rejected, 300);
    EXPECT_LT(rejected, static_cast<int>(frames.size() / pcm_frame_samples) - 300);
  }
}

}  // namespace
