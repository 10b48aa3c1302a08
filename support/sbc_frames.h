// SBC and mSBC frames made by libsbc, the reference encoder of the format: what an R22 remote
// sends, for the tests, the benchmarks and the road of a spoken command.
#ifndef VOICE_SUPPORT_SBC_FRAMES_H
#define VOICE_SUPPORT_SBC_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

const int msbc_frame_bytes = 57;
const int msbc_frame_samples = 120;

// A sine tone of the given frequency at 16 kHz, starting at sample first.
std::vector<int16_t> sine_tone(double frequency, double amplitude, int first, int count);

// Encodes 16 kHz mono PCM into 57-byte mSBC frames, one per whole 120-sample
// block, appended to frames back to back. False when libsbc does not set up its
// encoder or does not make a whole frame of a block; frames then holds the
// frames made before.
bool msbc_encode_frames(const int16_t *pcm, size_t samples, std::vector<uint8_t> *frames);

// The same for a whole number of 120-sample blocks, returning the frames.
std::vector<uint8_t> msbc_encode(const std::vector<int16_t> &pcm);

struct plain_sbc_format {
  int frequency;  // SBC_FREQ_*
  int blocks;     // SBC_BLK_*
  int subbands;   // SBC_SB_*
  int mode;       // SBC_MODE_*
  int bitpool;
};

// Plain SBC frames of a loud chirp, concatenated until total_bytes are filled;
// a partial last frame is cut off.
std::vector<uint8_t> plain_sbc_frames(const plain_sbc_format &format, int total_bytes);

int plain_sbc_frame_bytes(const plain_sbc_format &format);

#endif
