// The guard and the limits of asr_worker: what it asks of the kernel (through
// the preloaded shim; what the kernel then holds for the running process is in
// asr_worker_native_memory_test.cpp), and how it ends with its parent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "asr_worker_harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AsrWorkerPlatform : public AsrWorkerTest {
 protected:
  worker_launch shimmed_launch(const std::string &kind, bool parent_gone) const {
    worker_launch launch = fake_launch(kind);
    launch.environment.push_back(std::string("LD_PRELOAD=") + platform_shim_library);
    launch.environment.push_back("PLATFORM_SHIM_LOG=" + shim_log_path());
    if (parent_gone) launch.environment.push_back("PLATFORM_SHIM_PARENT_GONE=1");
    return launch;
  }

  std::string shim_log_path() const { return folder + "/platform.log"; }

  // The shim's lines with the process ids blanked out.
  std::vector<std::string> platform_calls() const {
    std::ifstream file(shim_log_path());
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines = lines_of(text);
    for (std::string &line : lines) {
      if (line != "getppid -> 1" && matches_fully(line, "getppid -> [0-9]+"))
        line = "getppid -> PARENT";
    }
    return lines;
  }

  void TearDown() override {
    unlink(shim_log_path().c_str());
    AsrWorkerTest::TearDown();
  }
};

std::string setrlimit_line(int resource, const char *limit) {
  return "setrlimit resource=" + std::to_string(resource) + " soft=" + limit + " hard=" + limit +
         " -> 0";
}

std::string pdeathsig_line() {
  return "prctl option=" + std::to_string(PR_SET_PDEATHSIG) + " arg2=" + std::to_string(SIGTERM) +
         " -> 0";
}

TEST_F(AsrWorkerPlatform, GuardsThenLimitsBeforeLoading) {
  for (const std::string kind : {"zipformer", "fire_red_ctc"}) {
    SCOPED_TRACE(kind);
    worker_outcome outcome = run_worker(shimmed_launch(kind, false), "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(platform_calls(), ElementsAre("getppid -> PARENT", pdeathsig_line(),
                                              "getppid -> PARENT", setrlimit_line(RLIMIT_CORE, "0"),
                                              setrlimit_line(RLIMIT_AS, "2147483648")));
    unlink(shim_log_path().c_str());
  }
}

TEST_F(AsrWorkerPlatform, ParentThatEndedDuringTheGuardEndsWithStatusThree) {
  worker_outcome outcome = run_worker(shimmed_launch("zipformer", true), reset_message());
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_THAT(platform_calls(), ElementsAre("getppid -> PARENT", pdeathsig_line(), "getppid -> 1"));
  EXPECT_THAT(log_lines(), IsEmpty());
}

// Started as a host must start it, with SIGPIPE at its default action, a worker whose output
// the host has closed ends by SIGPIPE at its next reply instead of writing into nowhere or hanging.
TEST_F(AsrWorkerPlatform, ClosedOutputEndsTheWorkerBySigpipe) {
  worker_process child;
  ASSERT_TRUE(worker_start(&child, fake_launch("zipformer")));
  std::string ready;
  ASSERT_TRUE(worker_read_line(&child, &ready, 60000));
  close(child.output);
  child.output = -1;
  ASSERT_TRUE(worker_write(&child, reset_message().data(), reset_message().size()));
  worker_outcome outcome = worker_finish(&child, 20000);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_FALSE(outcome.exited) << "status " << outcome.status;
  EXPECT_EQ(outcome.signal, SIGPIPE);
}

// The worker's parent ends while the worker waits for input: the kernel's
// SIGTERM ends the worker. A third process keeps the worker's input open, so
// that nothing but the signal can end it, and this test process adopts the
// orphans to see how they ended.
TEST_F(AsrWorkerPlatform, WorkerEndsBySigtermWhenItsParentEnds) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t parent = fork();
  if (parent == 0) {
    close(report[0]);
    worker_process child;
    std::string ready;
    pid_t pids[2] = {
        worker_start(&child, fake_launch("sensevoice")) && worker_read_line(&child, &ready, 60000)
            ? child.pid
            : -1,
        fork()};
    if (pids[1] == 0) {
      pause();
      _exit(0);
    }
    if (write(report[1], pids, sizeof pids) != sizeof pids) _exit(1);
    _exit(0);
  }
  close(report[1]);
  pid_t pids[2] = {-1, -1};
  ssize_t got = read(report[0], pids, sizeof pids);
  close(report[0]);
  int status;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof pids));
  pid_t worker = pids[0];
  pid_t holder = pids[1];
  ASSERT_GT(holder, 0);
  if (worker > 0) {
    pid_t ended = 0;
    for (int waited_ms = 0; ended == 0 && waited_ms < 10000; waited_ms += 10) {
      ended = waitpid(worker, &status, WNOHANG);
      if (ended == 0) usleep(10000);
    }
    if (ended == 0) {
      kill(worker, SIGKILL);
      waitpid(worker, &status, 0);
      ADD_FAILURE() << "the worker outlived its parent";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
  }
  kill(holder, SIGKILL);
  waitpid(holder, &status, 0);
  EXPECT_GT(worker, 0) << "no ready line";
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
