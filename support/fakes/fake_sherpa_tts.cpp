// The text-to-speech half of the fake sherpa-onnx C API (see fake_sherpa.h).
//
// Environment, beside the common settings:
//   FAKE_SHERPA_TTS_SAMPLE_RATE        what SherpaOnnxOfflineTtsSampleRate returns
//                                      (default 16000)
//   FAKE_SHERPA_TTS_AUDIO_SAMPLE_RATE  the sample_rate member of each generated
//                                      audio (default: the rate above)
//   FAKE_SHERPA_TTS_COUNTS             comma-separated sample counts, one per
//                                      generation in turn, the last one repeated;
//                                      an item "null" makes that generation return
//                                      null (default 1)
//   FAKE_SHERPA_TTS_VALUES             comma-separated sample values (strtof: "inf",
//                                      "nan", "0x1.fffffep-1" are fine), repeated over
//                                      the whole audio (default 0.5)
//   FAKE_SHERPA_TTS_REUSE              when set, every generation hands out the one
//                                      audio made by the first, and releasing it
//                                      frees nothing, so that the fake itself
//                                      allocates nothing per request
//
// An audio of more than 64 Mi samples gets no sample memory (samples is null):
// such counts exist only to be refused before anything reads them.
//
// Log lines:
//   SherpaOnnxCreateOfflineTts, then its configuration members
//   SherpaOnnxOfflineTtsSampleRate tts=H rate=R
//   SherpaOnnxOfflineTtsGenerateWithConfig tts=H text_bytes=N text_fnv1a=X callback=null arg=null
//     then "  text=HEX" (the first 256 bytes the library sees, in hex), the
//     generation configuration members, and "  audio=A n=N" or "  audio=0"
//   SherpaOnnxDestroyOfflineTtsGeneratedAudio audio=A, then "  stdout_offset=N", the
//     offset of standard output at that moment (-1 when it is not a file)
//   SherpaOnnxDestroyOfflineTts tts=H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fake_sherpa.h"
#include "sherpa_onnx_c_api.h"

struct SherpaOnnxOfflineTts {
  int handle;
  int generations;
};

namespace {

// The record handed out comes first, so that the release can find the handle.
struct fake_audio {
  SherpaOnnxGeneratedAudio audio;
  int handle;
  bool reused;
};

constexpr long max_sample_memory = 64l * 1024 * 1024;
constexpr size_t logged_text_bytes = 256;

fake_audio *reused_audio = nullptr;

int handle_of(const SherpaOnnxOfflineTts *tts) {
  return tts ? tts->handle : 0;
}

// Item `index` of a comma-separated list, the last item when the list is
// shorter; copied into `item`.
void list_item(const char *list, int index, char *item, size_t size) {
  const char *start = list;
  for (int i = 0; i < index; ++i) {
    const char *comma = strchr(start, ',');
    if (comma == nullptr) break;
    start = comma + 1;
  }
  size_t length = strcspn(start, ",");
  if (length >= size) length = size - 1;
  memcpy(item, start, length);
  item[length] = '\0';
}

void fill_samples(float *samples, long count) {
  const char *list = fake_text_setting("FAKE_SHERPA_TTS_VALUES", "0.5");
  float values[64];
  int value_count = 0;
  for (const char *next = list; value_count < 64;) {
    values[value_count++] = strtof(next, nullptr);
    const char *comma = strchr(next, ',');
    if (comma == nullptr) break;
    next = comma + 1;
  }
  for (long i = 0; i < count; ++i) samples[i] = values[i % value_count];
}

fake_audio *make_audio(long count) {
  fake_audio *made = static_cast<fake_audio *>(calloc(1, sizeof(fake_audio)));
  made->handle = fake_next_handle();
  made->audio.n = static_cast<int32_t>(count);
  long rate = fake_setting("FAKE_SHERPA_TTS_SAMPLE_RATE", 16000);
  made->audio.sample_rate =
      static_cast<int32_t>(fake_setting("FAKE_SHERPA_TTS_AUDIO_SAMPLE_RATE", rate));
  if (count > 0 && count <= max_sample_memory) {
    float *samples = static_cast<float *>(malloc(static_cast<size_t>(count) * sizeof(float)));
    fill_samples(samples, count);
    made->audio.samples = samples;
  }
  return made;
}

uint64_t fnv1a(const char *text) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char *byte = reinterpret_cast<const unsigned char *>(text); *byte; ++byte) {
    hash = (hash ^ *byte) * 1099511628211ull;
  }
  return hash;
}

void log_text(const char *text) {
  static const char digits[] = "0123456789abcdef";
  char hex[2 * logged_text_bytes + 1];
  size_t used = 0;
  for (size_t i = 0; text[i] != '\0' && i < logged_text_bytes; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    hex[used++] = digits[byte >> 4];
    hex[used++] = digits[byte & 15];
  }
  hex[used] = '\0';
  fake_log("  text=%s", hex);
}

}  // namespace

const SherpaOnnxOfflineTts *SherpaOnnxCreateOfflineTts(const SherpaOnnxOfflineTtsConfig *config) {
  fake_log("SherpaOnnxCreateOfflineTts");
  SherpaOnnxOfflineTtsConfig rest;
  memcpy(&rest, config, sizeof rest);
  FAKE_LOG_MEMBER(config, rest, model.matcha.acoustic_model);
  FAKE_LOG_MEMBER(config, rest, model.matcha.vocoder);
  FAKE_LOG_MEMBER(config, rest, model.matcha.lexicon);
  FAKE_LOG_MEMBER(config, rest, model.matcha.tokens);
  FAKE_LOG_MEMBER(config, rest, model.matcha.data_dir);
  FAKE_LOG_MEMBER(config, rest, model.matcha.noise_scale);
  FAKE_LOG_MEMBER(config, rest, model.matcha.length_scale);
  FAKE_LOG_MEMBER(config, rest, model.matcha.dict_dir);
  FAKE_LOG_MEMBER(config, rest, model.num_threads);
  FAKE_LOG_MEMBER(config, rest, model.debug);
  FAKE_LOG_MEMBER(config, rest, model.provider);
  FAKE_LOG_MEMBER(config, rest, rule_fsts);
  FAKE_LOG_MEMBER(config, rest, max_num_sentences);
  FAKE_LOG_MEMBER(config, rest, rule_fars);
  FAKE_LOG_MEMBER(config, rest, silence_scale);
  fake_log("  other_nonzero_bytes=%zu", fake_nonzero_bytes(&rest, sizeof rest));
  if (fake_returns_null("create")) return nullptr;
  SherpaOnnxOfflineTts *tts =
      static_cast<SherpaOnnxOfflineTts *>(calloc(1, sizeof(SherpaOnnxOfflineTts)));
  tts->handle = fake_next_handle();
  return tts;
}

void SherpaOnnxDestroyOfflineTts(const SherpaOnnxOfflineTts *tts) {
  fake_log("SherpaOnnxDestroyOfflineTts tts=%d", handle_of(tts));
  free(const_cast<SherpaOnnxOfflineTts *>(tts));
}

int32_t SherpaOnnxOfflineTtsSampleRate(const SherpaOnnxOfflineTts *tts) {
  int32_t rate = static_cast<int32_t>(fake_setting("FAKE_SHERPA_TTS_SAMPLE_RATE", 16000));
  fake_log("SherpaOnnxOfflineTtsSampleRate tts=%d rate=%d", handle_of(tts), rate);
  return rate;
}

const SherpaOnnxGeneratedAudio *SherpaOnnxOfflineTtsGenerateWithConfig(
    const SherpaOnnxOfflineTts *tts, const char *text, const SherpaOnnxGenerationConfig *config,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void *arg) {
  fake_log(
      "SherpaOnnxOfflineTtsGenerateWithConfig tts=%d text_bytes=%zu text_fnv1a=%016llx "
      "callback=%s arg=%s",
      handle_of(tts), text ? strlen(text) : 0,
      static_cast<unsigned long long>(text ? fnv1a(text) : 0), callback ? "set" : "null",
      arg ? "set" : "null");
  if (text != nullptr) log_text(text);
  if (config != nullptr) {
    SherpaOnnxGenerationConfig rest;
    memcpy(&rest, config, sizeof rest);
    FAKE_LOG_MEMBER(config, rest, silence_scale);
    FAKE_LOG_MEMBER(config, rest, speed);
    fake_log("  other_nonzero_bytes=%zu", fake_nonzero_bytes(&rest, sizeof rest));
  }
  // Like the library: no synthesizer, text or configuration, no audio.
  if (tts == nullptr || text == nullptr || config == nullptr) {
    fake_log("  audio=0");
    return nullptr;
  }
  char item[32];
  list_item(fake_text_setting("FAKE_SHERPA_TTS_COUNTS", "1"), tts->generations, item, sizeof item);
  ++const_cast<SherpaOnnxOfflineTts *>(tts)->generations;
  if (fake_returns_null("result") || strcmp(item, "null") == 0) {
    fake_log("  audio=0");
    return nullptr;
  }
  long count = strtol(item, nullptr, 10);
  fake_audio *made;
  if (getenv("FAKE_SHERPA_TTS_REUSE") != nullptr) {
    if (reused_audio == nullptr) {
      reused_audio = make_audio(count);
      reused_audio->reused = true;
    }
    made = reused_audio;
  } else {
    made = make_audio(count);
  }
  fake_log("  audio=%d n=%d", made->handle, made->audio.n);
  return &made->audio;
}

void SherpaOnnxDestroyOfflineTtsGeneratedAudio(const SherpaOnnxGeneratedAudio *p) {
  const fake_audio *made = reinterpret_cast<const fake_audio *>(p);
  fake_log("SherpaOnnxDestroyOfflineTtsGeneratedAudio audio=%d", made ? made->handle : 0);
  // How much of the output has reached a regular file by now (-1 on a pipe).
  fake_log("  stdout_offset=%lld", static_cast<long long>(lseek(1, 0, SEEK_CUR)));
  if (made == nullptr || made->reused) return;
  free(const_cast<float *>(made->audio.samples));
  free(const_cast<fake_audio *>(made));
}
