// The built remote_nanosic library as a host uses it: loaded by file name, driven through its four
// exports.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder_library.h"
#include "frame_builder.h"
#include "nanosic_internal.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// The exports and the text of an open error, kept together so that one static object holds the
// outcome of the single attempt to open.
struct loaded_library {
  nanosic_library exports;
  std::string error;
};

// The static is initialized on the first call and then shared by every test of the process, so the
// library is opened once and a failed open is not tried again.
const loaded_library &loaded() {
  static loaded_library library = [] {
    loaded_library opened;
    nanosic_library_open(REMOTE_NANOSIC_PATH, &opened.exports, &opened.error);
    return opened;
  }();
  return library;
}

const nanosic_library &library() {
  return loaded().exports;
}

class NanosicLibrary : public testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here keeps the test body from running, and the text from the open attempt
    // says why.
    ASSERT_NE(library().handle, nullptr) << loaded().error;
    decoder = library().create();
    ASSERT_NE(decoder, nullptr);
  }
  void TearDown() override { library().destroy(decoder); }

  nanosic_decoder *decoder = nullptr;
};

using frame_stream = std::vector<frame_bytes>;

// A good frame (its coefficient codes end at bit 227, the rest is filler).
frame_bytes all_ones_frame() {
  frame_bytes frame;
  frame.fill(0xFF);
  return frame;
}

// A stream mixing good frames, frames with a broken filler (concealed), frames that run out of
// bits (rejected) and random bytes.
frame_stream mixed_stream(unsigned seed, int length) {
  // The seed fixes the whole stream: mt19937's sequence is the same on every platform.
  std::mt19937 rng(seed);
  nanosic_decoder *scratch = nanosic_decoder_create();
  frame_stream frames;
  for (int i = 0; i < length; i++) {
    frame_bytes frame;
    // On average five of eight frames are good; the other three cases get one eighth each.
    switch (rng() % 8) {
      case 0:
        frame.fill(0x00);
        break;
      case 1:
        for (uint8_t &byte : frame) byte = (uint8_t)rng();
        break;
      case 2: {
        int end = 0;
        frame = random_good_frame(scratch, rng, &end);
        // The filler runs from end to bit 479. With end = 227 the offset is 0 to 252, which gives
        // bits 227 to 479. With end = 480 there is no filler, and the remainder by zero must not
        // be computed.
        if (end < 480) set_stream_bit(frame, end + (int)(rng() % (480 - end)), 0);
        break;
      }
      default:
        frame = random_good_frame(scratch, rng);
    }
    frames.push_back(frame);
  }
  nanosic_decoder_destroy(scratch);
  return frames;
}

// One result and 640 PCM bytes for each frame, rejected ones included, so frame i starts at byte
// 640 * i.
struct decoded_stream {
  std::vector<int> results;
  std::vector<uint8_t> pcm;
  uint32_t concealed = 0;
  bool operator==(const decoded_stream &other) const {
    return results == other.results && pcm == other.pcm && concealed == other.concealed;
  }
};

decoded_stream decode_stream(const frame_stream &frames) {
  decoded_stream decoded;
  nanosic_decoder *decoder = library().create();
  uint8_t output[640];
  for (const frame_bytes &frame : frames) {
    // A rejected frame writes nothing, so its slot holds these zeros and not the samples of the
    // frame before it.
    std::memset(output, 0, sizeof output);
    decoded.results.push_back(library().decode(decoder, frame.data(), 60, output, 640));
    decoded.pcm.insert(decoded.pcm.end(), output, output + 640);
  }
  decoded.concealed = library().concealed_count(decoder);
  library().destroy(decoder);
  return decoded;
}

TEST_F(NanosicLibrary, WritesExactly640BytesWhateverTheCapacity) {
  frame_bytes frame = all_ones_frame();
  for (int capacity : {640, 641, 700, 4096}) {
    // The buffer has 4096 bytes in every round; capacity is only the number passed to decode.
    std::vector<uint8_t> output(4096, 0x5A);
    EXPECT_EQ(library().decode(decoder, frame.data(), 60, output.data(), capacity), 640)
        << capacity;
    for (size_t i = 640; i < output.size(); i++) ASSERT_EQ(output[i], 0x5A) << capacity;
  }
}

TEST_F(NanosicLibrary, NeverWritesTheInput) {
  // The frame sits in a read-only page: any write would fault.
  long page_size = sysconf(_SC_PAGESIZE);
  void *page =
      mmap(nullptr, (size_t)page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // The frame takes the last 60 bytes of the page, offsets 4036 to 4095 for a page of 4096.
  uint8_t *input = static_cast<uint8_t *>(page) + page_size - 60;
  std::mt19937 rng(1);
  nanosic_decoder *scratch = nanosic_decoder_create();
  frame_bytes frame = random_good_frame(scratch, rng);
  nanosic_decoder_destroy(scratch);
  std::memcpy(input, frame.data(), 60);
  ASSERT_EQ(mprotect(page, (size_t)page_size, PROT_READ), 0);
  uint8_t output[640];
  EXPECT_EQ(library().decode(decoder, input, 60, output, 640), 640);
  EXPECT_EQ(0, std::memcmp(input, frame.data(), 60));
  munmap(page, (size_t)page_size);
}

TEST_F(NanosicLibrary, ConcealedCountAndNullHandling) {
  EXPECT_EQ(library().concealed_count(nullptr), 0u);
  EXPECT_EQ(library().concealed_count(decoder), 0u);
  library().destroy(nullptr);
  frame_bytes bad = all_ones_frame();
  // Bit 300 lies in the filler, which begins at bit 227, so each decode of this frame is
  // concealed.
  set_stream_bit(bad, 300, 0);
  uint8_t output[640];
  for (uint32_t n = 1; n <= 3; n++) {
    EXPECT_EQ(library().decode(decoder, bad.data(), 60, output, 640), 640);
    EXPECT_EQ(library().concealed_count(decoder), n);
  }
}

TEST_F(NanosicLibrary, MatchesTheInternalStagesFrameForFrame) {
  frame_stream frames = mixed_stream(21, 60);
  decoded_stream from_library = decode_stream(frames);
  nanosic_decoder *core = nanosic_decoder_create();
  uint8_t output[640];
  for (size_t i = 0; i < frames.size(); i++) {
    // The same clearing as in decode_stream, so that the bytes of rejected frames compare equal
    // too.
    std::memset(output, 0, sizeof output);
    ASSERT_EQ(nanosic_decoder_decode(core, frames[i].data(), 60, output, 640),
              from_library.results[i])
        << i;
    ASSERT_EQ(0, std::memcmp(output, from_library.pcm.data() + 640 * i, 640)) << i;
  }
  EXPECT_EQ(nanosic_decoder_concealed_count(core), from_library.concealed);
  nanosic_decoder_destroy(core);
  // The stream exercised every verdict.
  int good = 0, rejected = 0;
  // The conditional yields one of the two counters itself, and the increment applies to it.
  for (int result : from_library.results) (result == 640 ? good : rejected)++;
  EXPECT_GT(good, 0);
  EXPECT_GT(rejected, 0);
  EXPECT_GT(from_library.concealed, 0u);
}

// Whatever arrives, a frame either decodes to 640 bytes or is refused with AVERROR_INVALIDDATA
// and no output; the counter only counts decoded frames.
TEST_F(NanosicLibrary, ArbitraryFramesHaveDefinedResults) {
  std::mt19937 rng(77);
  nanosic_decoder *scratch = nanosic_decoder_create();
  uint8_t output[640];
  uint32_t decoded = 0;
  for (int i = 0; i < 20000; i++) {
    frame_bytes frame;
    // Every fourth frame is wholly random, 5000 of the 20000.
    if (i % 4 == 0) {
      for (uint8_t &byte : frame) byte = (uint8_t)rng();
    } else {
      // A good frame with a few bits flipped anywhere, envelope included.
      frame = random_good_frame(scratch, rng);
      for (int flips = 1 + (int)(rng() % 3); flips > 0; flips--) {
        // The same bit can be drawn twice, which turns it back.
        int k = (int)(rng() % 480);
        set_stream_bit(frame, k, !stream_bit(frame, k));
      }
    }
    std::memset(output, 0x5A, sizeof output);
    int result = library().decode(decoder, frame.data(), 60, output, 640);
    ASSERT_TRUE(result == 640 || result == AVERROR_INVALIDDATA) << i << ": " << result;
    if (result == 640) {
      decoded++;
    } else {
      for (uint8_t byte : output) ASSERT_EQ(byte, 0x5A) << i;
    }
    ASSERT_LE(library().concealed_count(decoder), decoded);
  }
  nanosic_decoder_destroy(scratch);
  // Keeps the loop from passing when nearly everything is refused: more than half of the frames
  // must decode.
  EXPECT_GT(decoded, 10000u);
}

}  // namespace
