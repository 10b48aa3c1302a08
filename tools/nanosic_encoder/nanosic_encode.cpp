// nanosic_encode: 16 kHz mono 16-bit audio in, Nanosic (or Siren) frames out.
//
//   nanosic_encode [--siren] [--frame-info FILE] INPUT OUTPUT
//
// INPUT is a WAV file (PCM, 16000 Hz, mono, 16 bits) or headerless signed 16-bit little-endian
// samples (an odd last byte, half a sample, is ignored); OUTPUT receives the frames back to back
// (60 bytes each, or 40 with --siren). "-" stands for standard input or output. The last block is
// padded with silence, and one more silent block is encoded so that a decoder, which runs one frame
// behind, gives out every input sample. --frame-info writes one line per frame to FILE, with what
// the encoder decided: "rate_control envelope_bits coefficient_bits filler_bits dropped_vectors
// flattened_envelope" and then each region's category.
//
// Exit status: 0 done; 2 bad command line; 3 input cannot be opened or read; 4 input is a WAV file
// of another format; 5 output cannot be opened or written; 6 the encoder cannot be created.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "nanosic_encoder.h"
#include "wav_file.h"

namespace {

enum exit_status {
  exit_done = 0,
  exit_usage = 2,
  exit_input_unreadable = 3,
  exit_input_format = 4,
  exit_output_unwritable = 5,
  exit_no_encoder = 6,
};

bool read_all(FILE *file, std::vector<uint8_t> *bytes) {
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  return ferror(file) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  int format = nanosic_encoder_format_nanosic;
  int first = 1;
  const char *info_path = nullptr;
  while (first < argc) {
    if (strcmp(argv[first], "--siren") == 0) {
      format = nanosic_encoder_format_siren;
      first += 1;
    } else if (strcmp(argv[first], "--frame-info") == 0 && first + 1 < argc) {
      info_path = argv[first + 1];
      first += 2;
    } else {
      break;
    }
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
  if (wav_header_present(bytes.data(), bytes.size())) {
    wav_layout layout;
    std::string unused;
    if (!wav_locate(bytes.data(), bytes.size(), &layout, &unused) || !wav_is_16k_mono(layout)) {
      return exit_input_format;
    }
    begin = layout.data_offset;
    end = begin + layout.data_bytes;
  }
  size_t sample_count = (end - begin) / 2;

  nanosic_encoder *encoder = nanosic_encoder_create(format);
  if (encoder == nullptr) return exit_no_encoder;
  FILE *output = strcmp(output_path, "-") == 0 ? stdout : fopen(output_path, "wb");
  FILE *info_file = info_path != nullptr ? fopen(info_path, "w") : nullptr;
  if (output == nullptr || (info_path != nullptr && info_file == nullptr)) {
    nanosic_encoder_destroy(encoder);
    if (output != nullptr && output != stdout) fclose(output);
    return exit_output_unwritable;
  }
  const int region_count = format == nanosic_encoder_format_nanosic ? 16 : 14;

  const int frame_bytes = nanosic_encoder_frame_bytes(format);
  const size_t block_count =
      (sample_count + nanosic_encoder_frame_samples - 1) / nanosic_encoder_frame_samples + 1;
  bool write_ok = true;
  for (size_t block = 0; block < block_count && write_ok; block++) {
    int16_t samples[nanosic_encoder_frame_samples] = {};
    for (size_t i = 0; i < nanosic_encoder_frame_samples; i++) {
      size_t index = block * nanosic_encoder_frame_samples + i;
      if (index < sample_count) {
        const uint8_t *sample = &bytes[begin + 2 * index];
        samples[i] = (int16_t)(sample[0] | sample[1] << 8);
      }
    }
    uint8_t frame[64];
    nanosic_encoder_frame_info info;
    nanosic_encoder_encode(encoder, samples, frame, sizeof(frame), &info);
    write_ok = fwrite(frame, 1, (size_t)frame_bytes, output) == (size_t)frame_bytes;
    if (info_file != nullptr) {
      fprintf(info_file, "%d %d %d %d %d %d", info.rate_control, info.envelope_bits,
              info.coefficient_bits, info.filler_bits, info.dropped_vectors,
              info.flattened_envelope);
      for (int r = 0; r < region_count; r++) fprintf(info_file, " %d", info.category[r]);
      write_ok = fputc('\n', info_file) != EOF && write_ok;
    }
  }
  if (info_file != nullptr) write_ok = fclose(info_file) == 0 && write_ok;
  nanosic_encoder_destroy(encoder);
  if (output == stdout) {
    write_ok = fflush(output) == 0 && write_ok;
  } else {
    write_ok = fclose(output) == 0 && write_ok;
  }
  return write_ok ? exit_done : exit_output_unwritable;
}
