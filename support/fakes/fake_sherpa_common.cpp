/*
 * Gives the fake library its shared plumbing: environment variables are looked up afresh on each
 * call, so they select logging, settings and forced failures at run time. Log lines and raw
 * samples both go through append_to_file, which keeps no descriptor open between calls. Member
 * lines pass through fake_log with a two-space indent, which marks them as belonging to the call
 * line before them.
 */
#include "fake_sherpa.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "sherpa_onnx_c_api.h"

namespace {

// Opened for every line, so that the log is complete whenever and however the
// process ends.
void append_to_file(const char *path, const void *bytes, size_t size) {
  int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  const char *next = static_cast<const char *>(bytes);
  // write may accept only part of the data, so the loop resumes after the bytes already taken.
  while (size > 0) {
    ssize_t written = write(file, next, size);
    if (written <= 0) break;
    next += written;
    size -= static_cast<size_t>(written);
  }
  close(file);
}

}  // namespace

void fake_log(const char *format, ...) {
  const char *path = getenv("FAKE_SHERPA_LOG");
  if (path == nullptr) return;
  char line[8192];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  // vsnprintf returns the untruncated length. At most 8190 characters were stored, so a longer
  // line is cut there and the newline replaces the terminator at index 8190.
  if (static_cast<size_t>(length) > sizeof line - 2) length = sizeof line - 2;
  line[length] = '\n';
  append_to_file(path, line, static_cast<size_t>(length) + 1);
}

bool fake_returns_null(const char *what) {
  const char *list = getenv("FAKE_SHERPA_NULL");
  if (list == nullptr) return false;
  size_t length = strlen(what);
  for (const char *item = list; *item != '\0';) {
    const char *comma = strchr(item, ',');
    size_t item_length = comma ? static_cast<size_t>(comma - item) : strlen(item);
    // Lengths must match too: in "create,result", "creat" is no match for the six-character first
    // item. Spaces are not trimmed.
    if (item_length == length && strncmp(item, what, length) == 0) return true;
    if (comma == nullptr) break;
    item = comma + 1;
  }
  return false;
}

long fake_setting(const char *name, long fallback) {
  const char *text = getenv(name);
  return text ? strtol(text, nullptr, 10) : fallback;
}

const char *fake_text_setting(const char *name, const char *fallback) {
  const char *text = getenv(name);
  return text ? text : fallback;
}

int fake_next_handle() {
  static int handles = 0;
  // Handles start at 1, leaving 0 free to stand for a null object in the log.
  return ++handles;
}

void fake_record_samples(const float *samples, int32_t n) {
  const char *path = getenv("FAKE_SHERPA_SAMPLES");
  if (path == nullptr || n <= 0) return;
  append_to_file(path, samples, static_cast<size_t>(n) * sizeof samples[0]);
}

void fake_log_member(const char *path, const char *value) {
  if (value == nullptr) {
    fake_log("  %s=null", path);
  } else {
    fake_log("  %s=\"%s\"", path, value);
  }
}

void fake_log_member(const char *path, int32_t value) {
  fake_log("  %s=%d", path, value);
}

void fake_log_member(const char *path, float value) {
  // Nine significant digits are enough to recover the exact float from the text.
  fake_log("  %s=%.9g", path, static_cast<double>(value));
}

size_t fake_nonzero_bytes(const void *record, size_t size) {
  const unsigned char *bytes = static_cast<const unsigned char *>(record);
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) count += bytes[i] != 0;
  return count;
}

const char *SherpaOnnxGetVersionStr(void) {
  fake_log("SherpaOnnxGetVersionStr");
  if (fake_returns_null("version")) return nullptr;
  return fake_text_setting("FAKE_SHERPA_VERSION", SHERPA_ONNX_BUILT);
}
