// Distinct decoder objects share nothing: two objects fed different streams on two threads at
// once give, call for call, the results and the bytes that each gives alone. Under
// ThreadSanitizer this also shows that the libraries touch no state outside their objects.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "cmcc_byte_rule.h"
#include "nanosic_encoder.h"
#include "remote_cmcc.h"
#include "remote_nanosic.h"
#include "remote_r22.h"
#include "sbc_frames.h"
#include "siren_frames.h"

namespace {

using packet_stream = std::vector<std::vector<uint8_t>>;

struct decoded_stream {
  std::vector<int> results;
  std::vector<uint8_t> pcm;
  // Return values count as well as audio: two runs with equal sound but a different result for one
  // rejected packet are unequal.
  bool operator==(const decoded_stream &other) const {
    return results == other.results && pcm == other.pcm;
  }
};

// One library as a host drives it: create, decode every packet in order, destroy.
struct decoder_family {
  const char *name;
  int output_bytes;
  // Each call makes and destroys its own decoder, so two threads calling it share nothing but
  // packets they only read.
  std::function<decoded_stream(const packet_stream &)> decode_stream;
  std::function<packet_stream(uint32_t seed)> make_stream;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// decoder_family.
void PrintTo(const decoder_family &family, std::ostream *out) {
  *out << family.name;
}

// Decoder is deduced from all three function pointers, so mixing the functions of two libraries
// does not compile.
template <typename Decoder>
decoded_stream decode_with(Decoder *(*create)(),
                           int (*decode)(Decoder *, const uint8_t *, int, uint8_t *, int),
                           void (*destroy)(Decoder *), int output_bytes,
                           const packet_stream &packets) {
  decoded_stream decoded;
  Decoder *decoder = create();
  // The empty result is how a failed create reaches the test, which expects one result per packet.
  if (!decoder) return decoded;
  std::vector<uint8_t> output(output_bytes);
  for (const std::vector<uint8_t> &packet : packets) {
    // The output buffer is reused for every packet. A positive result is the number of bytes
    // written to it; zero and negative results add no audio but are still recorded.
    int result = decode(decoder, packet.data(), (int)packet.size(), output.data(), output_bytes);
    decoded.results.push_back(result);
    if (result > 0) decoded.pcm.insert(decoded.pcm.end(), output.begin(), output.begin() + result);
  }
  destroy(decoder);
  return decoded;
}

// A tone whose pitch depends on the seed, so that two streams differ.
std::vector<int16_t> seeded_tone(uint32_t seed, int samples) {
  // Seed 101 gives 300 + 40 * 1 = 340 and seed 202 gives 300 + 40 * 2 = 380. Seeds that differ by
  // a multiple of 50 give the same tone.
  return sine_tone(300.0 + 40.0 * (seed % 50), 9000.0, 0, samples);
}

// Every sixth packet is arbitrary bytes, so that rejections and concealment run on both threads.
void mix_in_noise(packet_stream *packets, uint32_t seed) {
  // The generator is local and seeded, and the standard fixes the sequence of mt19937, so a seed
  // gives the same bytes in every run.
  std::mt19937 random(seed);
  // Indexes 5, 11, 17 and so on: five encoded packets come before each arbitrary one, so the
  // decoder has state to conceal from. A stream of 120 packets gets 20 such packets.
  for (size_t i = 5; i < packets->size(); i += 6) {
    // The bytes are overwritten in place, so a noisy packet keeps its length and can only be
    // rejected for its content.
    for (uint8_t &byte : (*packets)[i]) byte = (uint8_t)random();
  }
}

packet_stream nanosic_stream(uint32_t seed) {
  std::vector<int16_t> pcm = seeded_tone(seed, 120 * nanosic_encoder_frame_samples);
  // One encoder serves the whole stream, since its frames follow one another as a continuous
  // signal.
  nanosic_encoder *encoder = nanosic_encoder_create(nanosic_encoder_format_nanosic);
  packet_stream packets;
  // The sample count is a multiple of the frame size, so the encoder finds a full frame at every
  // step.
  for (size_t first = 0; first < pcm.size(); first += nanosic_encoder_frame_samples) {
    std::vector<uint8_t> frame(60);
    nanosic_encoder_encode(encoder, &pcm[first], frame.data(), 60, nullptr);
    packets.push_back(frame);
  }
  nanosic_encoder_destroy(encoder);
  mix_in_noise(&packets, seed);
  return packets;
}

packet_stream r22_stream(uint32_t seed) {
  // The whole tone is encoded in one go and then cut up. The cutting relies on a length that is a
  // multiple of msbc_frame_bytes; a partial frame at the end would be read past the buffer.
  std::vector<uint8_t> bytes = msbc_encode(seeded_tone(seed, 300 * msbc_frame_samples));
  packet_stream packets;
  for (size_t first = 0; first < bytes.size(); first += msbc_frame_bytes) {
    packets.emplace_back(bytes.begin() + first, bytes.begin() + first + msbc_frame_bytes);
  }
  mix_in_noise(&packets, seed);
  return packets;
}

packet_stream cmcc_stream(uint32_t seed) {
  std::vector<int16_t> pcm = seeded_tone(seed, 120 * nanosic_encoder_frame_samples);
  nanosic_encoder *encoder = nanosic_encoder_create(nanosic_encoder_format_siren);
  packet_stream packets;
  for (size_t first = 0; first < pcm.size(); first += nanosic_encoder_frame_samples) {
    cmcc_bytes siren;
    nanosic_encoder_encode(encoder, &pcm[first], siren.data(), 40, nullptr);
    // The decoder takes the remote's form of the frame, so each 40-byte frame is converted first.
    // Noise is mixed in after that and reaches the decoder unconverted.
    cmcc_bytes remote = remote_packet_of_siren_frame(siren);
    packets.emplace_back(remote.begin(), remote.end());
  }
  nanosic_encoder_destroy(encoder);
  mix_in_noise(&packets, seed);
  return packets;
}

const decoder_family families[] = {
    {"nanosic", 640,
     [](const packet_stream &packets) {
       return decode_with(nanosic_decoder_create, nanosic_decoder_decode, nanosic_decoder_destroy,
                          640, packets);
     },
     nanosic_stream},
    {"r22", 240,
     [](const packet_stream &packets) {
       return decode_with(r22_decoder_create, r22_decoder_decode, r22_decoder_destroy, 240,
                          packets);
     },
     r22_stream},
    {"cmcc", 640,
     [](const packet_stream &packets) {
       return decode_with(cmcc_decoder_create, cmcc_decoder_decode, cmcc_decoder_destroy, 640,
                          packets);
     },
     cmcc_stream},
};

class DecoderThreads : public testing::TestWithParam<decoder_family> {};

TEST_P(DecoderThreads, TwoObjectsOnTwoThreadsDecodeAsAlone) {
  const decoder_family &family = GetParam();
  packet_stream first = family.make_stream(101);
  packet_stream second = family.make_stream(202);
  // These runs, made before any thread exists, are the reference for every round.
  decoded_stream first_alone = family.decode_stream(first);
  decoded_stream second_alone = family.decode_stream(second);
  ASSERT_EQ(first_alone.results.size(), first.size()) << "create failed";
  // If the two streams decoded alike, objects that swapped or shared their state could go
  // unnoticed.
  ASSERT_FALSE(first_alone == second_alone);
  // Without audio the comparison would cover little more than error codes.
  ASSERT_FALSE(first_alone.pcm.empty());
  // How far the two threads overlap is up to the scheduler, so several rounds give interference
  // more chances to show.
  for (int round = 0; round < 4; round++) {
    decoded_stream first_together, second_together;
    // Each thread writes only its own result, and both are joined before the comparison, so the
    // test adds no data race of its own for ThreadSanitizer to report.
    std::thread a([&] { first_together = family.decode_stream(first); });
    std::thread b([&] { second_together = family.decode_stream(second); });
    a.join();
    b.join();
    EXPECT_TRUE(first_together == first_alone) << family.name << ", round " << round;
    EXPECT_TRUE(second_together == second_alone) << family.name << ", round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, DecoderThreads, testing::ValuesIn(families),
                         [](const testing::TestParamInfo<decoder_family> &info) {
                           // The name becomes the end of the test's name, as in .../r22, so it
                           // must be unique and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
