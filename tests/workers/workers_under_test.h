// The two workers as the tests of this folder drive them alike: what to send for a number of
// replies, what comes back, and the statuses that differ between them.
#ifndef VOICE_TESTS_WORKERS_WORKERS_UNDER_TEST_H
#define VOICE_TESTS_WORKERS_WORKERS_UNDER_TEST_H

#include <ostream>
#include <string>
#include <vector>

#include "worker_process.h"

struct worker_under_test {
  const char *name;
  // The worker on the fake sherpa-onnx library, set up to answer `replies` requests with replies
  // that differ from one another.
  worker_launch (*launch)(int replies);
  std::string (*requests)(int replies);
  std::string (*replies)(int replies);
  // The output after the start-up output (asr_worker's ready line, matcha_worker's sample rate),
  // with asr_worker's stream creation time set to 0; a note when the start-up output is missing.
  std::string (*replies_after_startup)(const std::string &out);
  bool (*read_startup)(worker_process *worker);
  // The library call that starts the answer to the first request.
  const char *first_reply_call;
  int write_failed_status;
  // Enough replies to fill a pipe more than once over.
  int bulk_replies;
};

std::vector<worker_under_test> workers_on_the_fake();

// How GoogleTest names a case's worker.
inline void PrintTo(const worker_under_test &worker, std::ostream *out) {
  *out << worker.name;
}

#endif
