// A preloaded guard (LD_PRELOAD) around the calls by which the workers hand sherpa-onnx a record
// by address: each record is copied to the very end of a fresh mapping whose next page is
// inaccessible, and the library's own function is called with the copy. A library that reads
// past the end of the record as we declare it (workers/sherpa_onnx_c_api.h) then faults at once
// with SIGSEGV instead of reading whatever lies behind the worker's record.
//
//   SherpaOnnxCreateOnlineRecognizer        SherpaOnnxOnlineRecognizerConfig
//   SherpaOnnxCreateOfflineRecognizer       SherpaOnnxOfflineRecognizerConfig
//   SherpaOnnxCreateOfflineTts              SherpaOnnxOfflineTtsConfig
//   SherpaOnnxOfflineTtsGenerateWithConfig  SherpaOnnxGenerationConfig
//
// Environment of the process it is preloaded into:
//   RECORD_GUARD_LOG      file to which every guarded call appends a line
//                           RECORD PLACED DECLARED
//                         the record's name, the bytes of it placed before the inaccessible page
//                         and its size in our declarations
//   RECORD_GUARD_SHORTEN  the name of one of the records above, which is then placed one member
//                         short: the inaccessible page starts where its last declared member
//                         starts (rounded down to the record's alignment), as though we declared
//                         the record without that member (see RECORD_GUARD_KIND). A library
//                         that reads the member faults.
//
// The mapping is released once the call returns: the library copies what it keeps, and a later
// read through a kept pointer faults too. A mapping that cannot be made ends the process with
// SIGABRT rather than let a call through unguarded.

#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sherpa_onnx_c_api.h"

namespace {

struct record_kind {
  const char *name;
  size_t size;
  size_t alignment;
  size_t last_member;  // where its last declared member starts
};

// Each guarded record with its last declared member; where the record ends in a record of its own,
// the last member of that one (hr.rule_fsts, ctc_fst_decoder_config.max_active), so that the cut
// leaves all but the record's very last member in place. Should a member be declared after the one
// named, the record would (but for a member that fits in its tail padding) end more than one
// alignment unit after it, and the build stops here. sherpa-onnx 1.13.4 and 2.0.3 read each of
// these members: cut there, every record faults, and placed whole, none does. A release that never
// reads a record's last member fails the workers' guard tests on that record: move the cut back
// member by member to find the last member it does read, and note it here.
#define RECORD_GUARD_KIND(variable, record, member)                                         \
  static_assert(offsetof(record, member) + sizeof(static_cast<record *>(nullptr)->member) + \
                        alignof(record) >                                                   \
                    sizeof(record),                                                         \
                #member " is not the last member of " #record);                             \
  constexpr record_kind variable = {#record, sizeof(record), alignof(record),               \
                                    offsetof(record, member)}

RECORD_GUARD_KIND(online_recognizer_config, SherpaOnnxOnlineRecognizerConfig, hr.rule_fsts);
RECORD_GUARD_KIND(tts_config, SherpaOnnxOfflineTtsConfig, silence_scale);
#if VOICE_SHERPA_ONNX_RELEASE >= 20000
RECORD_GUARD_KIND(offline_recognizer_config, SherpaOnnxOfflineRecognizerConfig,
                  ctc_fst_decoder_config.max_active);
// 2.0.3 reads the three members of a token input only when tokens is set, so the last member it
// reads of a generation record whose input is text is tokens itself: the cut goes there.
// (The layout check holds the two members after it to the release's table.)
static_assert(offsetof(SherpaOnnxGenerationConfig, tokens_num_sentences) + sizeof(int32_t) +
                      alignof(SherpaOnnxGenerationConfig) >
                  sizeof(SherpaOnnxGenerationConfig),
              "tokens_num_sentences is not the last member of SherpaOnnxGenerationConfig");
constexpr record_kind generation_config = {
    "SherpaOnnxGenerationConfig", sizeof(SherpaOnnxGenerationConfig),
    alignof(SherpaOnnxGenerationConfig), offsetof(SherpaOnnxGenerationConfig, tokens)};
#else
RECORD_GUARD_KIND(offline_recognizer_config, SherpaOnnxOfflineRecognizerConfig, hr.rule_fsts);
RECORD_GUARD_KIND(generation_config, SherpaOnnxGenerationConfig, extra);
#endif

#undef RECORD_GUARD_KIND

struct guarded_copy {
  void *mapping;
  size_t mapping_size;
  const void *record;
};

void log_placement(const record_kind &kind, size_t placed) {
  const char *path = getenv("RECORD_GUARD_LOG");
  if (path == nullptr) return;
  char line[160];
  int length = snprintf(line, sizeof line, "%s %zu %zu\n", kind.name, placed, kind.size);
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) return;
  int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  ssize_t written = write(file, line, static_cast<size_t>(length));
  (void)written;
  close(file);
}

// The bytes of the record placed before the inaccessible page.
size_t placed_size(const record_kind &kind) {
  const char *shortened = getenv("RECORD_GUARD_SHORTEN");
  if (shortened == nullptr || strcmp(shortened, kind.name) != 0) return kind.size;
  return kind.last_member - kind.last_member % kind.alignment;
}

guarded_copy place_before_guard_page(const record_kind &kind, const void *record) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t placed = placed_size(kind);
  const size_t data_pages = placed == 0 ? 1 : (placed + page - 1) / page;
  guarded_copy copy;
  copy.mapping_size = (data_pages + 1) * page;
  copy.mapping =
      mmap(nullptr, copy.mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy.mapping == MAP_FAILED) abort();
  char *guard = static_cast<char *>(copy.mapping) + data_pages * page;
  if (mprotect(guard, page, PROT_NONE) != 0) abort();
  memcpy(guard - placed, record, placed);
  copy.record = guard - placed;
  log_placement(kind, placed);
  return copy;
}

void release(const guarded_copy &copy) {
  munmap(copy.mapping, copy.mapping_size);
}

// The library's own definition of `name`, which this shim hides.
void *next_definition(const char *name) {
  void *next = dlsym(RTLD_NEXT, name);
  if (next == nullptr) abort();
  return next;
}

}  // namespace

extern "C" {

const SherpaOnnxOnlineRecognizer *SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig *config) {
  typedef const SherpaOnnxOnlineRecognizer *function(const SherpaOnnxOnlineRecognizerConfig *);
  function *next =
      reinterpret_cast<function *>(next_definition("SherpaOnnxCreateOnlineRecognizer"));
  if (config == nullptr) return next(config);
  const guarded_copy copy = place_before_guard_page(online_recognizer_config, config);
  const SherpaOnnxOnlineRecognizer *recognizer =
      next(static_cast<const SherpaOnnxOnlineRecognizerConfig *>(copy.record));
  release(copy);
  return recognizer;
}

const SherpaOnnxOfflineRecognizer *SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig *config) {
  typedef const SherpaOnnxOfflineRecognizer *function(const SherpaOnnxOfflineRecognizerConfig *);
  function *next =
      reinterpret_cast<function *>(next_definition("SherpaOnnxCreateOfflineRecognizer"));
  if (config == nullptr) return next(config);
  const guarded_copy copy = place_before_guard_page(offline_recognizer_config, config);
  const SherpaOnnxOfflineRecognizer *recognizer =
      next(static_cast<const SherpaOnnxOfflineRecognizerConfig *>(copy.record));
  release(copy);
  return recognizer;
}

const SherpaOnnxOfflineTts *SherpaOnnxCreateOfflineTts(const SherpaOnnxOfflineTtsConfig *config) {
  typedef const SherpaOnnxOfflineTts *function(const SherpaOnnxOfflineTtsConfig *);
  function *next = reinterpret_cast<function *>(next_definition("SherpaOnnxCreateOfflineTts"));
  if (config == nullptr) return next(config);
  const guarded_copy copy = place_before_guard_page(tts_config, config);
  const SherpaOnnxOfflineTts *tts =
      next(static_cast<const SherpaOnnxOfflineTtsConfig *>(copy.record));
  release(copy);
  return tts;
}

const SherpaOnnxGeneratedAudio *SherpaOnnxOfflineTtsGenerateWithConfig(
    const SherpaOnnxOfflineTts *tts, const char *text, const SherpaOnnxGenerationConfig *config,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void *arg) {
  typedef const SherpaOnnxGeneratedAudio *function(
      const SherpaOnnxOfflineTts *, const char *, const SherpaOnnxGenerationConfig *,
      SherpaOnnxGeneratedAudioProgressCallbackWithArg, void *);
  function *next =
      reinterpret_cast<function *>(next_definition("SherpaOnnxOfflineTtsGenerateWithConfig"));
  if (config == nullptr) return next(tts, text, config, callback, arg);
  const guarded_copy copy = place_before_guard_page(generation_config, config);
  const SherpaOnnxGeneratedAudio *audio =
      next(tts, text, static_cast<const SherpaOnnxGenerationConfig *>(copy.record), callback, arg);
  release(copy);
  return audio;
}

}  // extern "C"
