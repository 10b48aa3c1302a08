// 16 kHz mono 16-bit PCM in and out of the demo: WAV files (wav_file.h) and resampling of other
// rates.
#ifndef VOICE_SUPPORT_AUDIO_FILES_H
#define VOICE_SUPPORT_AUDIO_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "wav_file.h"

// Converts mono 16-bit PCM at sample_rate to 16 kHz with libswresample; a copy when the rate is
// already 16 kHz.
bool resample_to_16k(const int16_t *pcm, size_t samples, int sample_rate, std::vector<int16_t> *out,
                     std::string *error);

#endif
