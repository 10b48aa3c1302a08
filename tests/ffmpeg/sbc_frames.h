// SBC and mSBC frames made by libsbc, the reference encoder of the format.
#ifndef VOICE_TESTS_FFMPEG_SBC_FRAMES_H
#define VOICE_TESTS_FFMPEG_SBC_FRAMES_H

#include <stdint.h>

#include <vector>

const int msbc_frame_bytes = 57;
const int msbc_frame_samples = 120;

// A sine tone of the given frequency at 16 kHz, starting at sample first.
std::vector<int16_t> sine_tone(double frequency, double amplitude, int first, int count);

// Encodes 16 kHz mono PCM (a whole number of 120-sample blocks) into 57-byte
// mSBC frames, concatenated.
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
