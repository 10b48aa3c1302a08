// Measures of 16-bit (or float, in 16-bit units) mono PCM that tests, tools and benchmarks judge
// decoded audio by: the power of one frequency, the strongest frequency, a codec's delay and the
// signal-to-noise ratio of decoded audio against what was encoded.
#ifndef VOICE_SUPPORT_SIGNAL_MEASURES_H
#define VOICE_SUPPORT_SIGNAL_MEASURES_H

#include <stddef.h>
#include <stdint.h>

// Power of `frequency` in the samples, by a Goertzel filter (the squared magnitude of that one
// DFT bin, without a window).
double tone_power(const int16_t *pcm, size_t samples, double frequency, int sample_rate);

// The frequencies a search for the strongest one tries: lowest, lowest + step, ... below highest.
struct frequency_scan {
  double lowest_hz;
  double highest_hz;
  double step_hz;
};

// The frequency of the scan with the most power in the Hann-windowed samples; the window keeps a
// strong tone's leakage from outweighing a weaker tone nearby.
double dominant_frequency(const int16_t *pcm, size_t samples, int sample_rate,
                          const frequency_scan &scan);
double dominant_frequency(const float *pcm, size_t samples, int sample_rate,
                          const frequency_scan &scan);

// The lag, 0 to max_delay samples, at which decoded lines up best with original (the largest
// cross-correlation): the delay of the codec between them.
int best_delay(const int16_t *original, size_t original_samples, const int16_t *decoded,
               size_t decoded_samples, int max_delay);

// Signal-to-noise ratio in dB of decoded[i + delay] against original[i] over all original
// samples; decoded samples missing at the end count as silence. Infinite when they match.
double snr_db(const int16_t *original, size_t original_samples, const int16_t *decoded,
              size_t decoded_samples, int delay);
double snr_db(const int16_t *original, size_t original_samples, const float *decoded,
              size_t decoded_samples, int delay);

// How closely decoded audio follows what was encoded: the codec's delay (up to max_delay) and the
// signal-to-noise ratio at that delay.
struct pcm_comparison {
  int delay = 0;
  double snr_db = 0.0;
};

pcm_comparison compare_decoded(const int16_t *original, size_t original_samples,
                               const int16_t *decoded, size_t decoded_samples, int max_delay);

#endif  // VOICE_SUPPORT_SIGNAL_MEASURES_H
