/*
 * Rewrites a Siren frame as a remote packet by masking, byte-swapping and moving its twenty words.
 */
#include "cmcc_packet.h"

namespace {

// Entry k: the remote's word that carries Siren word k.
constexpr int cmcc_word_order[20] = {0,  1, 18, 8, 9,  5,  2, 17, 11, 16,
                                     10, 3, 12, 7, 14, 15, 4, 13, 6,  19};
constexpr uint16_t cmcc_word_mask = 0x0416;

}  // namespace

void cmcc_packet_from_siren_frame(const uint8_t siren_frame[40], uint8_t packet[40]) {
  for (int k = 0; k < 20; ++k) {
    // Bytes 0x12 0x34 at k = 2 form 0x1234, masked to 0x1622; j is 18, so packet bytes 36 and 37
    // become 0x22 and 0x16.
    const uint16_t siren_word =
        static_cast<uint16_t>((siren_frame[2 * k] << 8) | siren_frame[2 * k + 1]);
    const uint16_t remote_word = siren_word ^ cmcc_word_mask;
    const int j = cmcc_word_order[k];
    packet[2 * j] = static_cast<uint8_t>(remote_word & 0xFF);
    packet[2 * j + 1] = static_cast<uint8_t>(remote_word >> 8);
  }
}
