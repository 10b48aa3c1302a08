// The measures that the decoder tests and the demo judge audio by, on signals whose answers are
// known.
#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "signal_measures.h"

namespace {

// Builds signals from sines and checks the frequency scan, the tone power, the delay search and
// the signal-to-noise ratio against answers worked out from the same samples. The tones helper
// makes the signal in double precision and as_pcm rounds it to 16 bits, so the measures can be
// tried on integer and float input. A fixed phase and a fixed random seed make the signals
// repeatable.
std::vector<double> tones(const std::vector<std::pair<double, double>> &frequency_and_amplitude,
                          size_t samples) {
  std::vector<double> sum(samples, 0.0);
  for (const auto &tone : frequency_and_amplitude) {
    for (size_t n = 0; n < samples; ++n) {
      // The frequency is relative to 16000 samples per second, so the measures must be given that
      // same rate.
      sum[n] += tone.second * sin(2.0 * M_PI * tone.first * n / 16000.0 + 0.3);
    }
  }
  return sum;
}

std::vector<int16_t> as_pcm(const std::vector<double> &signal) {
  std::vector<int16_t> pcm;
  // Nothing clamps here, so the amplitudes of a signal must add up to less than 32767. The loudest
  // one below reaches at most 18000.
  for (double x : signal) pcm.push_back(static_cast<int16_t>(lrint(x)));
  return pcm;
}

TEST(DominantFrequency, FindsTheStrongestToneToTheNearestStep) {
  // 1234 Hz lies between the steps of the scan: the nearest step is the answer, whatever the
  // weaker tones beside it.
  const std::vector<double> signal = tones({{1234, 9000}, {1374, 6000}, {5000, 3000}}, 3200);
  const std::vector<int16_t> pcm = as_pcm(signal);
  std::vector<float> floats(signal.begin(), signal.end());
  // Steps of 20 from 100 land on 1220 and 1240, and 1234 is nearer to 1240. The finer scan below,
  // in steps of 5 from 50, lands on 1235.
  const frequency_scan scan = {100, 7900, 20};
  EXPECT_EQ(dominant_frequency(pcm.data(), pcm.size(), 16000, scan), 1240);
  EXPECT_EQ(dominant_frequency(floats.data(), floats.size(), 16000, scan), 1240);
  EXPECT_EQ(dominant_frequency(pcm.data(), pcm.size(), 16000, frequency_scan{50, 8000, 5}), 1235);
}

TEST(TonePower, IsTheSquaredMagnitudeOfTheBin) {
  // A tone on a bin: |sum x[n] e^{-jwn}| = amplitude * N / 2.
  const std::vector<int16_t> pcm = as_pcm(tones({{1000, 10000}}, 1600));
  // 1600 samples hold exactly 100 cycles of 1000 Hz, so nothing leaks into other bins and the
  // magnitude is 8,000,000. At 1500 Hz, also a whole number of cycles, little more than rounding
  // error remains.
  const double expected = 10000.0 * 1600 / 2;
  EXPECT_NEAR(sqrt(tone_power(pcm.data(), pcm.size(), 1000, 16000)), expected, expected * 1e-3);
  EXPECT_LT(tone_power(pcm.data(), pcm.size(), 1500, 16000), expected * expected * 1e-6);
}

TEST(DelayAndSnr, FindTheDelayAndTheNoiseThatWereAdded) {
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 100.0);
  const std::vector<int16_t> original = as_pcm(tones({{440, 8000}, {2500, 4000}}, 8000));
  const int delay = 37;
  std::vector<int16_t> decoded(delay, 0);
  double noise_energy = 0.0;
  double signal_energy = 0.0;
  for (int16_t sample : original) {
    // The noise is rounded into the sample before its energy is summed. Summing the unrounded
    // noise would miss the 1e-9 tolerance below.
    const int16_t noisy = static_cast<int16_t>(lrint(sample + noise(random)));
    decoded.push_back(noisy);
    noise_energy += static_cast<double>(noisy - sample) * (noisy - sample);
    signal_energy += static_cast<double>(sample) * sample;
  }
  EXPECT_EQ(best_delay(original.data(), original.size(), decoded.data(), decoded.size(), 399),
            delay);
  const double expected_snr = 10.0 * log10(signal_energy / noise_energy);
  EXPECT_NEAR(snr_db(original.data(), original.size(), decoded.data(), decoded.size(), delay),
              expected_snr, 1e-9);
  const pcm_comparison comparison =
      compare_decoded(original.data(), original.size(), decoded.data(), decoded.size(), 399);
  EXPECT_EQ(comparison.delay, delay);
  EXPECT_NEAR(comparison.snr_db, expected_snr, 1e-9);
}

TEST(DelayAndSnr, MissingSamplesCountAsSilenceAndAPerfectCopyIsInfinite) {
  const std::vector<int16_t> original = as_pcm(tones({{700, 5000}}, 1000));
  EXPECT_TRUE(isinf(snr_db(original.data(), original.size(), original.data(), original.size(), 0)));
  // Only the first half arrives: the noise equals the signal of the second half.
  const double half = snr_db(original.data(), original.size(), original.data(), 500, 0);
  // A missing sample counts as zero, so its error is the sample itself. The noise is then the
  // energy of the second half, and the ratio is about 2, or 3 dB.
  double first = 0.0, second = 0.0;
  for (size_t n = 0; n < original.size(); ++n) {
    (n < 500 ? first : second) += static_cast<double>(original[n]) * original[n];
  }
  EXPECT_NEAR(half, 10.0 * log10((first + second) / second), 1e-9);
  std::vector<float> floats(original.begin(), original.end());
  // A float holds every 16-bit integer exactly, so the error stays zero and the ratio infinite.
  EXPECT_TRUE(isinf(snr_db(original.data(), original.size(), floats.data(), floats.size(), 0)));
}

}  // namespace
