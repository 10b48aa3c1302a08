/*
 * Loads 16 kHz mono 16-bit WAV files, writes mono ones, and converts samples of another rate to 16
 * kHz. The reader refuses other formats with a message instead of converting them; resampling is a
 * separate step on samples already in memory. Both reader and writer hold the whole file in memory
 * and go through the little-endian helpers for its numbers. The functions share no state, and each
 * reports failure by returning false.
 */
#include "audio_files.h"

#include <stdio.h>
#include <string.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int target_rate = 16000;
constexpr uint16_t wave_format_pcm = 1;
// With this tag the real format stands further on in the chunk, in the sub-format GUID.
constexpr uint16_t wave_format_extensible = 0xFFFE;

// Low byte first: 0x80 0x3E gives 0x3E80, which is 16000.
uint16_t read_u16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t read_u32(const uint8_t *p) {
  // Only the top byte needs the cast: shifted as a signed int, a value of 0x80 or more would reach
  // the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put_u16(std::vector<uint8_t> *out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t> *out, uint32_t v) {
  put_u16(out, static_cast<uint16_t>(v));
  put_u16(out, static_cast<uint16_t>(v >> 16));
}

// Appends to bytes, which may hold part of the file when the result is false.
bool read_whole_file(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) {
    return false;
  }
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  const bool ok = !ferror(file);
  fclose(file);
  return ok;
}

}  // namespace

// Walks the chunks until the first data chunk, skipping those it does not know. pcm is changed
// only on success, error only on failure; an empty data chunk succeeds with no samples.
bool wav_read_16k_mono(const std::string &path, std::vector<int16_t> *pcm, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!read_whole_file(path, &bytes)) {
    *error = path + ": cannot be read";
    return false;
  }
  if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 ||
      memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = path + ": not a WAV file (no RIFF/WAVE header)";
    return false;
  }
  bool have_format = false;
  size_t at = 12;
  // Requiring a whole 8-byte chunk header here also keeps the subtraction for available from going
  // below zero.
  while (at + 8 <= bytes.size()) {
    const uint8_t *chunk = bytes.data() + at;
    const uint32_t size = read_u32(chunk + 4);
    const size_t body = at + 8;
    const size_t available = bytes.size() - body;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || available < 16) {
        *error = path + ": truncated format chunk";
        return false;
      }
      const uint8_t *format = bytes.data() + body;
      uint16_t tag = read_u16(format);
      const uint16_t channels = read_u16(format + 2);
      const uint32_t rate = read_u32(format + 4);
      const uint16_t bits = read_u16(format + 14);
      // A chunk too short to hold the GUID keeps the extensible tag and is refused by the next
      // check.
      if (tag == wave_format_extensible && size >= 40 && available >= 40) {
        tag = read_u16(format + 24);  // the sub-format GUID starts with the format tag
      }
      if (tag != wave_format_pcm || bits != 16) {
        *error = path + ": not 16-bit integer PCM (format " + std::to_string(tag) + ", " +
                 std::to_string(bits) + " bits); 16 kHz mono 16-bit PCM is required";
        return false;
      }
      if (channels != 1) {
        *error = path + ": " + std::to_string(channels) +
                 " channels; 16 kHz mono 16-bit PCM is required";
        return false;
      }
      if (rate != static_cast<uint32_t>(target_rate)) {
        *error = path + ": " + std::to_string(rate) + " Hz; 16 kHz mono 16-bit PCM is required";
        return false;
      }
      have_format = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!have_format) {
        *error = path + ": data chunk before the format chunk";
        return false;
      }
      // A streamed WAV may leave the size unset: take what the file holds.
      const size_t data_bytes = size > available ? available : size;
      // An odd last byte is dropped: 5 bytes give 2 samples.
      pcm->resize(data_bytes / 2);
      for (size_t i = 0; i < pcm->size(); ++i) {
        (*pcm)[i] = static_cast<int16_t>(read_u16(bytes.data() + body + 2 * i));
      }
      return true;
    }
    // Chunks are padded to an even length that their size leaves out: a 5-byte body at 20 puts the
    // next header at 26. A size reaching past the end of the file ends the loop.
    at = body + size + (size & 1);
  }
  *error = path + (have_format ? ": no data chunk" : ": no format chunk");
  return false;
}

// Writes a 44-byte header and the samples. The size fields have 32 bits, so samples * 2 + 36 must
// fit in them.
bool wav_write_mono(const std::string &path, const int16_t *pcm, size_t samples, int sample_rate) {
  std::vector<uint8_t> out;
  const uint32_t data_bytes = static_cast<uint32_t>(samples * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte head: 100 samples make 200 data bytes, 236 here and a
  // file of 244.
  put_u32(&out, 36 + data_bytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_u32(&out, 16);
  put_u16(&out, wave_format_pcm);
  put_u16(&out, 1);
  put_u32(&out, static_cast<uint32_t>(sample_rate));
  // Bytes per second, then bytes per sample frame and bits per sample; all three follow from mono
  // 16-bit.
  put_u32(&out, static_cast<uint32_t>(sample_rate) * 2);
  put_u16(&out, 2);
  put_u16(&out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_u32(&out, data_bytes);
  for (size_t i = 0; i < samples; ++i) {
    put_u16(&out, static_cast<uint16_t>(pcm[i]));
  }
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) {
    return false;
  }
  const bool ok = fwrite(out.data(), 1, out.size(), file) == out.size();
  // fclose comes first in the condition so that the file is closed even after a short write; it
  // also reports errors from flushing buffered data.
  return fclose(file) == 0 && ok;
}

// out is meaningful only when the result is true. The sample count is passed on as an int and must
// fit in one.
bool resample_to_16k(const int16_t *pcm, size_t samples, int sample_rate, std::vector<int16_t> *out,
                     std::string *error) {
  if (sample_rate == target_rate) {
    out->assign(pcm, pcm + samples);
    return true;
  }
  if (sample_rate <= 0) {
    *error = "cannot resample from a rate of " + std::to_string(sample_rate) + " Hz";
    return false;
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext *swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, target_rate, &mono, AV_SAMPLE_FMT_S16,
                          sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    // Reached whether allocation or initialisation failed; swr_free accepts a null context.
    swr_free(&swr);
    *error = "libswresample refused " + std::to_string(sample_rate) + " Hz to 16 kHz";
    return false;
  }
  // An upper estimate of the output, with some room to spare for the flush below.
  const int room = swr_get_out_samples(swr, static_cast<int>(samples)) + 256;
  out->assign(static_cast<size_t>(room), 0);
  uint8_t *output = reinterpret_cast<uint8_t *>(out->data());
  const uint8_t *input = reinterpret_cast<const uint8_t *>(pcm);
  int produced = swr_convert(swr, &output, room, &input, static_cast<int>(samples));
  if (produced >= 0) {
    uint8_t *rest = output + produced * 2;
    // Null input drains the samples the filter still holds back; without this the end of the sound
    // would be missing.
    const int flushed = swr_convert(swr, &rest, room - produced, nullptr, 0);
    // A failed flush makes produced negative, so one check below covers both calls, after the
    // context is freed.
    produced = flushed < 0 ? flushed : produced + flushed;
  }
  swr_free(&swr);
  if (produced < 0) {
    *error = "libswresample failed while converting";
    return false;
  }
  // Cuts the buffer from its estimated size to the samples really produced.
  out->resize(static_cast<size_t>(produced));
  return true;
}
