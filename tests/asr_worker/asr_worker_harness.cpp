/*
 * Builds the byte messages that tests send to the worker, splits and matches its replies, and
 * launches it on the fake library. A test joins messages into one input, starts the worker with a
 * launch from the fixture, then compares the reply lines with what the fake recorded. The two
 * sides share only the log and samples files in the test's folder, whose paths reach the worker
 * through its environment. A test that runs several workers removes these files between runs, so
 * that each reading covers one worker.
 */
#include "asr_worker_harness.h"

#include "fake_sherpa_log.h"

#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

const char *const asr_worker_program = ASR_WORKER_PATH;
const char *const fake_sherpa_folder = FAKE_SHERPA_ONNX_DIR;
const char *const real_sherpa_folder = SHERPA_ONNX_DIR;
const char *const platform_shim_library = PLATFORM_SHIM_PATH;
const char *const failing_realloc_library = FAILING_REALLOC_PATH;

std::string length_word(uint32_t length) {
  return std::string(reinterpret_cast<const char *>(&length), sizeof length);
}

std::string reset_message() {
  return length_word(4294967295u);
}

std::string end_message() {
  return length_word(0);
}

std::string chunk_message(const std::vector<int16_t> &samples) {
  // The length counts bytes, so 16000 samples announce 32000. An empty vector would give length 0,
  // which is the end message and not an empty chunk.
  std::string message = length_word(static_cast<uint32_t>(samples.size() * 2));
  message.append(reinterpret_cast<const char *>(samples.data()), samples.size() * 2);
  return message;
}

std::vector<int16_t> distinct_samples(size_t count, int seed) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    // 31 and 30000 share no factor, so up to 30000 samples differ; adding 1 keeps them from 1 to
    // 30000, within int16_t. Seed 1 starts with 7920, 7951.
    samples[i] = static_cast<int16_t>(1 + (seed * 7919 + static_cast<int>(i) * 31) % 30000);
  }
  return samples;
}

std::string result_line(const std::string &json) {
  return "{\"result\":" + json + ",\"endpoint\":0}";
}

bool matches_fully(const std::string &text, const std::string &pattern) {
  regex_t expression;
  // The parentheses make both anchors hold for the whole pattern; without them "a|b" would become
  // "^a|b$" and accept text that merely starts with a.
  if (regcomp(&expression, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  bool matched = regexec(&expression, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&expression);
  return matched;
}

bool is_reset_line(const std::string &line) {
  return matches_fully(line, "\\{\"reset\":true,\"create_stream_seconds\":[0-9]+\\.[0-9]{6}\\}");
}

std::vector<std::string> lines_of(const std::string &out, bool *partial) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty lines are kept. For "a\nb" the loop yields "a" and leaves start at 2, below the size of
  // 3, so "b" is the partial piece.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  if (partial != nullptr) {
    *partial = start < out.size();
    if (*partial) lines.push_back(out.substr(start));
  }
  return lines;
}

std::vector<std::string> arguments_for(const std::string &kind) {
  if (kind == "zipformer") {
    return {kind, "encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "2", "greedy_search",
            ""};
  }
  return {kind, "model.onnx", "", "", "tokens.txt", "1", "", ""};
}

std::string make_temporary_folder(const char *name) {
  const char *temporary = getenv("TMPDIR");
  std::string pattern = std::string(temporary ? temporary : P_tmpdir) + "/" + name + ".XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a null
  // character.
  path.push_back('\0');
  if (mkdtemp(path.data()) == nullptr) return "";
  return path.data();
}

void AsrWorkerTest::SetUp() {
  folder = make_temporary_folder("asr_worker_test");
  ASSERT_NE(folder, "");
  log_path = folder + "/calls.log";
  samples_path = folder + "/samples.f32";
}

void AsrWorkerTest::TearDown() {
  unlink(log_path.c_str());
  unlink(samples_path.c_str());
  // rmdir removes only an empty folder, so a fixture that adds files must delete them before it
  // calls this.
  rmdir(folder.c_str());
}

worker_launch AsrWorkerTest::fake_launch(const std::vector<std::string> &arguments,
                                         const std::vector<std::string> &environment) const {
  worker_launch launch;
  launch.program = asr_worker_program;
  launch.arguments = arguments;
  launch.environment = {std::string("LD_LIBRARY_PATH=") + fake_sherpa_folder,
                        "FAKE_SHERPA_LOG=" + log_path, "FAKE_SHERPA_SAMPLES=" + samples_path};
  launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
  return launch;
}

std::vector<std::string> AsrWorkerTest::log_lines() const {
  std::ifstream file(log_path);
  // The extra parentheses keep this from being read as a function declaration. A log that was
  // never written gives no lines.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return lines_of(text);
}

std::vector<std::string> AsrWorkerTest::calls(bool names_only) const {
  std::vector<fake_call> logged = fake_calls_in(log_path);
  if (names_only) return fake_call_names(logged);
  std::vector<std::string> found;
  for (const fake_call &call : logged) found.push_back(call.line);
  return found;
}

std::vector<std::string> AsrWorkerTest::record_members(size_t index) const {
  size_t records = 0;
  for (const fake_call &call : fake_calls_in(log_path)) {
    if (call.member_lines.empty()) continue;
    // Only calls with member lines count towards the index; an index past the last record gives an
    // empty list.
    if (records++ == index) return call.member_lines;
  }
  return {};
}

std::vector<float> AsrWorkerTest::handed_samples() const {
  std::ifstream file(samples_path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The division drops trailing bytes that do not fill a whole float.
  std::vector<float> samples(bytes.size() / sizeof(float));
  memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}
