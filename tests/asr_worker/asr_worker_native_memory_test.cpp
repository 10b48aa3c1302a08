// What the sanitizers' runtime would stand in front of: the address-space cap the kernel holds for
// the running worker, and an allocator that refuses to grow the utterance buffer. The sanitizer
// build leaves these out (label no_sanitizer): its workers run with the cap unapplied and with the
// sanitizer's own allocator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asr_worker_harness.h"

namespace {

using ::testing::ElementsAre;

using AsrWorkerPlatform = AsrWorkerTest;
using AsrWorkerProtocol = AsrWorkerTest;

// Reads "Max core file size 0 0 bytes" and the like from /proc/<pid>/limits.
std::vector<std::string> limit_row(pid_t pid, const std::string &name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, name.size(), name) != 0) continue;
    std::istringstream fields(line.substr(name.size()));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    return values;
  }
  return {};
}

TEST_F(AsrWorkerPlatform, RunningWorkerHoldsItsLimits) {
  worker_process child;
  ASSERT_TRUE(worker_start(&child, fake_launch("zipformer")));
  std::string ready;
  ASSERT_TRUE(worker_read_line(&child, &ready, 60000));
  EXPECT_THAT(limit_row(child.pid, "Max core file size"), ElementsAre("0", "0", "bytes"));
  EXPECT_THAT(limit_row(child.pid, "Max address space"),
              ElementsAre("2147483648", "2147483648", "bytes"));
  worker_outcome outcome = worker_finish(&child);
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(AsrWorkerProtocol, UtteranceBufferThatCannotGrowEndsWithStatusTen) {
  struct growth_case {
    const char *name;
    std::vector<size_t> chunks;  // samples per chunk
    size_t placeholders;
  };
  // Room for 16100 samples (the first chunk and a second of headroom) fits
  // under the limit; growing past it does not.
  const growth_case cases[] = {
      {"first chunk", {16000}, 0},
      {"growth past the headroom", {100, 16000, 1}, 2},
  };
  for (const growth_case &test : cases) {
    SCOPED_TRACE(test.name);
    std::string input = reset_message();
    for (size_t samples : test.chunks) input += chunk_message(distinct_samples(samples));
    input += end_message();
    worker_launch launch = fake_launch("fire_red_ctc");
    launch.environment.push_back(std::string("LD_PRELOAD=") + failing_realloc_library);
    launch.environment.push_back("FAILING_REALLOC_ABOVE=" + std::to_string(16100 * sizeof(float)));
    worker_outcome outcome = run_worker(launch, input);
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 10);
    std::vector<std::string> lines = lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 2 + test.placeholders) << outcome.out;
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i], placeholder_line);
    EXPECT_EQ(outcome.err, "");
    unlink(log_path.c_str());
  }
}

}  // namespace
