/*
 * Turns digit strings into sine-tone PCM and recovers digits from PCM. Both directions take their
 * pitches from tone_frequency, so a change to that mapping reaches writer and reader together.
 * Reading cuts the PCM at sufficiently long quiet runs, scores each remaining stretch against the
 * ten digit pitches, and leaves tone_segment_digits to join the winners. No state is kept between
 * calls.
 */
#include "tone_audio.h"

#include <math.h>

#include "signal_measures.h"

namespace {

constexpr int tone_sample_rate = 16000;
constexpr int quiet_level = 327;  // 1 % of full scale, the library's own silence threshold

size_t ms_to_samples(int ms, int sample_rate) {
  return static_cast<size_t>(ms) * static_cast<size_t>(sample_rate) / 1000;
}

tone_segment describe_tone(const int16_t *pcm, size_t start, size_t length, int sample_rate) {
  tone_segment segment = {-1, start, length, 0.0};
  double best = -1.0;
  for (int digit = 0; digit < 10; ++digit) {
    const double power = tone_power(pcm + start, length, tone_frequency(digit), sample_rate);
    // The strict comparison keeps the lower digit on a tie. There is no confidence threshold, so a
    // stretch of noise is also given a digit.
    if (power > best) {
      best = power;
      segment.digit = digit;
    }
  }
  size_t crossings = 0;
  for (size_t i = start + 1; i < start + length; ++i) {
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) {
      ++crossings;
    }
  }
  // A cycle crosses zero twice: about 200 crossings in 3200 samples at 16 kHz give 200 * 0.5 *
  // 16000 / 3200 = 500 Hz.
  segment.frequency = crossings * 0.5 * sample_rate / static_cast<double>(length);
  return segment;
}

}  // namespace

double tone_frequency(int digit) {
  return 500.0 + 300.0 * digit;
}

std::vector<int16_t> tone_digits_pcm(const std::string &text, const tone_layout &layout) {
  std::vector<int16_t> pcm(ms_to_samples(layout.lead_ms, tone_sample_rate), 0);
  const size_t tone_samples = ms_to_samples(layout.tone_ms, tone_sample_rate);
  const size_t gap_samples = ms_to_samples(layout.gap_ms, tone_sample_rate);
  for (size_t i = 0; i < text.size(); ++i) {
    // The gap precedes each character but the first, so with the default layout "1 2" has two
    // gaps, 300 ms, between its tones.
    if (i > 0) {
      pcm.insert(pcm.end(), gap_samples, 0);
    }
    if (text[i] < '0' || text[i] > '9') {
      continue;
    }
    const double step = 2.0 * M_PI * tone_frequency(text[i] - '0') / tone_sample_rate;
    for (size_t n = 0; n < tone_samples; ++n) {
      pcm.push_back(static_cast<int16_t>(lrint(layout.amplitude * 32767.0 * sin(step * n))));
    }
  }
  pcm.insert(pcm.end(), ms_to_samples(layout.tail_ms, tone_sample_rate), 0);
  return pcm;
}

std::vector<tone_segment> tone_segments(const int16_t *pcm, size_t samples, int sample_rate) {
  const size_t min_silence = static_cast<size_t>(sample_rate) / 400;  // 2.5 ms
  std::vector<tone_segment> segments;
  size_t tone_start = 0;
  size_t at = 0;
  while (at < samples) {
    if (pcm[at] < -quiet_level || pcm[at] > quiet_level) {
      ++at;
      continue;
    }
    size_t quiet_end = at;
    while (quiet_end < samples && pcm[quiet_end] >= -quiet_level && pcm[quiet_end] <= quiet_level) {
      ++quiet_end;
    }
    // A sine passes through the quiet band at each zero crossing; such short runs must not split a
    // tone. At 16 kHz the limit is 40 samples.
    if (quiet_end - at >= min_silence) {
      if (at > tone_start) {
        segments.push_back(describe_tone(pcm, tone_start, at - tone_start, sample_rate));
      }
      segments.push_back({-1, at, quiet_end - at, 0.0});
      tone_start = quiet_end;
    }
    at = quiet_end;
  }
  if (samples > tone_start) {
    segments.push_back(describe_tone(pcm, tone_start, samples - tone_start, sample_rate));
  }
  return segments;
}

std::string tone_segment_digits(const std::vector<tone_segment> &segments) {
  std::string digits;
  for (const tone_segment &segment : segments) {
    if (segment.digit >= 0) {
      digits.push_back(static_cast<char>('0' + segment.digit));
    }
  }
  return digits;
}
