/*
 * Builds the table that lets the same tests drive two unlike workers: each row pairs a worker with
 * functions that launch it on the fake library, write its requests and predict its output. The
 * predictions rest on sample counts that the launch and request functions arrange, so a test must
 * give all three the same number of replies. What the worker really wrote goes through the row's
 * after-startup function before it is compared with the prediction.
 */
#include "workers_under_test.h"

#include <stdint.h>

#include "asr_worker_harness.h"
#include "matcha_worker_harness.h"

namespace {

// Returned in place of the replies, so that a comparison with the expected ones fails with a
// readable reason.
const std::string missing_startup = "<no start-up output>";

// asr_worker: the streaming kind, each chunk two samples, each result line the number of samples
// the stream has taken so far.
worker_launch asr_on_fake(int) {
  worker_launch launch;
  launch.program = asr_worker_program;
  launch.arguments = arguments_for("zipformer");
  launch.environment = {std::string("LD_LIBRARY_PATH=") + fake_sherpa_folder,
                        "FAKE_SHERPA_JSON={\"samples\":@samples@}"};
  return launch;
}

// The reset is itself answered, so it counts as the first reply: 3 replies take one reset and two
// chunks.
std::string asr_requests(int replies) {
  std::string input = reset_message();
  for (int i = 1; i < replies; ++i) input += chunk_message({1, 2});
  return input;
}

// Reply i + 1 follows i chunks of two samples, so 3 replies are the reset line, then 2 and 4
// samples.
std::string asr_replies(int replies) {
  std::string out = replies > 0 ? "{\"reset\":true,\"create_stream_seconds\":0}\n" : "";
  for (int i = 1; i < replies; ++i) {
    out += result_line("{\"samples\":" + std::to_string(2 * i) + "}") + "\n";
  }
  return out;
}

std::string asr_replies_after_startup(const std::string &out) {
  const size_t ready_end = out.find('\n');
  if (out.compare(0, 13, "{\"ready\":true") != 0 || ready_end == std::string::npos) {
    return missing_startup;
  }
  std::string replies = out.substr(ready_end + 1);
  const std::string reset_head = "{\"reset\":true,\"create_stream_seconds\":";
  if (replies.compare(0, reset_head.size(), reset_head) == 0) {
    // The measured time differs from run to run, so everything up to the closing brace becomes 0,
    // as asr_replies writes it.
    replies.replace(reset_head.size(), replies.find('}') - reset_head.size(), "0");
  }
  return replies;
}

bool asr_read_startup(worker_process *worker) {
  std::string ready;
  return worker_read_line(worker, &ready, 60000);
}

// matcha_worker: reply i (from 1) holds 100 + i samples.
worker_launch matcha_on_fake(int replies) {
  std::string counts = "FAKE_SHERPA_TTS_COUNTS=";
  // For 3 replies the list reads 101,102,103, the lengths matcha_replies expects.
  for (int i = 1; i <= replies; ++i) counts += (i > 1 ? "," : "") + std::to_string(100 + i);
  worker_launch launch;
  launch.program = MATCHA_WORKER_PATH;
  launch.arguments.assign(std::begin(default_arguments), std::end(default_arguments));
  launch.environment = {std::string("LD_LIBRARY_PATH=") + FAKE_SHERPA_ONNX_DIR, counts};
  return launch;
}

std::string matcha_requests(int replies) {
  std::string input;
  for (int i = 1; i <= replies; ++i) input += request(std::to_string(i));
  return input;
}

std::string matcha_replies(int replies) {
  std::string out;
  for (int i = 1; i <= replies; ++i) out += reply_of(static_cast<size_t>(100 + i), 16383);
  return out;
}

std::string matcha_replies_after_startup(const std::string &out) {
  if (out.compare(0, 4, startup(16000)) != 0) return missing_startup;
  return out.substr(4);
}

// Takes just the four bytes of the rate, leaving the replies to be read next; the value itself is
// not checked here.
bool matcha_read_startup(worker_process *worker) {
  int32_t sample_rate;
  return worker_read(worker, &sample_rate, sizeof sample_rate, 60000);
}

}  // namespace

std::vector<worker_under_test> workers_on_the_fake() {
  // The values are matched to the fields by position, so their order must follow the struct.
  return {
      {"asr_worker", asr_on_fake, asr_requests, asr_replies, asr_replies_after_startup,
       asr_read_startup, "SherpaOnnxCreateOnlineStream", 11, 3000},
      {"matcha_worker", matcha_on_fake, matcha_requests, matcha_replies,
       matcha_replies_after_startup, matcha_read_startup, "SherpaOnnxOfflineTtsGenerateWithConfig",
       6, 300},
  };
}
