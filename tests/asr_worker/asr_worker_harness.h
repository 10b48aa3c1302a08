// Shared pieces of the asr_worker tests: the worker's messages as bytes, its
// reply lines, and a fixture that runs it on the fake sherpa-onnx library in a
// folder of its own.
#ifndef VOICE_TESTS_ASR_WORKER_ASR_WORKER_HARNESS_H
#define VOICE_TESTS_ASR_WORKER_ASR_WORKER_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "worker_process.h"

extern const char *const asr_worker_program;
extern const char *const fake_sherpa_folder;
extern const char *const real_sherpa_folder;
extern const char *const platform_shim_library;
extern const char *const failing_realloc_library;

// A new empty folder under $TMPDIR (or the system's temporary folder).
std::string make_temporary_folder(const char *name);

// Messages.
std::string length_word(uint32_t length);
std::string reset_message();
std::string end_message();
std::string chunk_message(const std::vector<int16_t> &samples);
// `count` samples that differ from one another and from zero.
std::vector<int16_t> distinct_samples(size_t count, int seed = 1);

// Replies.
const char placeholder_line[] = "{\"result\":{\"text\":\"\"},\"endpoint\":0}";
std::string result_line(const std::string &json);
bool is_reset_line(const std::string &line);
// Whether all of `text` matches the POSIX extended regular expression `pattern`.
bool matches_fully(const std::string &text, const std::string &pattern);
// Every complete line of `out`; a trailing piece without its newline is
// returned as a last line of its own only when `partial` is non-null, which
// then tells whether there was one.
std::vector<std::string> lines_of(const std::string &out, bool *partial = nullptr);

// The eight arguments for a kind, with model paths that only the fake accepts.
std::vector<std::string> arguments_for(const std::string &kind);

class AsrWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The worker on the fake library, recording into this test's folder.
  worker_launch fake_launch(const std::vector<std::string> &arguments,
                            const std::vector<std::string> &environment = {}) const;
  worker_launch fake_launch(const std::string &kind,
                            const std::vector<std::string> &environment = {}) const {
    return fake_launch(arguments_for(kind), environment);
  }

  // What the fake recorded: all lines, the call lines alone (without their
  // arguments when `names_only`), the members of the n-th configuration record
  // logged, and every sample handed over.
  std::vector<std::string> log_lines() const;
  std::vector<std::string> calls(bool names_only = false) const;
  std::vector<std::string> record_members(size_t index = 0) const;
  std::vector<float> handed_samples() const;

  std::string folder;
  std::string log_path;
  std::string samples_path;
};

#endif
