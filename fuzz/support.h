// What the fuzz targets share: the failure report, the count of decode calls, and the
// call-sequence driver of the *_api targets.
#ifndef VOICE_FUZZ_SUPPORT_H
#define VOICE_FUZZ_SUPPORT_H

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_input.h"

extern "C" {
#include <libavutil/error.h>
}

// A broken promise of a library: reported, and the target aborts so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                             \
    }                                                                                      \
  } while (0)

// Decode calls made by this process, printed when it ends so that scripts/fuzz.sh can report
// them; libFuzzer counts inputs, and one input makes many calls.
inline unsigned long long decode_calls = 0;
// Of them, the calls that returned audio.
inline unsigned long long decoded_frames = 0;

inline void print_decode_calls() {
  fprintf(stderr, "decode calls: %llu (%llu with audio)\n", decode_calls, decoded_frames);
}

// Every decode call of a target goes through here.
inline void count_decode_call() {
  static const bool printed_at_exit = atexit(print_decode_calls) == 0;
  (void)printed_at_exit;
  decode_calls++;
}

// One decoder library seen through its C interface; the object is passed as void *.
struct decoder_api {
  void *(*create)();
  int (*decode)(void *decoder, const uint8_t *input, int input_size, uint8_t *output,
                int output_capacity);
  void (*destroy)(void *decoder);
  // Null for the libraries without a concealment counter.
  uint32_t (*concealed_count)(const void *decoder);
  int frame_bytes;
  int output_bytes;
  // AVERROR_INVALIDDATA may come with the first output_bytes partly written (a sample that is
  // not finite stops the conversion half-way).
  bool partial_output_on_invalid_data;
  // Negative results other than -22 and AVERROR_INVALIDDATA are FFmpeg's errors, passed through.
  bool passes_ffmpeg_errors;
  // A frame that decodes on any object, whatever came before: the object is still usable.
  std::vector<uint8_t> good_frame;
};

// A heap block of exactly the bytes promised to the library, so that AddressSanitizer reports
// any access past them; filled with a pattern to see what the call wrote.
struct guarded_bytes {
  std::vector<uint8_t> bytes;
  explicit guarded_bytes(size_t size) : bytes(size) {
    for (size_t i = 0; i < size; i++) bytes[i] = (uint8_t)(0xA5 ^ (i * 7));
  }
  // True when nothing from byte `first` on differs from the pattern.
  bool untouched_from(size_t first) const {
    for (size_t i = first; i < bytes.size(); i++)
      if (bytes[i] != (uint8_t)(0xA5 ^ (i * 7))) return false;
    return true;
  }
};

// One decode call with every promise checked. `invalid` says the arguments break the contract.
inline int checked_decode(const decoder_api *api, void *decoder, const uint8_t *input,
                          int input_size, size_t input_bytes, uint8_t *output,
                          guarded_bytes *output_block, int output_capacity, bool invalid) {
  std::vector<uint8_t> input_before;
  if (input) input_before.assign(input, input + input_bytes);
  uint32_t concealed_before = api->concealed_count ? api->concealed_count(decoder) : 0;
  count_decode_call();
  int result = api->decode(decoder, input, input_size, output, output_capacity);
  if (input) FUZZ_CHECK(memcmp(input, input_before.data(), input_bytes) == 0);
  uint32_t concealed_after = api->concealed_count ? api->concealed_count(decoder) : 0;

  if (invalid) {
    FUZZ_CHECK(result == AVERROR(EINVAL));
    FUZZ_CHECK(output_block->untouched_from(0));
    FUZZ_CHECK(concealed_after == concealed_before);
    return result;
  }
  if (result == api->output_bytes) {
    decoded_frames++;
    FUZZ_CHECK(output_block->untouched_from((size_t)api->output_bytes));
  } else if (result == AVERROR_INVALIDDATA) {
    FUZZ_CHECK(output_block->untouched_from(
        api->partial_output_on_invalid_data ? (size_t)api->output_bytes : 0));
  } else {
    FUZZ_CHECK(api->passes_ffmpeg_errors && result < 0);
    FUZZ_CHECK(output_block->untouched_from(0));
  }
  // A call conceals at most its own frame.
  FUZZ_CHECK(concealed_after - concealed_before <= 1);
  return result;
}

// Runs the operations of fuzz_input.h on one object, then checks that a good frame still decodes.
inline void run_api_sequence(const decoder_api *api, const uint8_t *data, size_t size) {
  byte_source source = {data, size, 0};
  void *decoder = api->create();
  FUZZ_CHECK(decoder != nullptr);
  const int frame = api->frame_bytes;
  const int output_bytes = api->output_bytes;

  while (!source_empty(&source)) {
    uint8_t op = take_byte(&source);
    int kind = op & 7;
    if (kind == api_op_recreate) {
      api->destroy(decoder);
      api->destroy(nullptr);
      if (api->concealed_count) FUZZ_CHECK(api->concealed_count(nullptr) == 0);
      decoder = api->create();
      FUZZ_CHECK(decoder != nullptr);
      if (api->concealed_count) FUZZ_CHECK(api->concealed_count(decoder) == 0);
      continue;
    }

    int input_size = frame;
    int capacity = output_bytes;
    int null_choice = -1;
    bool invalid = false;
    if (kind < api_op_wrong_size) {
      capacity = output_bytes + (op >> 3) * 16;
    } else {
      uint8_t choice = take_byte(&source);
      int k = choice >> 2;
      invalid = true;
      if (kind == api_op_wrong_size) {
        const int sizes[4] = {frame - 1 - k % frame, frame + 1 + k, -1 - k,
                              k % 2 ? INT_MAX : INT_MIN};
        input_size = sizes[choice & 3];
      } else if (kind == api_op_small_capacity) {
        const int capacities[4] = {output_bytes - 1 - k % output_bytes, -1 - k, INT_MIN,
                                   output_bytes - 1};
        capacity = capacities[choice & 3];
      } else {
        null_choice = choice % 3;
      }
    }

    // The input block holds what input_size promises, within reason: a library that reads
    // past a frame of the wrong size runs off the block.
    size_t input_bytes = (size_t)(input_size < 1            ? 1
                                  : input_size > frame + 64 ? frame + 64
                                                            : input_size);
    std::vector<uint8_t> input(input_bytes);
    take_bytes(&source, input.data(), input_bytes < (size_t)frame ? input_bytes : (size_t)frame);
    guarded_bytes output((size_t)(capacity < 1 ? 1 : capacity));

    checked_decode(api, null_choice == 0 ? nullptr : decoder,
                   null_choice == 1 ? nullptr : input.data(), input_size, input_bytes,
                   null_choice == 2 ? nullptr : output.bytes.data(), &output, capacity, invalid);
  }

  guarded_bytes output((size_t)output_bytes);
  FUZZ_CHECK(checked_decode(api, decoder, api->good_frame.data(), frame, (size_t)frame,
                            output.bytes.data(), &output, output_bytes, false) == output_bytes);
  api->destroy(decoder);
}

#endif
