// The packet a CMCC remote sends for a Siren frame, for the programs that play such a remote (the
// demo, the benchmarks). cmcc_byte_rule.h states the format again, byte by byte, as the judge of
// both this and the decoder.
#ifndef VOICE_SUPPORT_CMCC_PACKET_H
#define VOICE_SUPPORT_CMCC_PACKET_H

#include <stdint.h>

// A Siren frame in the layout FFmpeg's "siren" decoder reads (twenty big-endian words) becomes
// the 40-byte packet of a CMCC remote: the words in the remote's order, each little-endian and
// masked.
void cmcc_packet_from_siren_frame(const uint8_t siren_frame[40], uint8_t packet[40]);

#endif  // VOICE_SUPPORT_CMCC_PACKET_H
