/*
 * Plays both ends of a voice remote's link: PCM is encoded as one family's packets, some packets
 * may be damaged, and the family's decoder library turns them back into PCM. Each transfer
 * function encodes the whole input first, then opens the library, creates a decoder and feeds it
 * one packet at a time in order. A remote_transfer passes through all the steps and gathers sizes,
 * counts, timings, decoded samples and the error text. The encoding steps can also run alone, for
 * callers that want just the packets.
 */
#include "remote_families.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include <sbc/sbc.h>

#include "decoder_library.h"
#include "nanosic_encoder.h"

namespace {

// At 16 kHz a frame of 120 samples lasts 7.5 ms, and the transform codec's 320 samples last 20 ms.
// The decoders' output buffers of 240 and 640 bytes below are these counts times two bytes.
constexpr size_t msbc_frame_samples = 120;
constexpr size_t msbc_frame_bytes = 57;
constexpr size_t transform_frame_samples = 320;

// Where a host would find the family's library: the build whose file name carries the majors of
// the FFmpeg loaded in this process.
std::string library_path(const char *directory, const char *library) {
  return std::string(directory) + "/" + decoder_library_file_name(library);
}

// The monotonic clock does not jump when the system time is set. Its zero is arbitrary, so only
// the difference of two readings means anything.
double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// The input cut into whole frames, followed by one frame of silence for the codec's delay.
std::vector<int16_t> framed(const int16_t *pcm, size_t samples, size_t frame_samples) {
  // With 250 samples and frames of 120, (250 + 119) / 120 = 3 frames hold the input and one more
  // is added: 480 samples, the last 230 of them zero. Empty input still gives one silent frame.
  const size_t frames = (samples + frame_samples - 1) / frame_samples + 1;
  std::vector<int16_t> padded(frames * frame_samples, 0);
  // An empty input may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (samples > 0) {
    memcpy(padded.data(), pcm, samples * sizeof *pcm);
  }
  return padded;
}

// Takes the decoder's return value as a count of bytes; zero or less counts the packet as
// rejected. Nothing is put in the place of a rejected packet, so the PCM after it moves earlier by
// one frame.
void keep_decoded(remote_transfer *transfer, int result, const uint8_t *output) {
  if (result <= 0) {
    ++transfer->rejected;
    return;
  }
  ++transfer->decoded;
  const size_t at = transfer->pcm.size();
  transfer->pcm.resize(at + static_cast<size_t>(result) / 2);
  for (int i = 0; i < result / 2; ++i) {
    // The bytes are joined low byte first whatever the host's own order: 0x34, 0x12 gives 0x1234.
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
  // With damage_every 3 the packets at index 2, 5, 8 and so on are hit. The bound lets through
  // only packets that lie whole in the buffer.
  for (size_t p = damage_every - 1; (p + 1) * packet_bytes <= packets->size(); p += damage_every) {
    uint8_t *middle = packets->data() + p * packet_bytes + packet_bytes / 2;
    for (int i = 0; i < 4; ++i) {
      // 0xA5 has four bits set, so sixteen bits flip in each damaged packet. In a 57-byte packet
      // they lie in bytes 28 to 31.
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
  sbc_t sbc;
  if (sbc_init_msbc(&sbc, 0) != 0) {
    transfer->error = "libsbc refused to set up its mSBC encoder";
    return false;
  }
  // Tells libsbc that the input samples are stored low byte first. It has to follow sbc_init_msbc,
  // which sets up the struct afresh.
  sbc.endian = SBC_LE;
  const double began = seconds_now();
  for (size_t at = 0; at < input.size(); at += msbc_frame_samples) {
    uint8_t frame[msbc_frame_bytes + 16];
    ssize_t written = 0;
    const ssize_t consumed =
        sbc_encode(&sbc, input.data() + at, msbc_frame_samples * 2, frame, sizeof frame, &written);
    // Each call must use up 240 bytes of PCM and give exactly 57 bytes. The packets are stored
    // without separators and later found by multiplying an index by 57, so one short frame would
    // shift all that follow.
    if (consumed != static_cast<ssize_t>(msbc_frame_samples * 2) ||
        written != static_cast<ssize_t>(msbc_frame_bytes)) {
      sbc_finish(&sbc);
      transfer->error = "libsbc produced no whole mSBC frame";
      return false;
    }
    packets->insert(packets->end(), frame, frame + msbc_frame_bytes);
  }
  sbc_finish(&sbc);
  transfer->encode_seconds = seconds_now() - began;
  transfer->packets = packets->size() / msbc_frame_bytes;
  return true;
}

bool transfer_r22(const int16_t *pcm, size_t samples, size_t damage_every,
                  remote_transfer *transfer) {
  std::vector<uint8_t> packets;
  if (!encode_msbc_frames(pcm, samples, transfer, &packets)) {
    return false;
  }
  damage_packets(&packets, msbc_frame_bytes, damage_every, transfer);

  r22_library library;
  // The library is opened only after encoding has succeeded, so the earlier failure has nothing to
  // release. From here on each way out gives back what was obtained so far.
  if (!r22_library_open(library_path(FFMPEG_DECODERS_DIR, "remote_r22"), &library,
                        &transfer->error)) {
    return false;
  }
  r22_decoder *decoder = library.create();
  if (!decoder) {
    r22_library_close(&library);
    transfer->error = "r22_decoder_create returned null";
    return false;
  }
  const double began = seconds_now();
  for (size_t p = 0; p < transfer->packets; ++p) {
    uint8_t output[240];
    keep_decoded(transfer,
                 library.decode(decoder, packets.data() + p * msbc_frame_bytes,
                                static_cast<int>(msbc_frame_bytes), output, sizeof output),
                 output);
  }
  transfer->decode_seconds = seconds_now() - began;
  // The decoder goes before the library is closed, because the destroy function itself comes from
  // that library.
  library.destroy(decoder);
  r22_library_close(&library);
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
    // A return value other than the format's frame size counts as failure, since packets are
    // counted and found by that fixed size.
    if (nanosic_encoder_encode(encoder, input.data() + at, frame, sizeof frame, nullptr) !=
        frame_bytes) {
      nanosic_encoder_destroy(encoder);
      transfer->error = "the encoder wrote no whole frame";
      return false;
    }
    if (as_cmcc) {
      // The re-packed cmcc packet is 40 bytes, as long as the Siren frame it is made from, so the
      // count taken with frame_bytes below holds for it too.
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

bool transfer_nanosic(const int16_t *pcm, size_t samples, size_t damage_every,
                      remote_transfer *transfer) {
  std::vector<uint8_t> packets;
  if (!encode_transform_frames(pcm, samples, nanosic_encoder_format_nanosic, false, transfer,
                               &packets)) {
    return false;
  }
  damage_packets(&packets, transfer->packet_bytes, damage_every, transfer);
  nanosic_library library;
  if (!nanosic_library_open(library_path(NANOSIC_DECODER_DIR, "remote_nanosic"), &library,
                            &transfer->error)) {
    return false;
  }
  nanosic_decoder *decoder = library.create();
  if (!decoder) {
    nanosic_library_close(&library);
    transfer->error = "nanosic_decoder_create returned null";
    return false;
  }
  const double began = seconds_now();
  for (size_t p = 0; p < transfer->packets; ++p) {
    uint8_t output[640];
    keep_decoded(transfer,
                 library.decode(decoder, packets.data() + p * transfer->packet_bytes,
                                static_cast<int>(transfer->packet_bytes), output, sizeof output),
                 output);
  }
  transfer->decode_seconds = seconds_now() - began;
  // The count is kept by the decoder, so it must be fetched before destroy.
  transfer->concealed = library.concealed_count(decoder);
  library.destroy(decoder);
  nanosic_library_close(&library);
  return true;
}

// Runs the same steps as transfer_nanosic, but on Siren frames re-packed as cmcc packets, and
// without a count of concealed packets.
bool transfer_cmcc(const int16_t *pcm, size_t samples, size_t damage_every,
                   remote_transfer *transfer) {
  std::vector<uint8_t> packets;
  if (!encode_transform_frames(pcm, samples, nanosic_encoder_format_siren, true, transfer,
                               &packets)) {
    return false;
  }
  damage_packets(&packets, transfer->packet_bytes, damage_every, transfer);
  cmcc_library library;
  if (!cmcc_library_open(library_path(FFMPEG_DECODERS_DIR, "remote_cmcc"), &library,
                         &transfer->error)) {
    return false;
  }
  cmcc_decoder *decoder = library.create();
  if (!decoder) {
    cmcc_library_close(&library);
    transfer->error = "cmcc_decoder_create returned null";
    return false;
  }
  const double began = seconds_now();
  for (size_t p = 0; p < transfer->packets; ++p) {
    uint8_t output[640];
    keep_decoded(transfer,
                 library.decode(decoder, packets.data() + p * 40, 40, output, sizeof output),
                 output);
  }
  transfer->decode_seconds = seconds_now() - began;
  library.destroy(decoder);
  cmcc_library_close(&library);
  return true;
}

}  // namespace

// These strings are also what the command lines are matched against, and voice_demo builds the
// names of its saved WAV files from them, so a change here is visible to users.
const char *remote_family_name(remote_family family) {
  switch (family) {
    case family_nanosic:
      return "nanosic";
    case family_r22:
      return "r22";
    case family_cmcc:
      return "cmcc";
  }
  return "?";
}

// Must stay in step with the names the transfer functions give to library_path.
const char *remote_family_library(remote_family family) {
  switch (family) {
    case family_nanosic:
      return "remote_nanosic";
    case family_r22:
      return "remote_r22";
    case family_cmcc:
      return "remote_cmcc";
  }
  return "?";
}

bool remote_family_available(remote_family family) {
  return family == family_nanosic || family == family_r22 || family == family_cmcc;
}

// The encoder's statistics and error text land in a throwaway transfer, so the caller learns only
// whether it worked. frames is cleared first because the encoder appends.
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

// The transfer is reset before anything else: the helpers add to its counters and PCM, and a
// reused struct would otherwise carry over the previous run.
bool remote_transfer_damaged(remote_family family, const int16_t *pcm, size_t samples,
                             size_t damage_every, remote_transfer *transfer) {
  *transfer = remote_transfer();
  switch (family) {
    case family_r22:
      return transfer_r22(pcm, samples, damage_every, transfer);
    case family_nanosic:
      return transfer_nanosic(pcm, samples, damage_every, transfer);
    case family_cmcc:
      return transfer_cmcc(pcm, samples, damage_every, transfer);
    default:
      transfer->error = "this build has no encoder for the family";
      return false;
  }
}

// Yields the packets the decoder would get with no damage, without opening a decoder library.
// After a failure packets may still hold the frames encoded before it.
bool remote_encode_packets(remote_family family, const int16_t *pcm, size_t samples,
                           std::vector<uint8_t> *packets, std::string *error) {
  remote_transfer transfer;
  packets->clear();
  bool encoded = false;
  switch (family) {
    case family_nanosic:
      encoded = encode_transform_frames(pcm, samples, nanosic_encoder_format_nanosic, false,
                                        &transfer, packets);
      break;
    case family_r22:
      encoded = encode_msbc_frames(pcm, samples, &transfer, packets);
      break;
    case family_cmcc:
      encoded = encode_transform_frames(pcm, samples, nanosic_encoder_format_siren, true, &transfer,
                                        packets);
      break;
  }
  if (!encoded) {
    *error = transfer.error;
  }
  return encoded;
}
