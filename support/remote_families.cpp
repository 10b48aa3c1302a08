#include "remote_families.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include "decoder_library.h"
#include "nanosic_encoder.h"
#include "sbc_frames.h"

namespace {

constexpr size_t transform_frame_samples = 320;

// Where a host would find the family's library: the build whose file name carries the majors of
// the FFmpeg loaded in this process.
std::string library_path(const char *directory, const char *library) {
  return std::string(directory) + "/" + decoder_library_file_name(library);
}

}  // namespace

double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

namespace {

// The input cut into whole frames, followed by one frame of silence for the codec's delay.
std::vector<int16_t> framed(const int16_t *pcm, size_t samples, size_t frame_samples) {
  const size_t frames = (samples + frame_samples - 1) / frame_samples + 1;
  std::vector<int16_t> padded(frames * frame_samples, 0);
  if (samples > 0) {
    memcpy(padded.data(), pcm, samples * sizeof *pcm);
  }
  return padded;
}

void keep_decoded(remote_transfer *transfer, int result, const uint8_t *output) {
  if (result <= 0) {
    ++transfer->rejected;
    return;
  }
  ++transfer->decoded;
  const size_t at = transfer->pcm.size();
  transfer->pcm.resize(at + static_cast<size_t>(result) / 2);
  for (int i = 0; i < result / 2; ++i) {
    transfer->pcm[at + i] =
        static_cast<int16_t>(output[2 * i] | (static_cast<unsigned>(output[2 * i + 1]) << 8));
  }
}

// Flips bits in the middle of every damage_every-th packet, as a noisy radio link might.
void damage_packets(std::vector<uint8_t> *packets, size_t packet_bytes, size_t damage_every,
                    remote_transfer *transfer) {
  if (damage_every == 0) {
    return;
  }
  for (size_t p = damage_every - 1; (p + 1) * packet_bytes <= packets->size(); p += damage_every) {
    uint8_t *middle = packets->data() + p * packet_bytes + packet_bytes / 2;
    for (int i = 0; i < 4; ++i) {
      middle[i] ^= 0xA5;
    }
    ++transfer->damaged;
  }
}

// Encodes with libsbc's mSBC encoder, as an R22 remote does.
bool encode_msbc_frames(const int16_t *pcm, size_t samples, remote_transfer *transfer,
                        std::vector<uint8_t> *packets) {
  transfer->packet_bytes = msbc_frame_bytes;
  const std::vector<int16_t> input = framed(pcm, samples, msbc_frame_samples);
  const double began = seconds_now();
  if (!msbc_encode_frames(input.data(), input.size(), packets)) {
    transfer->error = "libsbc produced no whole mSBC frame";
    return false;
  }
  transfer->encode_seconds = seconds_now() - began;
  transfer->packets = packets->size() / msbc_frame_bytes;
  return true;
}

// Encodes with the project's transform-codec encoder in the given layout; cmcc packets are
// then re-packed the way a CMCC remote sends them.
bool encode_transform_frames(const int16_t *pcm, size_t samples, int format, bool as_cmcc,
                             remote_transfer *transfer, std::vector<uint8_t> *packets) {
  const int frame_bytes = nanosic_encoder_frame_bytes(format);
  transfer->packet_bytes = static_cast<size_t>(frame_bytes);
  const std::vector<int16_t> input = framed(pcm, samples, transform_frame_samples);
  nanosic_encoder *encoder = nanosic_encoder_create(format);
  if (!encoder) {
    transfer->error = "nanosic_encoder_create returned null";
    return false;
  }
  const double began = seconds_now();
  for (size_t at = 0; at < input.size(); at += transform_frame_samples) {
    uint8_t frame[64];
    if (nanosic_encoder_encode(encoder, input.data() + at, frame, sizeof frame, nullptr) !=
        frame_bytes) {
      nanosic_encoder_destroy(encoder);
      transfer->error = "the encoder wrote no whole frame";
      return false;
    }
    if (as_cmcc) {
      uint8_t packet[40];
      cmcc_packet_from_siren_frame(frame, packet);
      packets->insert(packets->end(), packet, packet + 40);
    } else {
      packets->insert(packets->end(), frame, frame + frame_bytes);
    }
  }
  transfer->encode_seconds = seconds_now() - began;
  transfer->packets = packets->size() / static_cast<size_t>(frame_bytes);
  nanosic_encoder_destroy(encoder);
  return true;
}

// What tells the families apart; everything else is done once for all three.
struct family_traits {
  const char *name;
  const char *library;
  const char *library_dir;  // where this build keeps the library
  const char *create;       // the library's create function, for messages
  int transform_format;     // the transform-codec encoder's layout, or -1 for mSBC
  bool cmcc_packets;        // Siren frames re-packed as a CMCC remote sends them
  int output_bytes;         // PCM bytes of one decoded packet
};

const family_traits family_table[] = {
    {"nanosic", "remote_nanosic", REMOTE_NANOSIC_DIR, "nanosic_decoder_create",
     nanosic_encoder_format_nanosic, false, 640},
    {"r22", "remote_r22", REMOTE_R22_DIR, "r22_decoder_create", -1, false, 240},
    {"cmcc", "remote_cmcc", REMOTE_CMCC_DIR, "cmcc_decoder_create", nanosic_encoder_format_siren,
     true, 640},
};

static_assert(family_nanosic == 0 && family_r22 == 1 && family_cmcc == 2,
              "family_table is indexed by remote_family");

const family_traits &traits_of(remote_family family) {
  return family_table[family];
}

bool encode_packets(const family_traits &traits, const int16_t *pcm, size_t samples,
                    remote_transfer *transfer, std::vector<uint8_t> *packets) {
  if (traits.transform_format < 0) return encode_msbc_frames(pcm, samples, transfer, packets);
  return encode_transform_frames(pcm, samples, traits.transform_format, traits.cmcc_packets,
                                 transfer, packets);
}

// Decodes the packets one decode call each, in arrival order, with the family's library loaded
// as a host loads it.
template <typename Library>
bool decode_packets(const family_traits &traits, const std::vector<uint8_t> &packets,
                    remote_transfer *transfer) {
  Library library;
  if (!library_open(library_path(traits.library_dir, traits.library), &library, &transfer->error)) {
    return false;
  }
  auto *decoder = library.create();
  if (!decoder) {
    library_close(&library);
    transfer->error = std::string(traits.create) + " returned null";
    return false;
  }
  const double began = seconds_now();
  for (size_t p = 0; p < transfer->packets; ++p) {
    uint8_t output[640];
    keep_decoded(
        transfer,
        library.decode(decoder, packets.data() + p * transfer->packet_bytes,
                       static_cast<int>(transfer->packet_bytes), output, traits.output_bytes),
        output);
  }
  transfer->decode_seconds = seconds_now() - began;
  transfer->concealed = library_concealed_count(library, decoder);
  library.destroy(decoder);
  library_close(&library);
  return true;
}

}  // namespace

const char *remote_family_name(remote_family family) {
  return traits_of(family).name;
}

const char *remote_family_library(remote_family family) {
  return traits_of(family).library;
}

bool remote_siren_frames(const int16_t *pcm, size_t samples, std::vector<uint8_t> *frames) {
  remote_transfer unused;
  frames->clear();
  return encode_transform_frames(pcm, samples, nanosic_encoder_format_siren, false, &unused,
                                 frames);
}

bool remote_transfer_pcm(remote_family family, const int16_t *pcm, size_t samples,
                         remote_transfer *transfer) {
  return remote_transfer_damaged(family, pcm, samples, 0, transfer);
}

bool remote_transfer_damaged(remote_family family, const int16_t *pcm, size_t samples,
                             size_t damage_every, remote_transfer *transfer) {
  *transfer = remote_transfer();
  const family_traits &traits = traits_of(family);
  std::vector<uint8_t> packets;
  if (!encode_packets(traits, pcm, samples, transfer, &packets)) {
    return false;
  }
  damage_packets(&packets, transfer->packet_bytes, damage_every, transfer);
  switch (family) {
    case family_nanosic:
      return decode_packets<nanosic_library>(traits, packets, transfer);
    case family_r22:
      return decode_packets<r22_library>(traits, packets, transfer);
    case family_cmcc:
      return decode_packets<cmcc_library>(traits, packets, transfer);
  }
  transfer->error = "unknown remote family";
  return false;
}

bool remote_encode_packets(remote_family family, const int16_t *pcm, size_t samples,
                           std::vector<uint8_t> *packets, std::string *error) {
  remote_transfer transfer;
  packets->clear();
  const bool encoded = encode_packets(traits_of(family), pcm, samples, &transfer, packets);
  if (!encoded) {
    *error = transfer.error;
  }
  return encoded;
}
