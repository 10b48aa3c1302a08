// The CMCC packet format as the tests and fuzz targets know it, written from the byte-level rule
// (Siren byte 2k = remote byte 2j+1 XOR 0x04, Siren byte 2k+1 = remote byte 2j XOR 0x16, j = the
// word order's entry k), independently of the library's code and of cmcc_packet.cpp: the judge of
// both.
#ifndef VOICE_SUPPORT_CMCC_BYTE_RULE_H
#define VOICE_SUPPORT_CMCC_BYTE_RULE_H

#include <stdint.h>

#include <array>

using cmcc_bytes = std::array<uint8_t, 40>;

const int remote_word_of_siren_word[20] = {0,  1, 18, 8, 9,  5,  2, 17, 11, 16,
                                           10, 3, 12, 7, 14, 15, 4, 13, 6,  19};

inline cmcc_bytes siren_frame_of_remote_packet(const cmcc_bytes &remote) {
  cmcc_bytes siren{};
  for (int k = 0; k < 20; ++k) {
    int j = remote_word_of_siren_word[k];
    siren[2 * k] = remote[2 * j + 1] ^ 0x04;
    siren[2 * k + 1] = remote[2 * j] ^ 0x16;
  }
  return siren;
}

inline cmcc_bytes remote_packet_of_siren_frame(const cmcc_bytes &siren) {
  cmcc_bytes remote{};
  for (int k = 0; k < 20; ++k) {
    int j = remote_word_of_siren_word[k];
    remote[2 * j + 1] = siren[2 * k] ^ 0x04;
    remote[2 * j] = siren[2 * k + 1] ^ 0x16;
  }
  return remote;
}

#endif
