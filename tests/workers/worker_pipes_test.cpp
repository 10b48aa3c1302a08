// Both workers on the pipes a host may hand them, on the fake sherpa-onnx library: ends in
// non-blocking mode, signals that interrupt the worker's waits, a reader that goes away while
// SIGPIPE is ignored, and an input that fails rather than ends. No reply is lost, a wait is spent
// in poll() rather than in a loop, and a failed read or write never passes for the orderly end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "asr_worker_harness.h"
#include "fake_sherpa_log.h"
#include "matcha_worker_harness.h"
#include "worker_process.h"
#include "workers_under_test.h"

namespace {

constexpr int read_failed_status = 12;
// The signal for which the shim installs a handler without SA_RESTART.
constexpr int interrupting_signal = SIGUSR1;

size_t count_of(const std::string &text, const std::string &line) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at += line.size()) {
    count += at == 0 || text[at - 1] == '\n';
  }
  return count;
}

class WorkerPipes : public ::testing::TestWithParam<worker_under_test> {
 protected:
  void TearDown() override {
    unlink(log_path.c_str());
    unlink(pipe_log_path.c_str());
  }

  // The launch with the shim watching the worker's standard pipes (support/fakes/platform_shim.cpp)
  // and, when asked, a handler without SA_RESTART for the interrupting signal.
  worker_launch watched(worker_launch launch, bool interruptible) const {
    launch.environment.push_back(std::string("LD_PRELOAD=") + platform_shim_library);
    launch.environment.push_back("PLATFORM_SHIM_PIPE_LOG=" + pipe_log_path);
    if (interruptible) {
      launch.environment.push_back("PLATFORM_SHIM_SIGNAL=" + std::to_string(interrupting_signal));
    }
    return launch;
  }

  // Waits until the shim has seen `line`, signalling the worker meanwhile when `interrupting`
  // once the shim's handler is in place; false when the line never comes.
  bool wait_for_pipe_log(const worker_process &child, const std::string &line,
                         bool interrupting) const {
    const std::string handler = "signal " + std::to_string(interrupting_signal) + " interrupts";
    for (int attempt = 0; attempt < 20000; ++attempt) {
      const std::string pipe_log = read_file(pipe_log_path);
      if (count_of(pipe_log, line) > 0) return true;
      if (interrupting && count_of(pipe_log, handler) > 0 &&
          kill(child.pid, interrupting_signal) != 0) {
        return false;
      }
      usleep(1000);
    }
    return false;
  }

  // No EAGAIN was retried without waiting in poll() first.
  void expect_no_spinning() const {
    const std::string pipe_log = read_file(pipe_log_path);
    EXPECT_EQ(count_of(pipe_log, "read spins"), 0u);
    EXPECT_EQ(count_of(pipe_log, "writev spins"), 0u);
  }

  // The worker on the fake, answering `replies` requests, with its calls logged.
  worker_launch launch(int replies) const {
    worker_launch launch = GetParam().launch(replies);
    launch.environment.push_back("FAKE_SHERPA_LOG=" + log_path);
    return launch;
  }

  // The names of the library calls the worker made that answer a request.
  size_t reply_calls() const {
    size_t count = 0;
    for (const std::string &name : fake_call_names(fake_calls_of(read_file(log_path)))) {
      count += name == GetParam().first_reply_call;
    }
    return count;
  }

  std::string log_path = unique_path("pipes_fake.log");
  std::string pipe_log_path = unique_path("pipes_shim.log");
};

// The host reads only once the worker has filled its output pipe and met a full non-blocking
// pipe many times over: every reply still arrives, in order.
TEST_P(WorkerPipes, NonblockingOutputReadLateLosesNoReply) {
  const worker_under_test &worker = GetParam();
  worker_launch nonblocking = watched(launch(worker.bulk_replies), false);
  nonblocking.nonblocking_output = true;
  worker_process child;
  ASSERT_TRUE(worker_start(&child, nonblocking));
  const std::string input = worker.requests(worker.bulk_replies);
  ASSERT_TRUE(worker_write(&child, input.data(), input.size()));
  // However slowly the worker runs, it has met a full pipe before the host starts to read.
  EXPECT_TRUE(wait_for_pipe_log(child, "writev EAGAIN", false)) << "the output never filled";
  usleep(300000);
  worker_outcome outcome = worker_finish(&child);
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(worker.replies_after_startup(outcome.out) == worker.replies(worker.bulk_replies));
  expect_no_spinning();
}

// Input arriving a few bytes at a time on a non-blocking pipe is waited for, not taken for the
// end of input.
TEST_P(WorkerPipes, NonblockingInputFedSlowlyIsWaitedFor) {
  const worker_under_test &worker = GetParam();
  worker_launch nonblocking = watched(launch(20), false);
  nonblocking.nonblocking_input = true;
  worker_feed slowly;
  slowly.piece_bytes = 5;
  slowly.pause_microseconds = 10000;
  worker_outcome outcome = run_worker(nonblocking, worker.requests(20), slowly);
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(worker.replies_after_startup(outcome.out) == worker.replies(20));
  EXPECT_GT(count_of(read_file(pipe_log_path), "read EAGAIN"), 0u) << "the input never ran dry";
  expect_no_spinning();
}

// A library loaded into the worker (one the host preloads, a profiler's say) may install a signal
// handler without SA_RESTART. A signal that arrives while the worker waits then interrupts the
// call it waits in: a read or write on a blocking pipe, or poll() on a non-blocking one. The
// worker takes up its wait again, and every reply still arrives, in order.
TEST_P(WorkerPipes, SignalWhileWaitingIsNotAFailure) {
  const worker_under_test &worker = GetParam();
  struct interrupted_wait {
    const char *name;
    bool nonblocking_input;
    bool nonblocking_output;
    // The host writes every request and reads nothing until the worker has been interrupted, so
    // that the worker waits to write; otherwise it waits for input.
    bool waits_to_write;
    const char *interrupted_call;  // the shim's line for it
  };
  const interrupted_wait waits[] = {
      {"read from a blocking pipe", false, false, false, "read EINTR"},
      {"poll for input", true, false, false, "poll EINTR"},
      {"write to a blocking pipe", false, false, true, "writev EINTR"},
      {"poll for room to write", false, true, true, "poll EINTR"},
  };
  for (const interrupted_wait &wait : waits) {
    SCOPED_TRACE(wait.name);
    unlink(pipe_log_path.c_str());
    const int replies = wait.waits_to_write ? worker.bulk_replies : 20;
    worker_launch interruptible = watched(launch(replies), true);
    interruptible.nonblocking_input = wait.nonblocking_input;
    interruptible.nonblocking_output = wait.nonblocking_output;
    worker_process child;
    ASSERT_TRUE(worker_start(&child, interruptible));
    const std::string input = worker.requests(replies);
    // A worker that took the signal for a failure stops reading; its status says so below.
    if (wait.waits_to_write) worker_write(&child, input.data(), input.size());
    EXPECT_TRUE(wait_for_pipe_log(child, wait.interrupted_call, true));
    if (!wait.waits_to_write) worker_write(&child, input.data(), input.size());
    worker_outcome outcome = worker_finish(&child);
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(worker.replies_after_startup(outcome.out) == worker.replies(replies));
  }
}

// A poll() that fails for another reason than a signal (the kernel without memory for the wait)
// is a failed read or write, never the end of input: the worker waiting for input ends with the
// read-failure status, the one waiting for room to write with its write-failure status.
TEST_P(WorkerPipes, FailedPollIsAFailedReadOrWrite) {
  const worker_under_test &worker = GetParam();
  for (bool waits_to_write : {false, true}) {
    SCOPED_TRACE(waits_to_write ? "waiting for room to write" : "waiting for input");
    unlink(pipe_log_path.c_str());
    const int replies = waits_to_write ? worker.bulk_replies : 1;
    worker_launch failing = watched(launch(replies), false);
    failing.environment.push_back("PLATFORM_SHIM_POLL_ERRNO=" + std::to_string(ENOMEM));
    failing.nonblocking_input = !waits_to_write;
    failing.nonblocking_output = waits_to_write;
    worker_process child;
    ASSERT_TRUE(worker_start(&child, failing));
    if (waits_to_write) {
      const std::string input = worker.requests(replies);
      worker_write(&child, input.data(), input.size());
    }
    // Once the pipe would block, the worker's next call is the poll() that fails.
    EXPECT_TRUE(wait_for_pipe_log(child, waits_to_write ? "writev EAGAIN" : "read EAGAIN", false));
    EXPECT_EQ(worker_wait(&child, 60000),
              waits_to_write ? worker.write_failed_status : read_failed_status);
  }
}

// With SIGPIPE ignored, a write to a pipe nobody reads fails instead of killing the worker: it
// ends with its write-failure status at the first write that fails, whether that is the start-up
// output or a reply.
TEST_P(WorkerPipes, ReaderGoneWithSigpipeIgnoredEndsWithTheWriteFailureStatus) {
  const worker_under_test &worker = GetParam();
  for (bool startup_read : {false, true}) {
    SCOPED_TRACE(startup_read ? "reader gone after the start-up output" : "reader gone at once");
    unlink(log_path.c_str());
    worker_launch ignoring = launch(3);
    ignoring.sigpipe_ignored = true;
    worker_process child;
    ASSERT_TRUE(worker_start(&child, ignoring));
    if (startup_read) {
      ASSERT_TRUE(worker.read_startup(&child));
    }
    close(child.output);
    child.output = -1;
    const std::string input = worker.requests(3);
    worker_write(&child, input.data(), input.size());
    worker_outcome outcome = worker_finish(&child);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, worker.write_failed_status);
    // The reader may be gone before or after the start-up output went out; after it, the worker
    // stops at the first reply.
    if (startup_read) {
      EXPECT_EQ(reply_calls(), 1u);
    } else {
      EXPECT_LE(reply_calls(), 1u);
    }
  }
}

// A standard input that fails is not the end of input, at a message boundary (a folder, which
// cannot be read) or inside a request (a socket reset by its peer after part of a request).
TEST_P(WorkerPipes, ReadErrorIsNotTheEndOfInput) {
  const worker_under_test &worker = GetParam();
  {
    SCOPED_TRACE("standard input is a folder");
    worker_launch folder = launch(1);
    folder.input_path = ::testing::TempDir();
    worker_process child;
    ASSERT_TRUE(worker_start(&child, folder));
    worker_outcome outcome = worker_finish(&child);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, read_failed_status);
    EXPECT_EQ(worker.replies_after_startup(outcome.out), "");
  }
  {
    SCOPED_TRACE("socket reset inside a request");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    worker_launch socket_input = launch(2);
    socket_input.input_descriptor = ends[1];
    worker_process child;
    ASSERT_TRUE(worker_start(&child, socket_input));
    std::string request = worker.requests(2);
    request.pop_back();
    ASSERT_EQ(write(ends[0], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // Bytes left unread at our end make closing it a reset: the worker reads what was sent,
    // then gets ECONNRESET where the rest of the request should be.
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    close(ends[0]);
    close(ends[1]);
    worker_outcome outcome = worker_finish(&child);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, read_failed_status);
  }
}

INSTANTIATE_TEST_SUITE_P(BothWorkers, WorkerPipes, ::testing::ValuesIn(workers_on_the_fake()),
                         [](const ::testing::TestParamInfo<worker_under_test> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
