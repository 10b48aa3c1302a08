/*
 * Reads and writes RIFF/WAVE data byte by byte in little-endian order, independent of the host's
 * byte order. Reading loads the whole file, lets wav_locate record the format and sample range in
 * a wav_layout, and checks the format before any sample is converted. wav_locate itself accepts
 * formats that the reader then refuses. Writing assembles the complete file in memory before the
 * path is opened.
 */
#include "wav_file.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr uint16_t wave_format_pcm = 1;
constexpr uint16_t wave_format_extensible = 0xFFFE;

uint16_t read_u16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t read_u32(const uint8_t *p) {
  // The top byte is widened to unsigned first, because shifting a value of 128 or more by 24 would
  // not fit a signed int.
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

bool read_whole_file(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) {
    return false;
  }
  uint8_t buffer[65536];
  size_t got;
  // fread() returns 0 both at the end of the file and on an error; ferror() below tells them
  // apart. After an error, bytes may hold part of the file.
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  const bool ok = !ferror(file);
  fclose(file);
  return ok;
}

}  // namespace

bool wav_header_present(const uint8_t *bytes, size_t size) {
  // The RIFF size in bytes 4 to 7 is not checked, so a header whose size was never filled in still
  // passes.
  return size >= 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WAVE", 4) == 0;
}

bool wav_locate(const uint8_t *bytes, size_t size, wav_layout *layout, std::string *error) {
  if (!wav_header_present(bytes, size)) {
    *error = "not a WAV file (no RIFF/WAVE header)";
    return false;
  }
  bool have_format = false;
  size_t at = 12;
  while (at + 8 <= size) {
    const uint8_t *chunk = bytes + at;
    const uint32_t chunk_size = read_u32(chunk + 4);
    const size_t body = at + 8;
    // The loop condition keeps body within size, so this subtraction cannot wrap, whereas adding
    // chunk_size to body first could on a 32-bit size_t. With size 1044, body 44 and a declared
    // size of 0xFFFFFFFF, available is 1000.
    const size_t available = size - body < chunk_size ? size - body : chunk_size;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      // The fields read below end at byte 16 of the chunk.
      if (available < 16) {
        *error = "truncated format chunk";
        return false;
      }
      const uint8_t *format = bytes + body;
      layout->format_tag = read_u16(format);
      layout->channels = read_u16(format + 2);
      layout->sample_rate = read_u32(format + 4);
      layout->bits_per_sample = read_u16(format + 14);
      // WAVE_FORMAT_EXTENSIBLE carries the real tag at the start of its sub-format GUID.
      if (layout->format_tag == wave_format_extensible && available >= 26) {
        layout->format_tag = read_u16(format + 24);
      }
      have_format = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!have_format) {
        *error = "data chunk before the format chunk";
        return false;
      }
      layout->data_offset = body;
      layout->data_bytes = available;
      // The first data chunk ends the walk, so later chunks are never looked at.
      return true;
    }
    // Chunks are padded to an even size.
    at = body + chunk_size + (chunk_size & 1);
  }
  *error = have_format ? "no data chunk" : "no format chunk";
  return false;
}

bool wav_is_16k_mono(const wav_layout &layout) {
  return layout.format_tag == wave_format_pcm && layout.bits_per_sample == 16 &&
         layout.channels == 1 && layout.sample_rate == 16000;
}

bool wav_read_16k_mono(const std::string &path, std::vector<int16_t> *pcm, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!read_whole_file(path, &bytes)) {
    *error = path + ": cannot be read";
    return false;
  }
  wav_layout layout;
  std::string reason;
  if (!wav_locate(bytes.data(), bytes.size(), &layout, &reason)) {
    *error = path + ": " + reason;
    return false;
  }
  const std::string required = "; 16 kHz mono 16-bit PCM is required";
  if (layout.format_tag != wave_format_pcm || layout.bits_per_sample != 16) {
    *error = path + ": not 16-bit integer PCM (format " + std::to_string(layout.format_tag) + ", " +
             std::to_string(layout.bits_per_sample) + " bits)" + required;
    return false;
  }
  if (layout.channels != 1) {
    *error = path + ": " + std::to_string(layout.channels) + " channels" + required;
    return false;
  }
  if (layout.sample_rate != 16000) {
    *error = path + ": " + std::to_string(layout.sample_rate) + " Hz" + required;
    return false;
  }
  // Reached only after every check has passed, so a refused file leaves pcm untouched. An odd last
  // byte is dropped: 1001 data bytes give 500 samples.
  pcm->resize(layout.data_bytes / 2);
  for (size_t i = 0; i < pcm->size(); ++i) {
    (*pcm)[i] = static_cast<int16_t>(read_u16(bytes.data() + layout.data_offset + 2 * i));
  }
  return true;
}

bool wav_write_mono(const std::string &path, const int16_t *pcm, size_t samples, int sample_rate) {
  std::vector<uint8_t> out;
  const uint32_t data_bytes = static_cast<uint32_t>(samples * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 bytes of form name, 24 of format chunk and 8
  // of data chunk header make 36. For 16000 samples it is 36 + 32000 = 32036.
  put_u32(&out, 36 + data_bytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_u32(&out, 16);
  put_u16(&out, wave_format_pcm);
  put_u16(&out, 1);
  put_u32(&out, static_cast<uint32_t>(sample_rate));
  // Bytes per second: each mono sample takes 2 bytes, so 16000 Hz gives 32000.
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
  // fclose() comes first in the expression so that the file is closed even after a short write. It
  // can also report a failure of the buffered bytes still being flushed.
  return fclose(file) == 0 && ok;
}
