// Siren frames for the CMCC tests.
#ifndef VOICE_TESTS_FFMPEG_SIREN_FRAMES_H
#define VOICE_TESTS_FFMPEG_SIREN_FRAMES_H

#include <random>
#include <vector>

#include "cmcc_packets.h"

cmcc_bytes random_bytes(std::mt19937 *random);

// Siren frames that FFmpeg's decoder accepts and that are not near silence,
// found by a seeded random search.
std::vector<cmcc_bytes> valid_siren_frames(int count);

#endif
