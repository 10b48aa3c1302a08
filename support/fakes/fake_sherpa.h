// Recording and control shared by the parts of the fake sherpa-onnx C API
// library (libsherpa-onnx-c-api.so built from our own declarations, loaded by a
// worker in place of the real one through LD_LIBRARY_PATH).
//
// Environment of the process that loads the fake:
//   FAKE_SHERPA_LOG      file to which every call is appended as one line, the
//                        members of every configuration record as indented lines
//                        after it (unset: nothing is recorded)
//   FAKE_SHERPA_SAMPLES  file to which every waveform handed over is appended as
//                        raw native floats
//   FAKE_SHERPA_NULL     comma-separated list of what returns null: "create"
//                        (recognizer or synthesizer), "stream", "result" (result
//                        JSON text, offline result record, generated audio),
//                        "json" (the offline record's json member), "version"
//                        (the version string)
//   FAKE_SHERPA_JSON     result JSON text; "@samples@" in it becomes the number of
//                        samples the stream has taken, "@decoded@" the number of
//                        decoding steps run on it (default {"text":""})
//   FAKE_SHERPA_READY    decoding steps that become ready after each waveform
//                        handed to a streaming stream (default 1)
//   FAKE_SHERPA_VERSION  the version string (default: the release the build was made against)
//
// Log lines: a call is its function name followed by " key=value" arguments;
// handles are numbered in order of creation from 1. A record member is a line
// "  path=value": strings quoted as they are ("cpu"), null pointers as null,
// integers in decimal, floats with %.9g. The members that the fake does not
// list one by one are summed up by "  other_nonzero_bytes=N", the count of
// non-zero bytes of the record outside the listed members.
//
// The speech recognition part is fake_sherpa_asr.cpp, the text-to-speech part
// fake_sherpa_tts.cpp; both use only the helpers below.
#ifndef VOICE_SUPPORT_FAKES_FAKE_SHERPA_H
#define VOICE_SUPPORT_FAKES_FAKE_SHERPA_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Appends one line (a newline is added) to FAKE_SHERPA_LOG.
void fake_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Whether FAKE_SHERPA_NULL names `what`.
bool fake_returns_null(const char *what);

// An integer setting from the environment, or `fallback` when unset.
long fake_setting(const char *name, long fallback);

// A text setting from the environment, or `fallback` when unset.
const char *fake_text_setting(const char *name, const char *fallback);

// The number of the next handle: 1, 2, 3, ... over all kinds of handles.
int fake_next_handle();

// Appends `n` samples to FAKE_SHERPA_SAMPLES.
void fake_record_samples(const float *samples, int32_t n);

// One member line each.
void fake_log_member(const char *path, const char *value);
void fake_log_member(const char *path, int32_t value);
void fake_log_member(const char *path, float value);

// Non-zero bytes of a record copy whose listed members have been cleared.
size_t fake_nonzero_bytes(const void *record, size_t size);

// Logs member `path` of `*original` and clears it in `rest`, a copy of the
// record from which fake_nonzero_bytes later counts what was left unlisted.
#define FAKE_LOG_MEMBER(original, rest, path)     \
  do {                                            \
    fake_log_member(#path, (original)->path);     \
    memset(&(rest).path, 0, sizeof((rest).path)); \
  } while (0)

#endif  // VOICE_SUPPORT_FAKES_FAKE_SHERPA_H
