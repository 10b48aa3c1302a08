// 16 kHz mono 16-bit PCM in and out of the demo: WAV files and resampling of other rates.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Reads a WAV file that holds 16 kHz mono 16-bit PCM. Anything else (another rate, channel
// count, sample format or a file that is not WAV) is refused with a message in error.
bool wav_read_16k_mono(const std::string &path, std::vector<int16_t> *pcm, std::string *error);

// Writes 16-bit mono PCM as a WAV file.
bool wav_write_mono(const std::string &path, const int16_t *pcm, size_t samples, int sample_rate);

// Converts mono 16-bit PCM at sample_rate to 16 kHz with libswresample; a copy when the rate is
// already 16 kHz.
bool resample_to_16k(const int16_t *pcm, size_t samples, int sample_rate, std::vector<int16_t> *out,
                     std::string *error);
