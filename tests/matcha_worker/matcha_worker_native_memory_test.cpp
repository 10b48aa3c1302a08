// The limits as the kernel holds them for the running worker. The sanitizer build leaves this out
// (label no_sanitizer): its workers start with the shim that leaves the address-space cap
// unapplied.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matcha_worker_harness.h"

namespace {

// The soft limit, hard limit and unit of one line of /proc/<pid>/limits.
std::string limit_values(const std::string &limits, const std::string &name) {
  size_t line = limits.find(name + " ");
  if (line == std::string::npos) return "";
  std::istringstream fields(
      limits.substr(line + name.size(), limits.find('\n', line) - line - name.size()));
  std::string soft, hard, unit;
  fields >> soft >> hard >> unit;
  return soft + " " + hard + " " + unit;
}

// The limits as the kernel holds them for the running worker.
TEST_F(MatchaWorkerOnFake, RunningWorkerHasItsLimitsInForce) {
  worker_process child;
  ASSERT_TRUE(
      worker_start(&child, launch_with({}, std::vector<std::string>(std::begin(default_arguments),
                                                                    std::end(default_arguments)))));
  int32_t sample_rate = 0;
  ASSERT_TRUE(worker_read(&child, &sample_rate, 4, 60000));
  EXPECT_EQ(sample_rate, 16000);
  std::string limits = read_file("/proc/" + std::to_string(child.pid) + "/limits");
  EXPECT_EQ(limit_values(limits, "Max core file size"), "0 0 bytes") << limits;
  worker_outcome outcome = worker_finish(&child);
  EXPECT_EQ(outcome.status, 0);
  if (workers_emulated()) {
    GTEST_SKIP() << "address-space limit not checked: the worker runs under qemu-user, "
                    "which does not enforce RLIMIT_AS";
  }
  EXPECT_EQ(limit_values(limits, "Max address space"), "1572864000 1572864000 bytes") << limits;
}

}  // namespace
