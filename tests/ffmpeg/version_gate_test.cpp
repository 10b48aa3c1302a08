// Create and decode of the shipped libraries against an FFmpeg that the
// preloaded shim makes look like another version, or makes fail on purpose.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmcc_byte_rule.h"
#include "sbc_frames.h"
#include "siren_frames.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/error.h>
#include <libavutil/version.h>
}

namespace {

using create_function = void *(*)(void);
using decode_function = int (*)(void *, const uint8_t *, int, uint8_t *, int);
using destroy_function = void (*)(void *);

// One library under test. The first six fields are constants of the library, and SetUp fills the
// last four from dlopen and dlsym. The function pointers take the decoder as void *, so the same
// test bodies can drive both libraries.
struct remote_library {
  const char *name;
  const char *path;
  const char *prefix;
  // Whether create also compares libavutil's major. The tests use it as well to choose between a
  // CMCC packet and an mSBC frame as input.
  bool checks_avutil;
  int input_bytes;
  int output_bytes;
  void *handle;
  create_function create;
  decode_function decode;
  destroy_function destroy;
};

// Looked up at run time instead of linked, so the test binary still starts without the shim. The
// pointers then stay null and SetUp reports it.
int (*shim_calls)(const char *) = nullptr;
void (*shim_reset)(void) = nullptr;

// Packs a version the way FFmpeg does, one byte each for minor and micro: major 60 with the
// defaults gives 60 * 65536 + 100 = 3932260. A minor or micro above 255 would spill into the field
// above it.
unsigned version_with_major(unsigned major, unsigned minor = 0, unsigned micro = 100) {
  return major << 16 | minor << 8 | micro;
}

class VersionGate : public ::testing::TestWithParam<const char *> {
 protected:
  static void SetUpTestSuite() {
    shim_calls = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_DEFAULT, "ffmpeg_shim_calls"));
    shim_reset = reinterpret_cast<void (*)(void)>(dlsym(RTLD_DEFAULT, "ffmpeg_shim_reset"));
  }

  // Clears the shim's settings before anything calls FFmpeg, so neither the caller's environment
  // nor an earlier test can change a result. A failed assertion here skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    ASSERT_NE(shim_calls, nullptr) << "run with the FFmpeg shim in LD_PRELOAD";
    unsetenv("FFMPEG_SHIM_AVCODEC_VERSION");
    unsetenv("FFMPEG_SHIM_AVUTIL_VERSION");
    unsetenv("FFMPEG_SHIM_FAIL");
    unsetenv("FFMPEG_SHIM_FAIL_LATE");
    // The parameter is a char pointer, so it is compared as a string, not by address. Any value
    // other than "r22" selects cmcc.
    library_ = GetParam() == std::string("r22") ? r22_ : cmcc_;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test, and
    // RTLD_LOCAL keeps the library's symbols out of the global scope.
    library_.handle = dlopen(library_.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_.handle, nullptr) << dlerror();
    library_.create = reinterpret_cast<create_function>(symbol("create"));
    library_.decode = reinterpret_cast<decode_function>(symbol("decode"));
    library_.destroy = reinterpret_cast<destroy_function>(symbol("destroy"));
    ASSERT_TRUE(library_.create && library_.decode && library_.destroy);
    if (library_.checks_avutil) {
      // The search yields Siren frames, while the library expects packets in the remote's bit
      // order, so the frame goes through the inverse re-packing first.
      cmcc_bytes packet = remote_packet_of_siren_frame(valid_siren_frames(1)[0]);
      input_.assign(packet.begin(), packet.end());
    } else {
      input_ = msbc_encode(sine_tone(1000, 8000, 0, msbc_frame_samples));
    }
    // Comes last because preparing the input may itself call FFmpeg; each test must start from
    // zero counts.
    shim_reset();
  }

  void TearDown() override {
    unsetenv("FFMPEG_SHIM_AVCODEC_VERSION");
    unsetenv("FFMPEG_SHIM_AVUTIL_VERSION");
    unsetenv("FFMPEG_SHIM_FAIL");
    unsetenv("FFMPEG_SHIM_FAIL_LATE");
    // The handle is null when SetUp stopped before or at dlopen.
    if (library_.handle) dlclose(library_.handle);
  }

  // Builds the exported name from prefix and verb, for example "r22" and "create" give
  // r22_decoder_create. A missing symbol gives null, which SetUp asserts against.
  void *symbol(const char *verb) {
    return dlsym(library_.handle, (std::string(library_.prefix) + "_decoder_" + verb).c_str());
  }

  // Sums the object's own allocation and the three FFmpeg ones, so a complete create counts 4.
  int allocations() {
    return shim_calls("av_mallocz") + shim_calls("avcodec_alloc_context3") +
           shim_calls("av_packet_alloc") + shim_calls("av_frame_alloc");
  }

  // The buffer is larger than either library's output (240 or 640 bytes) and filled with 0xa5, so
  // a write made by a failing call shows up.
  int decode(void *decoder, std::vector<uint8_t> *output) {
    output->assign(1024, 0xa5);
    return library_.decode(decoder, input_.data(), library_.input_bytes, output->data(),
                           static_cast<int>(output->size()));
  }

  remote_library library_ = {};
  std::vector<uint8_t> input_;
  const remote_library r22_ = {"r22", REMOTE_R22_PATH, "r22",   false,   57,
                               240,   nullptr,         nullptr, nullptr, nullptr};
  const remote_library cmcc_ = {"cmcc", REMOTE_CMCC_PATH, "cmcc",  true,    40,
                                640,    nullptr,          nullptr, nullptr, nullptr};
};

TEST_P(VersionGate, OpensAgainstTheFfmpegItWasBuiltFor) {
  void *decoder = library_.create();
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(shim_calls("avcodec_version"), 1);
  EXPECT_EQ(shim_calls("avutil_version"), library_.checks_avutil ? 1 : 0);
  EXPECT_EQ(shim_calls("avcodec_find_decoder_by_name"), 1);
  EXPECT_EQ(allocations(), 4);
  EXPECT_EQ(shim_calls("avcodec_open2"), 1);

  // One packet in, one frame out; the drain asks once more and finds nothing.
  std::vector<uint8_t> output;
  shim_reset();
  EXPECT_EQ(decode(decoder, &output), library_.output_bytes);
  EXPECT_EQ(shim_calls("av_new_packet"), 1);
  EXPECT_EQ(shim_calls("avcodec_send_packet"), 1);
  EXPECT_EQ(shim_calls("avcodec_receive_frame"), 2);
  EXPECT_EQ(allocations(), 0);

  // Counting starts again so that the releases below belong to destroy alone.
  shim_reset();
  library_.destroy(decoder);
  EXPECT_EQ(shim_calls("avcodec_free_context"), 1);
  EXPECT_EQ(shim_calls("av_packet_free"), 1);
  EXPECT_EQ(shim_calls("av_frame_free"), 1);
  EXPECT_EQ(shim_calls("av_free"), 1);
}

TEST_P(VersionGate, RefusesAnyOtherLibavcodecMajorBeforeAllocating) {
  // The fixed values may include the major of the build, which the loop skips. Repeated values do
  // no harm, since each round resets the counts.
  const unsigned majors[] = {
      LIBAVCODEC_VERSION_MAJOR - 1, LIBAVCODEC_VERSION_MAJOR + 1, 58, 60, 61, 62, 63, 0, 255};
  for (unsigned major : majors) {
    if (major == LIBAVCODEC_VERSION_MAJOR) continue;
    SCOPED_TRACE(major);
    shim_reset();
    setenv("FFMPEG_SHIM_AVCODEC_VERSION",
           std::to_string(version_with_major(major, LIBAVCODEC_VERSION_MINOR)).c_str(), 1);
    EXPECT_EQ(library_.create(), nullptr);
    EXPECT_EQ(shim_calls("avcodec_version"), 1);
    // The libavcodec check comes first and ends create, so even cmcc must not have asked for
    // libavutil's version yet.
    EXPECT_EQ(shim_calls("avutil_version"), 0);
    EXPECT_EQ(shim_calls("avcodec_find_decoder_by_name"), 0);
    EXPECT_EQ(allocations(), 0);
  }
}

TEST_P(VersionGate, ComparesTheMajorOnly) {
  // Minor and micro sit at their highest for libavcodec and at their lowest for libavutil, so a
  // comparison of full version numbers in either direction would be noticed.
  setenv("FFMPEG_SHIM_AVCODEC_VERSION",
         std::to_string(version_with_major(LIBAVCODEC_VERSION_MAJOR, 255, 255)).c_str(), 1);
  setenv("FFMPEG_SHIM_AVUTIL_VERSION",
         std::to_string(version_with_major(LIBAVUTIL_VERSION_MAJOR, 0, 0)).c_str(), 1);
  void *decoder = library_.create();
  EXPECT_NE(decoder, nullptr);
  library_.destroy(decoder);
}

TEST_P(VersionGate, LibavutilMajorMattersOnlyToCmcc) {
  const unsigned majors[] = {LIBAVUTIL_VERSION_MAJOR - 1, LIBAVUTIL_VERSION_MAJOR + 1, 58, 60, 61};
  for (unsigned major : majors) {
    if (major == LIBAVUTIL_VERSION_MAJOR) continue;
    SCOPED_TRACE(major);
    shim_reset();
    setenv("FFMPEG_SHIM_AVUTIL_VERSION", std::to_string(version_with_major(major)).c_str(), 1);
    // libavcodec still reports its real version and passes its check, so the outcome depends on
    // libavutil's major alone.
    void *decoder = library_.create();
    EXPECT_EQ(shim_calls("avcodec_version"), 1);
    if (library_.checks_avutil) {
      EXPECT_EQ(decoder, nullptr);
      EXPECT_EQ(shim_calls("avutil_version"), 1);
      EXPECT_EQ(shim_calls("avcodec_find_decoder_by_name"), 0);
      EXPECT_EQ(allocations(), 0);
    } else {
      EXPECT_NE(decoder, nullptr);
      EXPECT_EQ(shim_calls("avutil_version"), 0);
    }
    // For cmcc the decoder is null here, so destroy is also exercised with null.
    library_.destroy(decoder);
  }
}

// Every create step that can fail returns null and releases what exists; the
// three FFmpeg allocations are all made before any is examined.
TEST_P(VersionGate, FailedCreateReleasesWhatItAllocated) {
  struct create_failure {
    const char *call;
    int allocations;
    int releases;  // each of the three FFmpeg release calls, and the object's
  };
  // Failed calls count too. If av_mallocz fails, create stops at 1 allocation with nothing to
  // release. If avcodec_alloc_context3 fails, the packet and frame allocations still follow,
  // giving 1 + 3 = 4, and each release function is called once, even for the pointer that is null.
  const create_failure failures[] = {
      {"avcodec_find_decoder_by_name", 0, 0},
      {"av_mallocz", 1, 0},
      {"avcodec_alloc_context3", 4, 1},
      {"av_packet_alloc", 4, 1},
      {"av_frame_alloc", 4, 1},
      {"avcodec_open2", 4, 1},
  };
  for (const create_failure &failure : failures) {
    SCOPED_TRACE(failure.call);
    shim_reset();
    // Overwrites the previous round's value, so one named call fails at a time; TearDown removes
    // the last one.
    setenv("FFMPEG_SHIM_FAIL", failure.call, 1);
    EXPECT_EQ(library_.create(), nullptr);
    EXPECT_EQ(allocations(), failure.allocations);
    EXPECT_EQ(shim_calls("avcodec_free_context"), failure.releases);
    EXPECT_EQ(shim_calls("av_packet_free"), failure.releases);
    EXPECT_EQ(shim_calls("av_frame_free"), failure.releases);
    EXPECT_EQ(shim_calls("av_free"), failure.releases);
  }
}

// FFmpeg's errors come back unchanged, the output stays untouched, and the next
// call works.
TEST_P(VersionGate, FfmpegErrorsInDecodePassThrough) {
  // One decoder goes through all the failures, so each successful decode also shows that the
  // earlier errors left it usable.
  void *decoder = library_.create();
  ASSERT_NE(decoder, nullptr);
  struct decode_failure {
    const char *call;
    int result;
  };
  const decode_failure failures[] = {{"av_new_packet", AVERROR(ENOMEM)},
                                     {"avcodec_send_packet", AVERROR(EIO)},
                                     {"avcodec_receive_frame", AVERROR(EIO)}};
  std::vector<uint8_t> output;
  for (const decode_failure &failure : failures) {
    SCOPED_TRACE(failure.call);
    setenv("FFMPEG_SHIM_FAIL", failure.call, 1);
    EXPECT_EQ(decode(decoder, &output), failure.result);
    for (uint8_t byte : output) ASSERT_EQ(byte, 0xa5);
    unsetenv("FFMPEG_SHIM_FAIL");
    EXPECT_EQ(decode(decoder, &output), library_.output_bytes);
  }
  library_.destroy(decoder);
}

// A packet that FFmpeg took (and decoded) before it reported a failure leaves no frame behind:
// the next packet's output is that packet's audio, as from a decoder that decoded both, not the
// refused packet's frame, and no later packet is refused for frames left waiting.
TEST_P(VersionGate, PacketTakenBeforeAFailureLeavesNoFrameBehind) {
  std::vector<uint8_t> second;
  if (library_.checks_avutil) {
    cmcc_bytes packet = remote_packet_of_siren_frame(valid_siren_frames(2)[1]);
    second.assign(packet.begin(), packet.end());
  } else {
    second = msbc_encode(sine_tone(3000, 12000, msbc_frame_samples, msbc_frame_samples));
  }
  // With equal packets, a stale frame from the first could pass for the second's output.
  ASSERT_NE(second, input_);
  // Both decoders are given the same packets. Only the first call on one of them reports an error,
  // so their codec states, and hence their later outputs, must agree.
  void *refused = library_.create();
  void *reference = library_.create();
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(reference, nullptr);
  auto decode_packet = [this](void *decoder, const std::vector<uint8_t> &packet,
                              std::vector<uint8_t> *output) {
    // Sized to exactly one output, so the whole buffers can be compared.
    output->assign(library_.output_bytes, 0xa5);
    return library_.decode(decoder, packet.data(), library_.input_bytes, output->data(),
                           library_.output_bytes);
  };
  std::vector<uint8_t> output;
  std::vector<uint8_t> expected;
  // Unlike FFMPEG_SHIM_FAIL, this lets the real call take the packet before the error is reported.
  setenv("FFMPEG_SHIM_FAIL_LATE", "avcodec_send_packet", 1);
  EXPECT_EQ(decode_packet(refused, input_, &output), AVERROR(EIO));
  unsetenv("FFMPEG_SHIM_FAIL_LATE");
  EXPECT_EQ(decode_packet(reference, input_, &expected), library_.output_bytes);
  // A frame left waiting would come out in round 0 as the first packet's audio and put later
  // outputs one packet behind. Further rounds would also reveal a refusal caused by frames piling
  // up.
  for (int packet = 0; packet < 3; ++packet) {
    SCOPED_TRACE(packet);
    EXPECT_EQ(decode_packet(refused, second, &output), library_.output_bytes);
    EXPECT_EQ(decode_packet(reference, second, &expected), library_.output_bytes);
    EXPECT_TRUE(output == expected);
  }
  library_.destroy(refused);
  library_.destroy(reference);
}

// Runs every test once per library. The lambda puts the library's name in the test name in place
// of the default index; such names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(RemoteLibraries, VersionGate, ::testing::Values("r22", "cmcc"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

}  // namespace
