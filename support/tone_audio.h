// The tone language of the tiny models: digit d is a pure tone of 500 + 300 d Hz. Writing digit
// strings as tones, and reading tones back out of PCM by frequency and duration.
#ifndef VOICE_SUPPORT_TONE_AUDIO_H
#define VOICE_SUPPORT_TONE_AUDIO_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

double tone_frequency(int digit);

struct tone_layout {
  int lead_ms = 300;  // silence before the first tone
  int tone_ms = 200;  // each digit
  int gap_ms = 150;   // silence between digits
  int tail_ms = 300;  // silence after the last tone
  double amplitude = 0.5;
};

// 16 kHz PCM speaking the digits of text; any other character becomes a gap-long silence.
std::vector<int16_t> tone_digits_pcm(const std::string &text, const tone_layout &layout);

struct tone_segment {
  int digit;         // 0 to 9, or -1 for silence
  size_t start;      // first sample
  size_t length;     // samples
  double frequency;  // measured from zero crossings; 0 for silence
};

// Splits PCM into silences (runs of at least 2.5 ms within 1 % of full scale) and tones, each
// tone named after the tone-language frequency that carries most of its energy.
std::vector<tone_segment> tone_segments(const int16_t *pcm, size_t samples, int sample_rate);

// The digits of the tone segments, in order.
std::string tone_segment_digits(const std::vector<tone_segment> &segments);

#endif
