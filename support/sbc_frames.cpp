/*
 * Makes test audio and turns it into mSBC or plain SBC frames through libsbc. Each encoding call
 * sets up its own encoder state, takes PCM one codec block at a time, appends what libsbc writes
 * and releases the state before returning, so nothing carries over between calls. The plain SBC
 * helpers share one setup routine, so a reported frame length matches the frames generated for the
 * same format.
 */
#include "sbc_frames.h"

#include <math.h>

extern "C" {
#include <sbc/sbc.h>
}

// The phase comes from the absolute sample number first + i, so a call for samples 0 to 119 and
// one for 120 to 239 join without a jump.
std::vector<int16_t> sine_tone(double frequency, double amplitude, int first, int count) {
  std::vector<int16_t> pcm(count);
  for (int i = 0; i < count; ++i)
    pcm[i] =
        static_cast<int16_t>(lrint(amplitude * sin(2 * M_PI * frequency * (first + i) / 16000.0)));
  return pcm;
}

bool msbc_encode_frames(const int16_t *pcm, size_t samples, std::vector<uint8_t> *frames) {
  sbc_t sbc;
  if (sbc_init_msbc(&sbc, 0) != 0) return false;
  // Set after the init call, because libsbc's init clears the struct.
  sbc.endian = SBC_LE;
  bool whole = true;
  // Samples after the last whole block are left out: 300 samples give two frames and 60 go unused.
  for (size_t at = 0; at + msbc_frame_samples <= samples; at += msbc_frame_samples) {
    uint8_t frame[msbc_frame_bytes + 8];
    ssize_t written = 0;
    const ssize_t consumed =
        sbc_encode(&sbc, pcm + at, msbc_frame_samples * 2, frame, sizeof frame, &written);
    if (consumed != msbc_frame_samples * 2 || written != msbc_frame_bytes) {
      // Leaves the loop instead of returning, so that sbc_finish still runs.
      whole = false;
      break;
    }
    frames->insert(frames->end(), frame, frame + written);
  }
  sbc_finish(&sbc);
  return whole;
}

std::vector<uint8_t> msbc_encode(const std::vector<int16_t> &pcm) {
  std::vector<uint8_t> frames;
  msbc_encode_frames(pcm.data(), pcm.size(), &frames);
  return frames;
}

static void configure(sbc_t *sbc, const plain_sbc_format &format) {
  sbc_init(sbc, 0);
  sbc->frequency = static_cast<uint8_t>(format.frequency);
  sbc->blocks = static_cast<uint8_t>(format.blocks);
  sbc->subbands = static_cast<uint8_t>(format.subbands);
  sbc->mode = static_cast<uint8_t>(format.mode);
  sbc->allocation = SBC_AM_LOUDNESS;
  sbc->bitpool = static_cast<uint8_t>(format.bitpool);
  sbc->endian = SBC_LE;
}

int plain_sbc_frame_bytes(const plain_sbc_format &format) {
  sbc_t sbc;
  configure(&sbc, format);
  int bytes = static_cast<int>(sbc_get_frame_length(&sbc));
  sbc_finish(&sbc);
  return bytes;
}

std::vector<uint8_t> plain_sbc_frames(const plain_sbc_format &format, int total_bytes) {
  sbc_t sbc;
  configure(&sbc, format);
  size_t codesize = sbc_get_codesize(&sbc);
  // The code size covers all channels of one frame, so in a two-channel mode successive chirp
  // values alternate between left and right.
  std::vector<int16_t> pcm(codesize / 2);
  std::vector<uint8_t> frames;
  for (int n = 0; static_cast<int>(frames.size()) < total_bytes; ++n) {
    // The phase grows with the square of the running sample number, n times the block size plus i,
    // so the chirp continues across frames.
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] =
          static_cast<int16_t>(12000 * sin(0.002 * (n * pcm.size() + i) * (n * pcm.size() + i)));
    uint8_t frame[512];
    ssize_t written = 0;
    sbc_encode(&sbc, pcm.data(), codesize, frame, sizeof frame, &written);
    if (written <= 0) break;
    frames.insert(frames.end(), frame, frame + written);
  }
  sbc_finish(&sbc);
  // Cuts the surplus of the last frame, or fills up with zeros when libsbc stopped writing early.
  frames.resize(total_bytes, 0);
  return frames;
}
