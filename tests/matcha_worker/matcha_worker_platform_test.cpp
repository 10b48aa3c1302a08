// matcha_worker and the platform: the guard and the limits it asks of the kernel (through the
// preloaded shim), and how it ends when its output or its parent goes away.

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

class MatchaWorkerGuard : public MatchaWorkerOnFake {
 protected:
  worker_launch shimmed_launch(const std::vector<std::string> &settings,
                               const std::vector<std::string> &arguments) {
    worker_launch launch = launch_with(settings, arguments);
    launch.environment.push_back(std::string("LD_PRELOAD=") + PLATFORM_SHIM_PATH);
    // Both logs in one file, so that the guard and limits show up in order with the library calls.
    launch.environment.push_back("PLATFORM_SHIM_LOG=" + log_path_);
    return launch;
  }

  std::vector<std::string> arguments_ =
      std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments));
};

TEST_F(MatchaWorkerGuard, GuardAndLimitsComeBeforeTheModelLoads) {
  unlink(log_path_.c_str());
  worker_outcome outcome = run_worker(shimmed_launch({}, arguments_), "");
  EXPECT_EQ(outcome.status, 0);
  std::vector<fake_call> calls = fake_calls_of(read_file(log_path_));
  ASSERT_GE(calls.size(), 7u);
  std::string parent = std::to_string(getpid());
  EXPECT_EQ(calls[0].line, "getppid -> " + parent);
  EXPECT_EQ(calls[1].line, "prctl option=" + std::to_string(PR_SET_PDEATHSIG) +
                               " arg2=" + std::to_string(SIGTERM) + " -> 0");
  EXPECT_EQ(calls[2].line, "getppid -> " + parent);
  EXPECT_EQ(calls[3].line,
            "setrlimit resource=" + std::to_string(RLIMIT_CORE) + " soft=0 hard=0 -> 0");
  EXPECT_EQ(calls[4].line, "setrlimit resource=" + std::to_string(RLIMIT_AS) +
                               " soft=1572864000 hard=1572864000 -> 0");
  EXPECT_EQ(calls[5].line, "SherpaOnnxGetVersionStr");
  EXPECT_EQ(calls[6].line, "SherpaOnnxCreateOfflineTts");
}

TEST_F(MatchaWorkerGuard, ParentGoneDuringTheGuardEndsWithStatus3) {
  unlink(log_path_.c_str());
  worker_outcome outcome =
      run_worker(shimmed_launch({"PLATFORM_SHIM_PARENT_GONE=1"}, arguments_), request("7"));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.out, "");
  std::vector<std::string> names = fake_call_names(fake_calls_of(read_file(log_path_)));
  EXPECT_EQ(names, (std::vector<std::string>{"getppid", "prctl", "getppid"}));
}

// Like asr_worker's own check, the thread maximum comes after the guard and the limits.
TEST_F(MatchaWorkerGuard, TooManyThreadsEndWithStatus2AfterTheGuardAndLimits) {
  unlink(log_path_.c_str());
  arguments_[5] = "9";
  worker_outcome outcome = run_worker(shimmed_launch({}, arguments_), request("7"));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  std::vector<std::string> names = fake_call_names(fake_calls_of(read_file(log_path_)));
  EXPECT_EQ(names,
            (std::vector<std::string>{"getppid", "prctl", "getppid", "setrlimit", "setrlimit"}));
}

TEST_F(MatchaWorkerGuard, WrongArgumentCountTouchesNothing) {
  unlink(log_path_.c_str());
  arguments_.pop_back();
  worker_outcome outcome = run_worker(shimmed_launch({}, arguments_), request("7"));
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(read_file(log_path_), "");
}

bool read_exactly(int descriptor, void *buffer, size_t size) {
  char *next = static_cast<char *>(buffer);
  while (size > 0) {
    ssize_t got = read(descriptor, next, size);
    if (got <= 0) return false;
    next += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Started as a host must start it, with SIGPIPE at its default action, a worker whose output the
// host closes in the middle of a long reply ends by SIGPIPE in that write, and does not hang.
TEST_F(MatchaWorkerOnFake, OutputClosedDuringAReplyEndsTheWorkerBySigpipe) {
  worker_process child;
  ASSERT_TRUE(
      worker_start(&child, launch_with({"FAKE_SHERPA_TTS_COUNTS=480000"},
                                       std::vector<std::string>(std::begin(default_arguments),
                                                                std::end(default_arguments)))));
  int32_t sample_rate = 0;
  ASSERT_TRUE(worker_read(&child, &sample_rate, 4, 60000));
  const std::string long_request = request("7");
  ASSERT_TRUE(worker_write(&child, long_request.data(), long_request.size()));
  // Part of the 960004-byte reply, so that the worker is still writing the rest.
  char start_of_reply[4096];
  ASSERT_TRUE(worker_read(&child, start_of_reply, sizeof start_of_reply, 60000));
  close(child.output);
  child.output = -1;
  worker_outcome outcome = worker_finish(&child, 20000);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_FALSE(outcome.exited) << "status " << outcome.status;
  EXPECT_EQ(outcome.signal, SIGPIPE);
}

// The worker dies by SIGTERM when the process that started it ends. This
// test takes in the orphaned worker (child subreaper) to see how it ended, and
// keeps the worker's input open itself, so that the end of input cannot race
// the signal.
TEST_F(MatchaWorkerOnFake, WorkerEndsWithItsParent) {
  worker_launch launch = launch_as_started(launch_with(
      {}, std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments))));
  exec_vectors vectors = exec_vectors_of(launch);

  // qemu-user (7.2) refuses PR_SET_CHILD_SUBREAPER; under it the test cannot
  // take in the orphan and only sees it end while its input is still open.
  bool adopted = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  if (!workers_emulated()) {
    ASSERT_TRUE(adopted);
  }
  int input[2], output[2], worker_pid_pipe[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(worker_pid_pipe), 0);
  pid_t parent = fork();
  if (parent == 0) {
    pid_t worker = fork();
    if (worker == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int descriptor : {input[0], input[1], output[0], output[1], worker_pid_pipe[0],
                             worker_pid_pipe[1], null}) {
        close(descriptor);
      }
      execve(vectors.argv[0], vectors.argv.data(), vectors.envp.data());
      _exit(127);
    }
    ssize_t written = write(worker_pid_pipe[1], &worker, sizeof worker);
    (void)written;
    for (;;) pause();
  }
  close(input[0]);
  close(output[1]);
  close(worker_pid_pipe[1]);
  pid_t worker = -1;
  bool got_pid = read_exactly(worker_pid_pipe[0], &worker, sizeof worker);
  close(worker_pid_pipe[0]);
  // The start-up message comes after the guard is armed.
  int32_t sample_rate = 0;
  bool ready = got_pid && read_exactly(output[0], &sample_rate, 4);
  kill(parent, SIGKILL);
  int status = 0;
  waitpid(parent, &status, 0);
  ASSERT_TRUE(got_pid);
  EXPECT_TRUE(ready);
  if (!adopted) {
    struct pollfd ended = {output[0], POLLIN, 0};
    char byte;
    EXPECT_TRUE(poll(&ended, 1, 60000) == 1 && read(output[0], &byte, 1) == 0);
    close(input[1]);
    close(output[0]);
    GTEST_SKIP() << "the worker ended with its parent, but under qemu-user its status cannot "
                    "be seen (no PR_SET_CHILD_SUBREAPER)";
  }
  ASSERT_EQ(waitpid(worker, &status, 0), worker);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  close(input[1]);
  close(output[0]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
