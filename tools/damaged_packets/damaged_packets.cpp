// damaged_packets: what each decoder library gives for damaged packets, as a Markdown table.
//
//   damaged_packets [--random N] [--seed S] [--nanosic LIBRARY] [--r22 LIBRARY] [--cmcc LIBRARY]
//
// Each damaged packet goes to a new decoder, so that its result depends on nothing before it; a
// good packet follows it on the same decoder. The kinds of damage, per family: none (the good
// packets themselves), a packet of 0x00 bytes, one of 0xff bytes, N random packets (default 300)
// drawn from the seed (default 1) alone, and every good packet with one byte inverted (XOR 0xff)
// at each position in turn, counted by where the byte lies: in the Nanosic frame and in the
// Siren frame a CMCC packet carries, by the field of the byte's first bit (a byte counts as filler
// only when all its bits are filler); in the mSBC frame of R22, by its byte range. The good packets
// are the project's encoders' packets of 0.32 s of a rising tone (the Nanosic test encoder,
// libsbc's mSBC encoder, the Siren layout re-packed as a CMCC remote sends it).
//
// A row counts the decode calls that gave PCM, those of them after which the Nanosic decoder's
// concealed count had risen, AVERROR_INVALIDDATA, every other result by value, and the good
// packets after them that gave PCM. With no library named it measures all three of this build;
// naming one or more measures only those, from the given files.
//
// Exit status: 0 measured; 2 bad command line; 3 a library did not open, a decoder was not
// created, or an encoder failed.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "cmcc_packet.h"
#include "decoder_library.h"
#include "nanosic_encoder.h"
#include "sbc_frames.h"

namespace {

enum exit_status { exit_measured = 0, exit_usage = 2, exit_failed = 3 };

constexpr int family_count = 3;
const char *const family_names[family_count] = {"Nanosic", "R22", "CMCC"};
const char *const family_options[family_count] = {"--nanosic", "--r22", "--cmcc"};

struct options {
  long random_packets = 300;
  uint32_t seed = 1;
  std::string libraries[family_count];  // empty: not measured
};

// One row of the table.
struct damage_row {
  std::string damage;
  long packets = 0;
  long pcm = 0;
  long concealed = 0;
  long invalid_data = 0;
  std::map<int, long, std::greater<int>> other_results;  // by value, the highest first
  long good_after = 0;
};

// The good packets of a family, with the name of the row that each of their byte positions falls
// into when it is inverted.
struct good_packets {
  int packet_bytes = 0;
  int pcm_bytes = 0;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<std::vector<int>> byte_rows;  // per packet, per byte: an index into inverted_rows
  std::vector<std::string> inverted_rows;
};

// 0.32 s of a tone rising from 300 Hz to 7 kHz at alternating levels, so that the transform
// codec's frames range from full ones to ones that end in filler.
std::vector<int16_t> rising_tone() {
  const int samples = 16 * nanosic_encoder_frame_samples;
  std::vector<int16_t> pcm(samples);
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    const int frame = i / nanosic_encoder_frame_samples;
    phase += 2 * M_PI * (300.0 + 6700.0 * i / samples) / 16000.0;
    pcm[i] = static_cast<int16_t>(lrint((frame % 2 ? 2000 : 12000) * sin(phase)));
  }
  return pcm;
}

// The rows of a byte inverted in a transform-codec frame, by the field that holds the byte's first
// bit; stream_byte maps a packet byte to the byte of the frame's bit stream that it carries.
const std::vector<std::string> transform_rows = {"a byte inverted in the envelope or rate control",
                                                 "a byte inverted in the coefficient codes",
                                                 "a byte inverted in the filler only"};

std::vector<int> transform_byte_rows(const nanosic_encoder_frame_info &info, int frame_bytes,
                                     const std::vector<int> &stream_byte) {
  const int filler_start = 8 * frame_bytes - info.filler_bits;
  const int coefficient_start = filler_start - info.coefficient_bits;
  std::vector<int> rows(frame_bytes);
  for (int i = 0; i < frame_bytes; ++i) {
    const int first_bit = 8 * stream_byte[i];
    rows[i] = first_bit >= filler_start ? 2 : first_bit >= coefficient_start ? 1 : 0;
  }
  return rows;
}

bool transform_packets(int format, good_packets *good) {
  const int frame_bytes = nanosic_encoder_frame_bytes(format);
  const bool cmcc = format == nanosic_encoder_format_siren;
  // A Nanosic frame is read as little-endian 16-bit words, most significant bit first; a Siren
  // frame byte after byte. A CMCC packet carries the Siren frame's bytes elsewhere: where each
  // one went is found by re-packing a frame that differs in that byte alone.
  std::vector<int> stream_byte(frame_bytes);
  for (int i = 0; i < frame_bytes; ++i) stream_byte[i] = i ^ 1;
  if (cmcc) {
    uint8_t zeros[40] = {}, base[40], moved[40];
    cmcc_packet_from_siren_frame(zeros, base);
    for (int s = 0; s < frame_bytes; ++s) {
      uint8_t frame[40] = {};
      frame[s] = 0xff;
      cmcc_packet_from_siren_frame(frame, moved);
      for (int i = 0; i < frame_bytes; ++i) {
        if (moved[i] != base[i]) stream_byte[i] = s;
      }
    }
  }
  nanosic_encoder *encoder = nanosic_encoder_create(format);
  if (!encoder) return false;
  const std::vector<int16_t> pcm = rising_tone();
  bool encoded = true;
  for (size_t at = 0; at < pcm.size() && encoded; at += nanosic_encoder_frame_samples) {
    std::vector<uint8_t> frame(frame_bytes);
    nanosic_encoder_frame_info info;
    encoded =
        nanosic_encoder_encode(encoder, &pcm[at], frame.data(), frame_bytes, &info) == frame_bytes;
    if (cmcc) {
      std::vector<uint8_t> packet(40);
      cmcc_packet_from_siren_frame(frame.data(), packet.data());
      frame = packet;
    }
    good->packets.push_back(frame);
    good->byte_rows.push_back(transform_byte_rows(info, frame_bytes, stream_byte));
  }
  nanosic_encoder_destroy(encoder);
  good->packet_bytes = frame_bytes;
  good->pcm_bytes = 640;
  good->inverted_rows = transform_rows;
  return encoded;
}

// An mSBC frame: the sync byte, two header bytes, the header's check byte, the scale factors of
// the 8 subbands (4 bits each), then the audio samples.
bool msbc_packets(good_packets *good) {
  const std::vector<uint8_t> bytes = msbc_encode(rising_tone());
  if (bytes.empty()) return false;
  good->inverted_rows = {"the sync byte (0) inverted", "a header byte (1, 2) inverted",
                         "the check byte (3) inverted", "a scale-factor byte (4 to 7) inverted",
                         "an audio byte (8 to 56) inverted"};
  std::vector<int> rows(msbc_frame_bytes);
  for (int i = 0; i < msbc_frame_bytes; ++i)
    rows[i] = i == 0 ? 0 : i < 3 ? 1 : i < 4 ? 2 : i < 8 ? 3 : 4;
  for (size_t at = 0; at + msbc_frame_bytes <= bytes.size(); at += msbc_frame_bytes) {
    good->packets.emplace_back(bytes.begin() + at, bytes.begin() + at + msbc_frame_bytes);
    good->byte_rows.push_back(rows);
  }
  good->packet_bytes = msbc_frame_bytes;
  good->pcm_bytes = 240;
  return true;
}

// Decodes one packet on a new decoder and a good packet after it, and counts both in row. False
// when no decoder was created.
template <typename Library>
bool count_packet(const Library &library, const good_packets &good, const uint8_t *packet,
                  const uint8_t *good_packet, damage_row *row) {
  auto *decoder = library.create();
  if (!decoder) return false;
  uint8_t output[640];
  const int result = library.decode(decoder, packet, good.packet_bytes, output, good.pcm_bytes);
  ++row->packets;
  if (result == good.pcm_bytes) {
    ++row->pcm;
    if (library_concealed_count(library, decoder) > 0) ++row->concealed;
  } else if (result == AVERROR_INVALIDDATA) {
    ++row->invalid_data;
  } else {
    ++row->other_results[result];
  }
  if (library.decode(decoder, good_packet, good.packet_bytes, output, good.pcm_bytes) ==
      good.pcm_bytes) {
    ++row->good_after;
  }
  library.destroy(decoder);
  return true;
}

template <typename Library>
bool measure_family(const std::string &path, const good_packets &good, const options &options,
                    std::vector<damage_row> *rows, std::string *error) {
  Library library;
  if (!library_open(path, &library, error)) return false;
  const size_t bytes = static_cast<size_t>(good.packet_bytes);
  const uint8_t *first_good = good.packets[0].data();
  // The rows in the order of the table: the four kinds of whole packets, then the inverted bytes.
  std::vector<std::string> names = {"none (good packets)", "all bytes 0x00", "all bytes 0xff",
                                    "random bytes"};
  names.insert(names.end(), good.inverted_rows.begin(), good.inverted_rows.end());
  rows->assign(names.size(), damage_row());
  for (size_t r = 0; r < names.size(); ++r) (*rows)[r].damage = names[r];
  damage_row *inverted = &(*rows)[4];

  bool created = true;
  for (const std::vector<uint8_t> &packet : good.packets) {
    created = created && count_packet(library, good, packet.data(), first_good, &(*rows)[0]);
  }
  const std::vector<uint8_t> zero_packet(bytes, 0x00), ff_packet(bytes, 0xff);
  created = created && count_packet(library, good, zero_packet.data(), first_good, &(*rows)[1]);
  created = created && count_packet(library, good, ff_packet.data(), first_good, &(*rows)[2]);
  std::mt19937 draws(options.seed);
  std::vector<uint8_t> packet(bytes);
  for (long p = 0; p < options.random_packets && created; ++p) {
    for (uint8_t &byte : packet) byte = static_cast<uint8_t>(draws() >> 24);
    created = count_packet(library, good, packet.data(), first_good, &(*rows)[3]);
  }
  for (size_t p = 0; p < good.packets.size() && created; ++p) {
    for (size_t i = 0; i < bytes && created; ++i) {
      packet = good.packets[p];
      packet[i] ^= 0xff;
      created =
          count_packet(library, good, packet.data(), first_good, &inverted[good.byte_rows[p][i]]);
    }
  }
  library_close(&library);
  if (!created) {
    *error = path + ": no decoder was created";
    return false;
  }
  return true;
}

std::string other_results_text(const std::map<int, long, std::greater<int>> &results) {
  if (results.empty()) return "none";
  std::string text;
  for (const auto &[result, count] : results) {
    text += (text.empty() ? "" : ", ") + std::to_string(result) + ": " + std::to_string(count);
  }
  return text;
}

void print_rows(const char *family, bool counts_concealed, const std::vector<damage_row> &rows) {
  for (const damage_row &row : rows) {
    printf("| %s | %s | %ld | %ld | %s | %ld | %s | %ld |\n", family, row.damage.c_str(),
           row.packets, row.pcm, counts_concealed ? std::to_string(row.concealed).c_str() : "–",
           row.invalid_data, other_results_text(row.other_results).c_str(), row.good_after);
  }
}

bool measure(int family, const std::string &path, const good_packets &good, const options &options,
             std::vector<damage_row> *rows, std::string *error) {
  switch (family) {
    case 0:
      return measure_family<nanosic_library>(path, good, options, rows, error);
    case 1:
      return measure_family<r22_library>(path, good, options, rows, error);
    default:
      return measure_family<cmcc_library>(path, good, options, rows, error);
  }
}

bool parse_options(int argc, char **argv, options *options) {
  bool any_library = false;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc || argv[i + 1][0] == '\0') return false;
    const char *value = argv[i + 1];
    char *end;
    if (strcmp(argv[i], "--random") == 0) {
      options->random_packets = strtol(value, &end, 10);
      if (*end != '\0' || options->random_packets < 0 || options->random_packets > 10000000) {
        return false;
      }
      continue;
    }
    if (strcmp(argv[i], "--seed") == 0) {
      const unsigned long seed = strtoul(value, &end, 10);
      if (*end != '\0' || *value == '-' || seed > UINT32_MAX) return false;
      options->seed = static_cast<uint32_t>(seed);
      continue;
    }
    int family = 0;
    while (family < family_count && strcmp(argv[i], family_options[family]) != 0) ++family;
    if (family == family_count) return false;
    options->libraries[family] = value;
    any_library = true;
  }
  if (!any_library) {
    options->libraries[0] = REMOTE_NANOSIC_PATH;
    options->libraries[1] = REMOTE_R22_PATH;
    options->libraries[2] = REMOTE_CMCC_PATH;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  options options;
  if (!parse_options(argc, argv, &options)) {
    fprintf(stderr,
            "usage: damaged_packets [--random N] [--seed S] [--nanosic LIBRARY] [--r22 LIBRARY] "
            "[--cmcc LIBRARY]\n");
    return exit_usage;
  }
  good_packets good[family_count];
  if (!transform_packets(nanosic_encoder_format_nanosic, &good[0]) || !msbc_packets(&good[1]) ||
      !transform_packets(nanosic_encoder_format_siren, &good[2])) {
    fprintf(stderr, "damaged_packets: an encoder failed\n");
    return exit_failed;
  }
  std::vector<damage_row> rows[family_count];
  for (int family = 0; family < family_count; ++family) {
    std::string error;
    const std::string &path = options.libraries[family];
    if (!path.empty() && !measure(family, path, good[family], options, &rows[family], &error)) {
      fprintf(stderr, "damaged_packets: %s\n", error.c_str());
      return exit_failed;
    }
  }
  printf(
      "Each packet to a new decoder, a good packet after it; %ld random packets from seed %u; "
      "%zu, %zu and %zu good packets (Nanosic, R22, CMCC) of a rising tone, each byte inverted "
      "in turn.\n\n",
      options.random_packets, options.seed, good[0].packets.size(), good[1].packets.size(),
      good[2].packets.size());
  printf(
      "| family | damage | packets | PCM | of them concealed | INVALID_DATA | other results | "
      "good packet after it decodes |\n");
  printf("|---|---|---:|---:|---:|---:|---|---:|\n");
  for (int family = 0; family < family_count; ++family) {
    print_rows(family_names[family], family == 0, rows[family]);
  }
  return exit_measured;
}
