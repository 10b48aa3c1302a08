// Siren frames (40 bytes, the layout FFmpeg's "siren" decoder reads) for the CMCC tests and fuzz
// targets.
#ifndef VOICE_SUPPORT_SIREN_FRAMES_H
#define VOICE_SUPPORT_SIREN_FRAMES_H

#include <stdint.h>

#include <array>
#include <random>
#include <vector>

using siren_bytes = std::array<uint8_t, 40>;

siren_bytes random_bytes(std::mt19937 *random);

// Siren frames that FFmpeg's decoder accepts and that are not near silence,
// found by a seeded random search.
std::vector<siren_bytes> valid_siren_frames(int count);

#endif
