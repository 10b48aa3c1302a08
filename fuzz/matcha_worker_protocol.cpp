// matcha_worker's reading and dispatch in process, on the fake sherpa-onnx library: the input is
// the worker's whole standard input. The target holds the worker to the protocol, which it models
// itself: the sample rate first, then for every request taken exactly one whole reply, in order,
// with the audio the library generated for it as 16-bit PCM; a request out of range or cut short
// ends the worker with status 0, having read nothing past the field that ended it.
#include "worker_harness.h"

#include "matcha_worker.cpp"

#undef _exit
#undef setrlimit
#undef prctl
#undef main

namespace {

// The protocol's limits, as a host reads them in docs/PROTOCOL.md.
const uint32_t longest_text = 8192;
const uint32_t largest_scale = 200;
// The fake's audio: reply i (from 0) holds min(i + 1, 10) samples, the values below in turn.
const char sample_counts[] = "1,2,3,4,5,6,7,8,9,10";
const char sample_values[] = "0.5,-0.25,1.5,nan,-2";
const int16_t pcm_values[] = {16383, -8191, 32767, 0, -32767};
const int32_t sample_rate = 16000;

std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  memcpy(&bytes[0], &value, 4);
  return bytes;
}

std::string reply_of(int index) {
  const int count = index + 1 < 10 ? index + 1 : 10;
  std::string reply = le32(static_cast<uint32_t>(2 * count));
  for (int i = 0; i < count; ++i) {
    const int16_t sample = pcm_values[i % 5];
    reply.append(reinterpret_cast<const char *>(&sample), 2);
  }
  return reply;
}

struct expected_run {
  std::string out;
  size_t input_read = 0;
  int replies = 0;
};

// What the protocol promises for `input` (the worker's standard input).
expected_run model(const uint8_t *input, size_t size) {
  expected_run run;
  run.out = le32(static_cast<uint32_t>(sample_rate));
  size_t at = 0;
  for (int reply = 0;; ++reply) {
    uint32_t text_length;
    uint32_t scale;
    if (size - at < 4) break;
    memcpy(&text_length, input + at, 4);
    at += 4;
    if (text_length == 0 || text_length > longest_text) {
      run.input_read = at;
      return run;
    }
    if (size - at < 4) break;
    memcpy(&scale, input + at, 4);
    at += 4;
    if (scale > largest_scale) {
      run.input_read = at;
      return run;
    }
    if (size - at < text_length) break;
    at += text_length;
    run.out += reply_of(reply);
    ++run.replies;
  }
  run.input_read = size;
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("FAKE_SHERPA_TTS_COUNTS", sample_counts, 1);
  setenv("FAKE_SHERPA_TTS_VALUES", sample_values, 1);
  unsetenv("FAKE_SHERPA_TTS_SAMPLE_RATE");
  unsetenv("FAKE_SHERPA_TTS_AUDIO_SAMPLE_RATE");
  unsetenv("FAKE_SHERPA_TTS_REUSE");
  unsetenv("FAKE_SHERPA_LOG");
  unsetenv("FAKE_SHERPA_NULL");
  atexit(worker_harness::print_counts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  worker_run run = run_worker_main(
      worker_main,
      {"matcha_worker", "acoustic.onnx", "vocoder.onnx", "lexicon.txt", "tokens.txt", "", "1", ""},
      data, size);
  ++worker_harness::runs;
  const expected_run expected = model(data, size);
  FUZZ_CHECK(run.status == 0);
  FUZZ_CHECK(run.input_read == expected.input_read);
  FUZZ_CHECK(run.out == expected.out);
  worker_harness::replies_checked += static_cast<unsigned long long>(expected.replies);
  return 0;
}
