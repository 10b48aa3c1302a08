// The CMCC packet that the demo and the benchmarks make, against the tests' own statement of the
// format.
#include <stdint.h>

#include <random>

#include <gtest/gtest.h>

#include "cmcc_packet.h"
#include "cmcc_byte_rule.h"

namespace {

// The remote layout must be what remote_cmcc reads: the worked example of the CMCC packet
// format, read backwards.
TEST(CmccPackets, InvertTheRemotesRepackingOfTheWorkedExample) {
  const uint8_t siren_frame[40] = {0x05, 0x16, 0x07, 0x14, 0x21, 0x32, 0x15, 0x06, 0x17, 0x04,
                                   0x0f, 0x1c, 0x01, 0x12, 0x27, 0x34, 0x13, 0x00, 0x25, 0x36,
                                   0x11, 0x02, 0x03, 0x10, 0x1d, 0x0e, 0x0b, 0x18, 0x19, 0x0a,
                                   0x1b, 0x08, 0x0d, 0x1e, 0x1f, 0x0c, 0x09, 0x1a, 0x23, 0x30};
  uint8_t packet[40];
  cmcc_packet_from_siren_frame(siren_frame, packet);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(packet[i], i) << "byte " << i;
  }
  uint8_t zero_words[40];
  for (int k = 0; k < 20; ++k) {
    zero_words[2 * k] = 0x04;
    zero_words[2 * k + 1] = 0x16;
  }
  cmcc_packet_from_siren_frame(zero_words, packet);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(packet[i], 0) << "byte " << i;
  }
}

TEST(CmccPackets, AreWhatTheTestsFormatStatementMakes) {
  std::mt19937 random(40);
  for (int n = 0; n < 100; ++n) {
    cmcc_bytes siren;
    for (uint8_t &byte : siren) byte = static_cast<uint8_t>(random());
    cmcc_bytes packet;
    cmcc_packet_from_siren_frame(siren.data(), packet.data());
    ASSERT_EQ(packet, remote_packet_of_siren_frame(siren)) << n;
  }
}

}  // namespace
