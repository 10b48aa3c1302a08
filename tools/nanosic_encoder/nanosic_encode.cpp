// nanosic_encode: 16 kHz mono 16-bit audio in, Nanosic (or Siren) frames out.
//
//   nanosic_encode [--siren] INPUT OUTPUT
//
// INPUT is a WAV file (PCM, 16000 Hz, mono, 16 bits) or headerless signed 16-bit little-endian
// samples (an odd last byte, half a sample, is ignored); OUTPUT receives the frames back to back
// (60 bytes each, or 40 with --siren). "-" stands for standard input or output. The last block is
// padded with silence, and one more silent block is encoded so that a decoder, which runs one frame
// behind, gives out every input sample.
//
// Exit status: 0 done; 2 bad command line; 3 input cannot be opened or read; 4 input is a WAV file
// of another format; 5 output cannot be opened or written; 6 the encoder cannot be created.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "nanosic_encoder.h"

namespace {

enum exit_status {
  exit_done = 0,
  exit_usage = 2,
  exit_input_unreadable = 3,
  exit_input_format = 4,
  exit_output_unwritable = 5,
  exit_no_encoder = 6,
};

uint32_t little_endian_32(const uint8_t *bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
         (uint32_t)bytes[3] << 24;
}

uint16_t little_endian_16(const uint8_t *bytes) {
  return (uint16_t)(bytes[0] | bytes[1] << 8);
}

bool read_all(FILE *file, std::vector<uint8_t> *bytes) {
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  return ferror(file) == 0;
}

// Finds the samples of a WAV file. Returns exit_done with the sample bytes' range, or
// exit_input_format for a WAV file this program cannot take.
int locate_wav_samples(const std::vector<uint8_t> &bytes, size_t *begin, size_t *end) {
  bool format_ok = false;
  size_t position = 12;
  while (position + 8 <= bytes.size()) {
    const uint8_t *chunk = &bytes[position];
    uint32_t chunk_size = little_endian_32(chunk + 4);
    size_t body = position + 8;
    size_t body_end = body + chunk_size <= bytes.size() ? body + chunk_size : bytes.size();
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (body_end - body < 16) return exit_input_format;
      uint16_t tag = little_endian_16(&bytes[body]);
      // WAVE_FORMAT_EXTENSIBLE carries the real tag at the start of its sub-format GUID.
      if (tag == 0xFFFE && body_end - body >= 26) tag = little_endian_16(&bytes[body + 24]);
      format_ok = tag == 1 && little_endian_16(&bytes[body + 2]) == 1 &&
                  little_endian_32(&bytes[body + 4]) == 16000 &&
                  little_endian_16(&bytes[body + 14]) == 16;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!format_ok) return exit_input_format;
      *begin = body;
      *end = body_end;
      return exit_done;
    }
    // Chunks are padded to an even size.
    position = body + chunk_size + (chunk_size & 1);
  }
  return exit_input_format;
}

}  // namespace

int main(int argc, char **argv) {
  int format = nanosic_encoder_format_nanosic;
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--siren") == 0) {
    format = nanosic_encoder_format_siren;
    first = 2;
  }
  if (argc - first != 2) return exit_usage;
  const char *input_path = argv[first];
  const char *output_path = argv[first + 1];

  FILE *input = strcmp(input_path, "-") == 0 ? stdin : fopen(input_path, "rb");
  if (input == nullptr) return exit_input_unreadable;
  std::vector<uint8_t> bytes;
  bool read_ok = read_all(input, &bytes);
  if (input != stdin) fclose(input);
  if (!read_ok) return exit_input_unreadable;

  size_t begin = 0;
  size_t end = bytes.size();
  if (bytes.size() >= 12 && memcmp(&bytes[0], "RIFF", 4) == 0 &&
      memcmp(&bytes[8], "WAVE", 4) == 0) {
    int status = locate_wav_samples(bytes, &begin, &end);
    if (status != exit_done) return status;
  }
  size_t sample_count = (end - begin) / 2;

  nanosic_encoder *encoder = nanosic_encoder_create(format);
  if (encoder == nullptr) return exit_no_encoder;
  FILE *output = strcmp(output_path, "-") == 0 ? stdout : fopen(output_path, "wb");
  if (output == nullptr) {
    nanosic_encoder_destroy(encoder);
    return exit_output_unwritable;
  }

  const int frame_bytes = nanosic_encoder_frame_bytes(format);
  const size_t block_count =
      (sample_count + nanosic_encoder_frame_samples - 1) / nanosic_encoder_frame_samples + 1;
  bool write_ok = true;
  for (size_t block = 0; block < block_count && write_ok; block++) {
    int16_t samples[nanosic_encoder_frame_samples] = {};
    for (size_t i = 0; i < nanosic_encoder_frame_samples; i++) {
      size_t index = block * nanosic_encoder_frame_samples + i;
      if (index < sample_count) samples[i] = (int16_t)little_endian_16(&bytes[begin + 2 * index]);
    }
    uint8_t frame[64];
    nanosic_encoder_encode(encoder, samples, frame, sizeof(frame), nullptr);
    write_ok = fwrite(frame, 1, (size_t)frame_bytes, output) == (size_t)frame_bytes;
  }
  nanosic_encoder_destroy(encoder);
  if (output == stdout) {
    write_ok = fflush(output) == 0 && write_ok;
  } else {
    write_ok = fclose(output) == 0 && write_ok;
  }
  return write_ok ? exit_done : exit_output_unwritable;
}
