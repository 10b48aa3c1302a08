// WAV files of 16-bit PCM: finding the format and samples in a file's bytes, reading 16 kHz mono
// files and writing mono ones.
#ifndef VOICE_SUPPORT_WAV_FILE_H
#define VOICE_SUPPORT_WAV_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct wav_layout {
  uint16_t format_tag = 0;  // 1: integer PCM (also when carried by WAVE_FORMAT_EXTENSIBLE)
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  size_t data_offset = 0;  // where the samples start in the file's bytes
  size_t data_bytes = 0;   // how many bytes of samples the file holds
};

// Whether the bytes start like a WAV file (a RIFF header of form WAVE).
bool wav_header_present(const uint8_t *bytes, size_t size);

// Walks the chunks of a WAV file's bytes to its format and its samples. False, with the reason in
// error, when there is no format chunk ahead of a data chunk. A data chunk larger than the file
// (as a streamed WAV may leave it) holds what the file holds.
bool wav_locate(const uint8_t *bytes, size_t size, wav_layout *layout, std::string *error);

// Whether the samples are 16 kHz mono 16-bit integer PCM.
bool wav_is_16k_mono(const wav_layout &layout);

// Reads a WAV file that holds 16 kHz mono 16-bit PCM. Anything else (another rate, channel
// count, sample format or a file that is not WAV) is refused with a message in error.
bool wav_read_16k_mono(const std::string &path, std::vector<int16_t> *pcm, std::string *error);

// Writes 16-bit mono PCM as a WAV file.
bool wav_write_mono(const std::string &path, const int16_t *pcm, size_t samples, int sample_rate);

#endif  // VOICE_SUPPORT_WAV_FILE_H
