// asr_worker's reading and dispatch in process, on the fake sherpa-onnx library: the input's first
// byte picks the kind (streaming or offline), the rest is the worker's whole standard input. The
// target holds the worker to the protocol, which it models itself: every message taken gets
// exactly one whole reply, in order, with the audio the library was handed; a malformed stream
// ends with its documented status, having read nothing past the word or the chunk that ended it;
// the end of input ends the worker with status 0.
#include "worker_harness.h"

// The worker's own releases of what the library gave it, watched so that what a worker ending by
// _exit still holds can be released after it.
namespace held {
const SherpaOnnxOnlineStream *online_stream = nullptr;
const SherpaOnnxOfflineStream *offline_stream = nullptr;
const SherpaOnnxOnlineRecognizer *online_recognizer = nullptr;
const SherpaOnnxOfflineRecognizer *offline_recognizer = nullptr;
void *utterance = nullptr;

template <typename Object>
Object *note(Object **slot, Object *made) {
  *slot = made;
  return made;
}

template <typename Object>
void forget(Object **slot, Object *released) {
  if (*slot == released) *slot = nullptr;
}

const SherpaOnnxOnlineStream *create_online_stream(const SherpaOnnxOnlineRecognizer *r) {
  return note(&online_stream, SherpaOnnxCreateOnlineStream(r));
}
void destroy_online_stream(const SherpaOnnxOnlineStream *s) {
  forget(&online_stream, s);
  SherpaOnnxDestroyOnlineStream(s);
}
const SherpaOnnxOfflineStream *create_offline_stream(const SherpaOnnxOfflineRecognizer *r) {
  return note(&offline_stream, SherpaOnnxCreateOfflineStream(r));
}
void destroy_offline_stream(const SherpaOnnxOfflineStream *s) {
  forget(&offline_stream, s);
  SherpaOnnxDestroyOfflineStream(s);
}
const SherpaOnnxOnlineRecognizer *create_online_recognizer(
    const SherpaOnnxOnlineRecognizerConfig *c) {
  return note(&online_recognizer, SherpaOnnxCreateOnlineRecognizer(c));
}
void destroy_online_recognizer(const SherpaOnnxOnlineRecognizer *r) {
  forget(&online_recognizer, r);
  SherpaOnnxDestroyOnlineRecognizer(r);
}
const SherpaOnnxOfflineRecognizer *create_offline_recognizer(
    const SherpaOnnxOfflineRecognizerConfig *c) {
  return note(&offline_recognizer, SherpaOnnxCreateOfflineRecognizer(c));
}
void destroy_offline_recognizer(const SherpaOnnxOfflineRecognizer *r) {
  forget(&offline_recognizer, r);
  SherpaOnnxDestroyOfflineRecognizer(r);
}
void *grow(void *block, size_t size) {
  void *grown = realloc(block, size);
  if (grown != nullptr) utterance = grown;
  return grown;
}
void release(void *block) {
  forget(&utterance, block);
  free(block);
}

// Whatever the worker still held when it ended.
void release_all() {
  if (online_stream != nullptr) destroy_online_stream(online_stream);
  if (offline_stream != nullptr) destroy_offline_stream(offline_stream);
  if (online_recognizer != nullptr) destroy_online_recognizer(online_recognizer);
  if (offline_recognizer != nullptr) destroy_offline_recognizer(offline_recognizer);
  if (utterance != nullptr) release(utterance);
}
}  // namespace held

#define SherpaOnnxCreateOnlineStream held::create_online_stream
#define SherpaOnnxDestroyOnlineStream held::destroy_online_stream
#define SherpaOnnxCreateOfflineStream held::create_offline_stream
#define SherpaOnnxDestroyOfflineStream held::destroy_offline_stream
#define SherpaOnnxCreateOnlineRecognizer held::create_online_recognizer
#define SherpaOnnxDestroyOnlineRecognizer held::destroy_online_recognizer
#define SherpaOnnxCreateOfflineRecognizer held::create_offline_recognizer
#define SherpaOnnxDestroyOfflineRecognizer held::destroy_offline_recognizer
#define realloc held::grow
#define free held::release

#include "asr_worker.cpp"

#undef SherpaOnnxCreateOnlineStream
#undef SherpaOnnxDestroyOnlineStream
#undef SherpaOnnxCreateOfflineStream
#undef SherpaOnnxDestroyOfflineStream
#undef SherpaOnnxCreateOnlineRecognizer
#undef SherpaOnnxDestroyOnlineRecognizer
#undef SherpaOnnxCreateOfflineRecognizer
#undef SherpaOnnxDestroyOfflineRecognizer
#undef realloc
#undef free
#undef _exit
#undef setrlimit
#undef prctl
#undef main

namespace {

// The protocol's numbers, as a host reads them in docs/PROTOCOL.md.
const uint32_t reset_word = 0xFFFFFFFFu;
const uint32_t largest_chunk = 32000;
const long tail_samples = 8000;
const long shortest_offline = 1600;
const long utterance_limit = 640000;
const int bad_message = 6;
const int ended_in_chunk = 7;
const int too_long = 9;

struct expected_run {
  std::vector<std::string> replies;  // without the ready line; "reset" stands for a reset line
  int status = 0;
  size_t input_read = 0;
};

std::string result_of(long samples) {
  return "{\"result\":{\"samples\":" + std::to_string(samples) + "},\"endpoint\":0}";
}

// What the protocol promises for `input` (the worker's standard input).
expected_run model(bool streaming, const uint8_t *input, size_t size) {
  expected_run run;
  size_t at = 0;
  bool open = false;
  long samples = 0;
  for (;;) {
    if (size - at < 4) {
      run.input_read = size;
      return run;
    }
    uint32_t word;
    memcpy(&word, input + at, 4);
    at += 4;
    if (word == reset_word) {
      run.replies.push_back("reset");
      open = true;
      samples = 0;
      continue;
    }
    if (word > largest_chunk || word % 2 != 0 || !open) {
      run.status = bad_message;
      run.input_read = at;
      return run;
    }
    if (word == 0) {
      run.replies.push_back(
          result_of(streaming ? samples + tail_samples : std::max(samples, shortest_offline)));
      open = false;
      continue;
    }
    if (size - at < word) {
      run.status = ended_in_chunk;
      run.input_read = size;
      return run;
    }
    at += word;
    samples += word / 2;
    if (!streaming && samples > utterance_limit) {
      run.status = too_long;
      run.input_read = at;
      return run;
    }
    run.replies.push_back(streaming ? result_of(samples)
                                    : "{\"result\":{\"text\":\"\"},\"endpoint\":0}");
  }
}

bool starts_with(const std::string &text, const std::string &head) {
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("FAKE_SHERPA_JSON", "{\"samples\":@samples@}", 1);
  unsetenv("FAKE_SHERPA_LOG");
  unsetenv("FAKE_SHERPA_SAMPLES");
  unsetenv("FAKE_SHERPA_NULL");
  atexit(worker_harness::print_counts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return -1;
  const bool streaming = (data[0] & 1) == 0;
  const uint8_t *input = data + 1;
  const size_t input_size = size - 1;
  worker_run run =
      run_worker_main(worker_main,
                      {"asr_worker", streaming ? "zipformer" : "sensevoice", "model.onnx",
                       "decoder.onnx", "joiner.onnx", "tokens.txt", "1", "greedy_search", ""},
                      input, input_size);
  held::release_all();
  ++worker_harness::runs;

  const expected_run expected = model(streaming, input, input_size);
  FUZZ_CHECK(run.status == expected.status);
  FUZZ_CHECK(run.input_read == expected.input_read);
  // Whole lines only: the ready line, then one per message taken.
  FUZZ_CHECK(!run.out.empty() && run.out.back() == '\n');
  std::vector<std::string> lines;
  for (size_t start = 0; start < run.out.size();) {
    size_t end = run.out.find('\n', start);
    lines.push_back(run.out.substr(start, end - start));
    start = end + 1;
  }
  FUZZ_CHECK(starts_with(lines[0], streaming ? "{\"ready\":true,\"streaming\":true,"
                                             : "{\"ready\":true,\"streaming\":false,"));
  FUZZ_CHECK(lines.size() == expected.replies.size() + 1);
  for (size_t i = 0; i < expected.replies.size(); ++i) {
    const std::string &line = lines[i + 1];
    if (expected.replies[i] == "reset") {
      FUZZ_CHECK(starts_with(line, "{\"reset\":true,\"create_stream_seconds\":"));
      FUZZ_CHECK(line.back() == '}');
    } else {
      FUZZ_CHECK(line == expected.replies[i]);
    }
    ++worker_harness::replies_checked;
  }
  return 0;
}
