/*
 * Judges decoded audio by single-frequency power and by comparison with the original samples. The
 * frequency search windows the input once and then runs the same power filter for each candidate,
 * while the comparison first finds the lag with the largest correlation and measures the noise at
 * that lag. Templates hold the shared arithmetic, so 16-bit, float and windowed double samples go
 * through the same code; no state is kept between calls.
 */
#include "signal_measures.h"

#include <math.h>

#include <vector>

namespace {

// A two-term recurrence needs one cosine for the whole run instead of a sine and cosine per
// sample. The frequency need not fall on a whole DFT bin.
template <typename Sample>
double goertzel_power(const Sample *pcm, size_t samples, double frequency, int sample_rate) {
  const double coefficient = 2.0 * cos(2.0 * M_PI * frequency / sample_rate);
  double previous = 0.0;
  double before_previous = 0.0;
  for (size_t i = 0; i < samples; ++i) {
    const double current = pcm[i] + coefficient * previous - before_previous;
    before_previous = previous;
    previous = current;
  }
  // Gives the squared magnitude straight from the last two states. At 0 Hz the coefficient is 2
  // and this is the squared sum: samples 1, 2, 3 leave states 10 and 4, and (10 - 4) squared is
  // 36.
  return previous * previous + before_previous * before_previous -
         coefficient * previous * before_previous;
}

template <typename Sample>
double strongest_frequency(const Sample *pcm, size_t samples, int sample_rate,
                           const frequency_scan &scan) {
  std::vector<double> windowed(samples);
  for (size_t n = 0; n < samples; ++n) {
    // The weight runs from 0 at the first sample to 1 in the middle of the block.
    windowed[n] = pcm[n] * (0.5 - 0.5 * cos(2.0 * M_PI * n / samples));
  }
  double best_frequency = 0.0;
  // Below any real power, so silence yields the lowest frequency of the scan; an empty scan yields
  // 0. Equal powers keep the lower frequency.
  double best_power = -1.0;
  for (double frequency = scan.lowest_hz; frequency < scan.highest_hz; frequency += scan.step_hz) {
    const double power = goertzel_power(windowed.data(), samples, frequency, sample_rate);
    if (power > best_power) {
      best_power = power;
      best_frequency = frequency;
    }
  }
  return best_frequency;
}

template <typename Sample>
double signal_to_noise(const int16_t *original, size_t original_samples, const Sample *decoded,
                       size_t decoded_samples, int delay) {
  double signal = 0.0;
  double noise = 0.0;
  for (size_t i = 0; i < original_samples; ++i) {
    const size_t at = i + static_cast<size_t>(delay);
    // A decoded sample past the end counts as 0, so the whole original sample becomes noise there.
    const double error =
        (at < decoded_samples ? static_cast<double>(decoded[at]) : 0.0) - original[i];
    signal += static_cast<double>(original[i]) * original[i];
    noise += error * error;
  }
  // Zero noise is handled first, which also keeps two silent inputs from dividing 0 by 0. A signal
  // with 100 times the energy of the noise gives 20 dB.
  return noise > 0.0 ? 10.0 * log10(signal / noise) : INFINITY;
}

}  // namespace

double tone_power(const int16_t *pcm, size_t samples, double frequency, int sample_rate) {
  return goertzel_power(pcm, samples, frequency, sample_rate);
}

double dominant_frequency(const int16_t *pcm, size_t samples, int sample_rate,
                          const frequency_scan &scan) {
  return strongest_frequency(pcm, samples, sample_rate, scan);
}

double dominant_frequency(const float *pcm, size_t samples, int sample_rate,
                          const frequency_scan &scan) {
  return strongest_frequency(pcm, samples, sample_rate, scan);
}

int best_delay(const int16_t *original, size_t original_samples, const int16_t *decoded,
               size_t decoded_samples, int max_delay) {
  int best = 0;
  // Lets a negative or zero correlation win at lag 0, so silent input gives a delay of 0.
  double best_correlation = -INFINITY;
  for (int delay = 0; delay <= max_delay; ++delay) {
    double correlation = 0.0;
    for (size_t i = 0; i < original_samples && i + delay < decoded_samples; ++i) {
      correlation += static_cast<double>(original[i]) * decoded[i + delay];
    }
    // Strictly greater, so the shortest of equally good lags is kept.
    if (correlation > best_correlation) {
      best_correlation = correlation;
      best = delay;
    }
  }
  return best;
}

double snr_db(const int16_t *original, size_t original_samples, const int16_t *decoded,
              size_t decoded_samples, int delay) {
  return signal_to_noise(original, original_samples, decoded, decoded_samples, delay);
}

double snr_db(const int16_t *original, size_t original_samples, const float *decoded,
              size_t decoded_samples, int delay) {
  return signal_to_noise(original, original_samples, decoded, decoded_samples, delay);
}

pcm_comparison compare_decoded(const int16_t *original, size_t original_samples,
                               const int16_t *decoded, size_t decoded_samples, int max_delay) {
  pcm_comparison comparison;
  // The delay has to be known first, because the ratio compares samples at that lag.
  comparison.delay = best_delay(original, original_samples, decoded, decoded_samples, max_delay);
  comparison.snr_db =
      snr_db(original, original_samples, decoded, decoded_samples, comparison.delay);
  return comparison;
}
