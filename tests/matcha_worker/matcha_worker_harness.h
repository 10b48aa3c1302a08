// What the matcha_worker tests on the fake sherpa-onnx library share: requests and replies as
// bytes, files, and a fixture that runs the worker on the fake, whose log it reads back.
#ifndef VOICE_TESTS_MATCHA_WORKER_MATCHA_WORKER_HARNESS_H
#define VOICE_TESTS_MATCHA_WORKER_MATCHA_WORKER_HARNESS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sherpa_log.h"
#include "worker_process.h"

// Encodes the byte streams that cross the worker's standard input and output, runs the worker on
// them and gathers how it ended, what it wrote and which library calls the fake logged. run()
// clears the log, starts the worker with the environment from launch_with and parses the log once
// the worker has ended. A test that needs files or a live process takes its launch from
// launch_with instead, and clears and reads log_path_ itself. The order of these arguments
// matters, since the worker takes them by position.
inline const char *const default_arguments[] = {"acoustic.onnx", "vocoder.onnx", "lexicon.txt",
                                                "tokens.txt",    "rules.fst",    "2",
                                                "espeak-ng-data"};

// memcpy keeps the host's byte order, which is little-endian on a little-endian machine: 3 becomes
// 03 00 00 00.
inline std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  memcpy(&bytes[0], &value, 4);
  return bytes;
}

// The announced length is independent of the text, so a test can cut a request short: request(4,
// 100, "123") promises a byte that does not come.
inline std::string request(uint32_t text_length, uint32_t scale_percent, const std::string &text) {
  return le32(text_length) + le32(scale_percent) + text;
}

inline std::string request(const std::string &text, uint32_t scale_percent = 100) {
  return request(static_cast<uint32_t>(text.size()), scale_percent, text);
}

// The prefix counts bytes, not samples: one sample of 16383 gives 02 00 00 00 ff 3f.
inline std::string reply(const std::vector<int16_t> &samples) {
  std::string bytes = le32(static_cast<uint32_t>(2 * samples.size()));
  bytes.append(reinterpret_cast<const char *>(samples.data()), 2 * samples.size());
  return bytes;
}

inline std::string reply_of(size_t count, int16_t sample) {
  return reply(std::vector<int16_t>(count, sample));
}

// The cast keeps the bits, so a negative rate crosses in two's complement.
inline std::string startup(int32_t sample_rate) {
  return le32(static_cast<uint32_t>(sample_rate));
}

// A file that cannot be opened reads as empty, so a log that was not written looks like one
// without calls.
inline std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::string unique_path(const std::string &stem) {
  static int made = 0;
  return ::testing::TempDir() + "matcha_worker_" + std::to_string(getpid()) + "_" +
         std::to_string(++made) + "_" + stem;
}

inline float logged_float(const std::string &value) {
  return strtof(value.c_str(), nullptr);
}

// Iterating as unsigned char keeps bytes above 0x7f inside the digit table: 0xd9 gives "d9".
inline std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

// The product wraps modulo 2^64, as FNV-1a requires; the text is 16 digits and a NUL.
inline std::string fnv1a(const std::string &bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Runs the worker with its standard input from a file holding `input` and
// its standard output on `output_path`.
inline worker_outcome run_on_files(worker_launch launch, const std::string &input,
                                   const std::string &output_path) {
  launch.input_path = unique_path("input");
  launch.output_path = output_path;
  launch.error_path = "/dev/null";
  {
    // The inner scope closes the stream, so the input is on disk before the worker starts.
    std::ofstream file(launch.input_path, std::ios::binary);
    file << input;
  }
  worker_outcome outcome;
  worker_process worker;
  if (worker_start(&worker, launch)) outcome = worker_finish(&worker);
  // Only the input file is removed; the output file is left for the caller to read and delete.
  unlink(launch.input_path.c_str());
  return outcome;
}

struct fake_run {
  worker_outcome outcome;
  std::vector<fake_call> calls;
};

class MatchaWorkerOnFake : public ::testing::Test {
 protected:
  worker_launch launch_with(const std::vector<std::string> &settings,
                            const std::vector<std::string> &arguments) {
    worker_launch launch;
    launch.program = MATCHA_WORKER_PATH;
    launch.arguments = arguments;
    launch.environment = {std::string("LD_LIBRARY_PATH=") + FAKE_SHERPA_ONNX_DIR,
                          "FAKE_SHERPA_LOG=" + log_path_};
    for (const std::string &setting : settings) launch.environment.push_back(setting);
    return launch;
  }

  fake_run run(const std::vector<std::string> &settings, const std::string &input,
               const std::vector<std::string> &arguments = std::vector<std::string>(
                   std::begin(default_arguments), std::end(default_arguments))) {
    // One test may call run() many times, and without this the log could still hold the calls of
    // the run before.
    unlink(log_path_.c_str());
    fake_run result;
    result.outcome = run_worker(launch_with(settings, arguments), input);
    result.calls = fake_calls_of(read_file(log_path_));
    return result;
  }

  void TearDown() override { unlink(log_path_.c_str()); }

  std::string log_path_ = unique_path("fake.log");
};

#endif
