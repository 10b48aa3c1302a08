// The three voice-remote families as a host meets them: PCM is encoded into the packets that a
// remote of the family sends, and the packets are decoded by the project's decoder library of
// that family, one decode call per packet in arrival order. The library is loaded with dlopen
// under the file name that carries the majors of the FFmpeg in this process, as a host loads it.
#ifndef VOICE_SUPPORT_REMOTE_FAMILIES_H
#define VOICE_SUPPORT_REMOTE_FAMILIES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "cmcc_packet.h"
#include "signal_measures.h"

enum remote_family { family_nanosic, family_r22, family_cmcc };

constexpr remote_family remote_families[3] = {family_nanosic, family_r22, family_cmcc};

// "nanosic", "r22" or "cmcc".
const char *remote_family_name(remote_family family);

// The decoder library the family goes through ("remote_nanosic", ...).
const char *remote_family_library(remote_family family);

struct remote_transfer {
  size_t packet_bytes = 0;    // size of one packet of the family
  size_t packets = 0;         // packets the encoder made
  size_t damaged = 0;         // packets damaged on purpose before decoding
  size_t decoded = 0;         // decode calls that returned PCM
  size_t rejected = 0;        // decode calls that returned an error (no audio from them)
  uint32_t concealed = 0;     // frames the decoder concealed (Nanosic only)
  std::vector<int16_t> pcm;   // what the decoder gave back, 16 kHz
  double encode_seconds = 0;  // time spent encoding
  double decode_seconds = 0;  // time spent in the decoder library
  std::string error;          // why the transfer failed, when it did
};

// Encodes 16 kHz PCM as the family's packets and decodes them again. A frame of silence is
// appended so that the codec's delay does not cut off the end. False (with error set) when an
// encoder or decoder could not be created.
bool remote_transfer_pcm(remote_family family, const int16_t *pcm, size_t samples,
                         remote_transfer *transfer);

// The same with every damage_every-th packet damaged on the way (0: none), to show what the
// decoders make of a noisy link: concealment, or packets that give no audio.
bool remote_transfer_damaged(remote_family family, const int16_t *pcm, size_t samples,
                             size_t damage_every, remote_transfer *transfer);

// The packets a remote of the family sends for 16 kHz PCM, back to back, with the frame of
// silence appended as for a transfer. False (with error set) when the encoder fails.
bool remote_encode_packets(remote_family family, const int16_t *pcm, size_t samples,
                           std::vector<uint8_t> *packets, std::string *error);

// The frames the CMCC family's packets are made from, in the layout FFmpeg's "siren" decoder
// reads (40 bytes each, silence frame appended as for a transfer).
bool remote_siren_frames(const int16_t *pcm, size_t samples, std::vector<uint8_t> *frames);

// The monotonic clock in seconds, which the transfers time their encoding and decoding with, and
// the demo its stages.
double seconds_now();

#endif
