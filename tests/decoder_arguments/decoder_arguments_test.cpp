// The argument contract the three decoder libraries share, as one table of cases over each
// library: every invalid argument (a null pointer, an input of the wrong size, an output too small)
// is refused with AVERROR(EINVAL) and touches nothing, neither the output nor the object, and
// destroy accepts null.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmcc_byte_rule.h"
#include "nanosic_internal.h"
#include "remote_cmcc.h"
#include "remote_nanosic.h"
#include "remote_r22.h"
#include "sbc_frames.h"
#include "siren_frames.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// One library's calls over an untyped object, and a packet that decodes.
struct decoder_library_calls {
  const char *name;
  int input_bytes;
  int output_bytes;
  // The object's size where this test sees its layout (remote_nanosic's), so that its bytes can
  // be compared; 0 otherwise.
  size_t object_bytes;
  void *(*create)();
  int (*decode)(void *, const uint8_t *, int, uint8_t *, int);
  void (*destroy)(void *);
  std::vector<uint8_t> (*valid_packet)();
};

void PrintTo(const decoder_library_calls &library, std::ostream *out) {
  *out << library.name;
}

const decoder_library_calls libraries[] = {
    {"nanosic", 60, 640, sizeof(nanosic_decoder),
     []() -> void * { return nanosic_decoder_create(); },
     [](void *decoder, const uint8_t *input, int size, uint8_t *output, int capacity) {
       return nanosic_decoder_decode(static_cast<nanosic_decoder *>(decoder), input, size, output,
                                     capacity);
     },
     [](void *decoder) { nanosic_decoder_destroy(static_cast<nanosic_decoder *>(decoder)); },
     // Its coefficient codes end at bit 227, the rest is filler.
     []() { return std::vector<uint8_t>(60, 0xFF); }},
    {"r22", 57, 240, 0, []() -> void * { return r22_decoder_create(); },
     [](void *decoder, const uint8_t *input, int size, uint8_t *output, int capacity) {
       return r22_decoder_decode(static_cast<r22_decoder *>(decoder), input, size, output,
                                 capacity);
     },
     [](void *decoder) { r22_decoder_destroy(static_cast<r22_decoder *>(decoder)); },
     []() {
       std::vector<uint8_t> frames = msbc_encode(sine_tone(1000, 8000, 0, 120));
       return std::vector<uint8_t>(frames.begin(), frames.begin() + msbc_frame_bytes);
     }},
    {"cmcc", 40, 640, 0, []() -> void * { return cmcc_decoder_create(); },
     [](void *decoder, const uint8_t *input, int size, uint8_t *output, int capacity) {
       return cmcc_decoder_decode(static_cast<cmcc_decoder *>(decoder), input, size, output,
                                  capacity);
     },
     [](void *decoder) { cmcc_decoder_destroy(static_cast<cmcc_decoder *>(decoder)); },
     []() {
       cmcc_bytes packet = remote_packet_of_siren_frame(valid_siren_frames(1)[0]);
       return std::vector<uint8_t>(packet.begin(), packet.end());
     }},
};

// Sizes by the library's own: an input size relative to its packet, a capacity relative to its
// output.
enum size_rule { exact, one_less, one_more, zero, minus_one, negated, int_minimum, three };

int size_by(size_rule rule, int size) {
  switch (rule) {
    case exact:
      return size;
    case one_less:
      return size - 1;
    case one_more:
      return size + 1;
    case zero:
      return 0;
    case minus_one:
      return -1;
    case negated:
      return -size;
    case int_minimum:
      return INT32_MIN;
    case three:
      return 3;
  }
  return size;
}

struct argument_case {
  const char *name;
  bool null_decoder, null_input, null_output;
  size_rule input, capacity;
  bool destroy = false;  // destroy(nullptr) instead of a decode call
};

const argument_case argument_cases[] = {
    {"destroy null", true, false, false, exact, exact, true},
    {"null decoder", true, false, false, exact, exact},
    {"null input", false, true, false, exact, exact},
    {"null output", false, false, true, exact, exact},
    {"all null", true, true, true, exact, exact},
    {"null decoder, bad sizes", true, false, false, three, three},
    {"input one short", false, false, false, one_less, exact},
    {"input one long", false, false, false, one_more, exact},
    {"input 0", false, false, false, zero, exact},
    {"input negative", false, false, false, negated, exact},
    {"capacity one short", false, false, false, exact, one_less},
    {"capacity 0", false, false, false, exact, zero},
    {"capacity -1", false, false, false, exact, minus_one},
    {"capacity negative", false, false, false, exact, negated},
    {"capacity INT_MIN", false, false, false, exact, int_minimum},
};

class DecoderArguments : public testing::TestWithParam<decoder_library_calls> {};

// Each case against an object with some history, and a twin object given the same history but
// none of the refused calls: after every case both decode the next packet alike.
TEST_P(DecoderArguments, ErrorsTouchNothing) {
  const decoder_library_calls &library = GetParam();
  const std::vector<uint8_t> packet = library.valid_packet();
  void *decoder = library.create();
  void *twin = library.create();
  ASSERT_NE(decoder, nullptr);
  ASSERT_NE(twin, nullptr);
  uint8_t output[4096], twin_output[4096];
  ASSERT_EQ(library.decode(decoder, packet.data(), library.input_bytes, output, 4096),
            library.output_bytes);
  ASSERT_EQ(library.decode(twin, packet.data(), library.input_bytes, twin_output, 4096),
            library.output_bytes);
  for (const argument_case &c : argument_cases) {
    SCOPED_TRACE(c.name);
    if (c.destroy) {
      // Accepted without a crash, like free().
      library.destroy(nullptr);
      continue;
    }
    std::vector<uint8_t> object_before(static_cast<uint8_t *>(decoder),
                                       static_cast<uint8_t *>(decoder) + library.object_bytes);
    memset(output, 0x5A, sizeof output);
    int result =
        library.decode(c.null_decoder ? nullptr : decoder, c.null_input ? nullptr : packet.data(),
                       size_by(c.input, library.input_bytes), c.null_output ? nullptr : output,
                       size_by(c.capacity, library.output_bytes));
    EXPECT_EQ(result, AVERROR(EINVAL));
    EXPECT_EQ(result, -22);
    for (uint8_t byte : output) ASSERT_EQ(byte, 0x5A);
    if (library.object_bytes > 0) {
      EXPECT_EQ(0, memcmp(object_before.data(), decoder, library.object_bytes));
    }
    // The object is still usable, and in the state its twin is in.
    ASSERT_EQ(library.decode(decoder, packet.data(), library.input_bytes, output, 4096),
              library.output_bytes);
    ASSERT_EQ(library.decode(twin, packet.data(), library.input_bytes, twin_output, 4096),
              library.output_bytes);
    EXPECT_EQ(0, memcmp(output, twin_output, static_cast<size_t>(library.output_bytes)));
  }
  if (library.object_bytes > 0) {
    EXPECT_EQ(nanosic_decoder_concealed_count(static_cast<nanosic_decoder *>(decoder)), 0u);
  }
  library.destroy(twin);
  library.destroy(decoder);
}

INSTANTIATE_TEST_SUITE_P(Libraries, DecoderArguments, testing::ValuesIn(libraries),
                         [](const testing::TestParamInfo<decoder_library_calls> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
