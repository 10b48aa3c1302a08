// The worker runner: what a started program inherits, what its caller keeps, and the pipes and
// files it talks through. System programs stand in for the workers.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worker_process.h"

namespace {

// Every test here derives from this fixture, so the emulation check runs before each body.
// GTEST_SKIP in SetUp keeps the body from running at all, and no program is started.
class WorkerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (workers_emulated()) {
      GTEST_SKIP() << "the stand-in programs are the build machine's, not the emulated target's";
    }
  }
};

// One line of /proc/<pid>/status, e.g. the signal masks "SigBlk" and "SigIgn", as a number.
unsigned long long status_mask(const std::string &status, const std::string &name) {
  const size_t at = status.find(name + ":");
  // A missing field reads as all ones, so a check that expects zero fails instead of passing on
  // output that never held the line.
  if (at == std::string::npos) return ~0ull;
  // The kernel prints the masks in hexadecimal without a prefix, hence base 16. strtoull skips the
  // tab after the colon and stops at the line's end.
  return strtoull(status.c_str() + at + name.size() + 1, nullptr, 16);
}

worker_launch cat_launch(const std::vector<std::string> &arguments) {
  worker_launch launch;
  launch.program = "/bin/cat";
  launch.arguments = arguments;
  return launch;
}

// The caller ignores SIGPIPE and blocks SIGUSR1; the program starts with SIGPIPE at its default
// action and nothing blocked, as under a host, and the caller's own settings stay as they were.
TEST_F(WorkerProcess, ChildStartsWithDefaultSigpipeAndNoBlockedSignals) {
  struct sigaction ignore, previous_action;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, unlike a handled one, so without the runner's own
  // reset the child would inherit this setting. It must be in place before worker_start.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous_action), 0);
  sigset_t usr1, previous_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &previous_mask), 0);

  worker_process worker;
  // cat prints the status of the process that reads /proc/self, which is cat itself, so the masks
  // below are the child's and not the test's.
  ASSERT_TRUE(worker_start(&worker, cat_launch({"/proc/self/status"})));
  const worker_outcome outcome = worker_finish(&worker, 10000);

  struct sigaction now_action;
  // With a null new action sigaction only reports. The caller's settings are sampled before they
  // are restored, or the last two checks would see the restored ones.
  sigaction(SIGPIPE, nullptr, &now_action);
  sigset_t now_mask;
  // One call does both: it puts the old mask back and hands out the mask in force until now, with
  // SIGUSR1 still in it if the runner left it alone.
  sigprocmask(SIG_SETMASK, &previous_mask, &now_mask);
  sigaction(SIGPIPE, &previous_action, nullptr);

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(status_mask(outcome.out, "SigBlk"), 0u) << outcome.out;
  // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so bit 12, 0x1000.
  EXPECT_EQ(status_mask(outcome.out, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << outcome.out;
  EXPECT_EQ(now_action.sa_handler, SIG_IGN);
  EXPECT_TRUE(sigismember(&now_mask, SIGUSR1));
}

// Writing to a program that has ended fails; it neither kills the caller by SIGPIPE nor leaves
// the signal pending.
TEST_F(WorkerProcess, WritingToAnEndedWorkerFailsWithoutSigpipe) {
  struct sigaction default_action, previous_action;
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  // Under the default action an unguarded write would end the whole test program, so reaching the
  // checks is itself part of the proof.
  ASSERT_EQ(sigaction(SIGPIPE, &default_action, &previous_action), 0);
  worker_launch launch;
  launch.program = "/bin/true";
  worker_process worker;
  ASSERT_TRUE(worker_start(&worker, launch));
  // The write waits until the program's output has ended; a program still starting up could have
  // the pipe open for reading.
  EXPECT_TRUE(worker_output_ended(&worker, 10000));
  // 1 MiB is far more than a default Linux pipe holds (64 KiB), so the buffer alone cannot take it
  // all and make the write look successful.
  const std::string bytes(1 << 20, 'x');
  EXPECT_FALSE(worker_write(&worker, bytes.data(), bytes.size()));
  sigset_t pending;
  // A SIGPIPE blocked during the write would not kill at once but stay pending and strike when
  // unblocked; this looks for such a leftover.
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_EQ(worker_wait(&worker, 10000), 0);
  sigaction(SIGPIPE, &previous_action, nullptr);
}

TEST_F(WorkerProcess, EnvironmentIsExactlyTheLaunchs) {
  worker_launch launch;
  launch.program = "/usr/bin/env";
  launch.environment = {"FIRST=1", "SECOND=two words"};
  worker_process worker;
  ASSERT_TRUE(worker_start(&worker, launch));
  const worker_outcome outcome = worker_finish(&worker, 10000);
  EXPECT_EQ(outcome.status, 0);
  // A sanitizer build adds its preloads, and nothing else.
  std::string expected;
  // env prints its entries in the order it received them, so the comparison covers order as well
  // as content.
  for (const std::string &entry : launch_as_started(launch).environment) expected += entry + "\n";
  EXPECT_EQ(outcome.out, expected);
  // rfind with position 0 is a prefix test. It ties the expected text to the two literal entries,
  // so that both sides cannot agree on an environment that lost them.
  EXPECT_EQ(expected.rfind("FIRST=1\nSECOND=two words\n", 0), 0u);
}

TEST_F(WorkerProcess, EnvironmentWithSetsAndUnsetsOnTopOfOurs) {
  ASSERT_EQ(setenv("WORKER_PROCESS_TEST_KEPT", "kept", 1), 0);
  ASSERT_EQ(setenv("WORKER_PROCESS_TEST_REPLACED", "old", 1), 0);
  ASSERT_EQ(setenv("WORKER_PROCESS_TEST_REMOVED", "gone", 1), 0);
  const std::vector<std::string> environment =
      environment_with({"WORKER_PROCESS_TEST_REPLACED=new", "WORKER_PROCESS_TEST_ADDED=added"},
                       {"WORKER_PROCESS_TEST_REMOVED"});
  // Whole entries are compared and counted, so a variable listed twice gives 2 and fails where a
  // mere search would pass.
  auto count = [&](const std::string &entry) {
    int found = 0;
    for (const std::string &present : environment) found += present == entry;
    return found;
  };
  EXPECT_EQ(count("WORKER_PROCESS_TEST_KEPT=kept"), 1);
  EXPECT_EQ(count("WORKER_PROCESS_TEST_REPLACED=new"), 1);
  // The old entry has to be gone, not just followed by the new one: a lookup that stops at the
  // first match would still find it.
  EXPECT_EQ(count("WORKER_PROCESS_TEST_REPLACED=old"), 0);
  EXPECT_EQ(count("WORKER_PROCESS_TEST_ADDED=added"), 1);
  EXPECT_EQ(count("WORKER_PROCESS_TEST_REMOVED=gone"), 0);
  // The environment belongs to the whole process, so these would otherwise leak into later tests.
  unsetenv("WORKER_PROCESS_TEST_KEPT");
  unsetenv("WORKER_PROCESS_TEST_REPLACED");
  unsetenv("WORKER_PROCESS_TEST_REMOVED");
}

TEST_F(WorkerProcess, FilesTakeThePlaceOfThePipes) {
  // The process id keeps test programs running at the same time off each other's files.
  const std::string base = testing::TempDir() + "worker_process_" + std::to_string(getpid());
  const std::string input = base + ".in", output = base + ".out", error = base + ".err";
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // worker opens it.
  std::ofstream(input) << "through a file\n";
  // "-" makes cat copy its standard input, and the missing second file makes it complain and exit
  // with a failure, so one run uses all three files.
  worker_launch launch = cat_launch({"-", "/nonexistent/file"});
  launch.input_path = input;
  launch.output_path = output;
  launch.error_path = error;
  worker_process worker;
  ASSERT_TRUE(worker_start(&worker, launch));
  // -1 means the caller holds no pipe end for that stream.
  EXPECT_EQ(worker.input, -1);
  EXPECT_EQ(worker.output, -1);
  EXPECT_EQ(worker.error, -1);
  const worker_outcome outcome = worker_finish(&worker, 10000);
  EXPECT_TRUE(outcome.exited);
  EXPECT_NE(outcome.status, 0);  // the missing file
  std::stringstream written, complaint;
  written << std::ifstream(output).rdbuf();
  complaint << std::ifstream(error).rdbuf();
  EXPECT_EQ(written.str(), "through a file\n");
  EXPECT_NE(complaint.str().find("/nonexistent/file"), std::string::npos);
  unlink(input.c_str());
  unlink(output.c_str());
  unlink(error.c_str());
}

// Input fed in random pieces comes out whole, with standard error apart; reads return what the
// worker wrote, line by line or by count.
TEST_F(WorkerProcess, PipesCarryEverythingBothWays) {
  std::string input;
  // The numbers 0 to 19999 with their newlines make 108,890 bytes, more than one default 64 KiB
  // pipe can hold at a time. Since every line differs, lost or reordered pieces show.
  for (int i = 0; i < 20000; ++i) input += std::to_string(i) + "\n";
  worker_feed feed;
  feed.piece_bytes = 4096;
  feed.random_seed = 9;
  worker_outcome outcome = run_worker(cat_launch({"-", "/nonexistent/file"}), input, feed);
  EXPECT_EQ(outcome.out, input);
  EXPECT_NE(outcome.err.find("/nonexistent/file"), std::string::npos);
  EXPECT_TRUE(outcome.exited);

  worker_process worker;
  // Without arguments cat echoes its input while the pipe stays open, so the replies can be read
  // before the input is closed.
  ASSERT_TRUE(worker_start(&worker, cat_launch({})));
  const std::string lines = "first\nsecond\n";
  ASSERT_TRUE(worker_write(&worker, lines.data(), lines.size()));
  std::string line;
  // Both lines may arrive in one read, so whatever follows the first newline must be kept for the
  // next call. The newline itself is not returned.
  ASSERT_TRUE(worker_read_line(&worker, &line, 10000));
  EXPECT_EQ(line, "first");
  char bytes[3];
  ASSERT_TRUE(worker_read(&worker, bytes, 3, 10000));
  EXPECT_EQ(std::string(bytes, 3), "sec");
  // cat ends only at the end of its input, which this close gives it.
  worker_close_input(&worker);
  const worker_outcome rest = worker_finish(&worker, 10000);
  // Only what the earlier reads left over is returned: "second\n" less "sec".
  EXPECT_EQ(rest.out, "ond\n");
  EXPECT_EQ(rest.status, 0);
}

TEST_F(WorkerProcess, AWorkerPastItsTimeIsKilled) {
  worker_launch launch;
  launch.program = "/bin/sleep";
  launch.arguments = {"30"};
  // The limit runs out long before the 30 seconds of sleep, so only a kill can end the run this
  // early.
  const worker_outcome outcome = run_worker(launch, "", worker_feed(), 200);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.exited);
  EXPECT_EQ(outcome.signal, SIGKILL);

  worker_process worker;
  ASSERT_TRUE(worker_start(&worker, launch));
  EXPECT_FALSE(worker_output_ended(&worker, 100));
  // -1 cannot be mistaken for an exit status, which lies between 0 and 255.
  EXPECT_EQ(worker_wait(&worker, 100), -1);
}

TEST_F(WorkerProcess, AProgramThatCannotBeExecutedEndsWith127) {
  worker_launch launch;
  launch.program = "/nonexistent/worker";
  worker_process worker;
  // The start succeeds although the program does not exist: the failure shows only as the child's
  // exit status, 127 as in a shell.
  ASSERT_TRUE(worker_start(&worker, launch));
  EXPECT_EQ(worker_wait(&worker, 10000), 127);
}

}  // namespace
