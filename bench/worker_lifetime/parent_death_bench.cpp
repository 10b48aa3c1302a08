// The time from the death of a worker's parent to the worker's own end. A short-lived parent
// starts the worker, waits until it is ready (its first output) and ends; the worker must then end
// by SIGTERM, the parent-death signal it armed, while its input stays open (this process holds
// it). This process adopts the orphaned worker (child subreaper) to see when and how it ended.
//
// Manual time per iteration: from reaping the parent to reaping the worker. Counter
// ended_by_sigterm is 1 when every worker of the run ended by SIGTERM.
//
// qemu-user cannot make this process a subreaper; the benchmark then says so and measures nothing.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "worker_process.h"

namespace {

double now_seconds() {
  timespec clock;
  clock_gettime(CLOCK_MONOTONIC, &clock);
  return clock.tv_sec + clock.tv_nsec / 1e9;
}

worker_launch asr_launch() {
  worker_launch launch;
  launch.program = ASR_WORKER_PATH;
  launch.arguments = {"zipformer",     "encoder.onnx",
                      "decoder.onnx",  "joiner.onnx",
                      "tokens.txt",    "1",
                      "greedy_search", ""};
  launch.environment = {std::string("LD_LIBRARY_PATH=") + FAKE_SHERPA_ONNX_DIR};
  return launch;
}

worker_launch matcha_launch() {
  worker_launch launch;
  launch.program = MATCHA_WORKER_PATH;
  launch.arguments = {"a", "v", "l", "t", "", "1", ""};
  launch.environment = {std::string("LD_LIBRARY_PATH=") + FAKE_SHERPA_ONNX_DIR};
  return launch;
}

// The parent: starts the worker with its input on `held_input` (a pipe whose write end this
// benchmark keeps), reads its first output byte, reports the worker's pid and ends.
[[noreturn]] void run_short_lived_parent(worker_launch launch, int held_input, int report) {
  launch.input_path = "/dev/fd/" + std::to_string(held_input);
  worker_process worker;
  pid_t pid = -1;
  char first_byte;
  if (worker_start(&worker, launch) && worker_read(&worker, &first_byte, 1, 60000)) {
    pid = worker.pid;
  }
  if (write(report, &pid, sizeof pid) != sizeof pid) _exit(1);
  _exit(0);
}

void parent_death(benchmark::State &state, worker_launch (*make_launch)()) {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    state.SkipWithError("cannot become a child subreaper here (qemu-user?)");
    return;
  }
  bool all_by_sigterm = true;
  for (auto _ : state) {
    int input[2], report[2];
    if (pipe(input) != 0 || pipe(report) != 0) {
      state.SkipWithError("no pipes");
      return;
    }
    pid_t parent = fork();
    if (parent == 0) {
      close(input[1]);
      close(report[0]);
      run_short_lived_parent(make_launch(), input[0], report[1]);
    }
    close(input[0]);
    close(report[1]);
    pid_t worker = -1;
    ssize_t got = read(report[0], &worker, sizeof worker);
    close(report[0]);
    int status = 0;
    waitpid(parent, &status, 0);
    double parent_gone = now_seconds();
    if (got != sizeof worker || worker <= 0) {
      close(input[1]);
      state.SkipWithError("the worker did not start");
      return;
    }
    waitpid(worker, &status, 0);
    double worker_gone = now_seconds();
    close(input[1]);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) all_by_sigterm = false;
    state.SetIterationTime(worker_gone - parent_gone);
  }
  state.counters["ended_by_sigterm"] = all_by_sigterm ? 1 : 0;
}

BENCHMARK_CAPTURE(parent_death, asr_worker, asr_launch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(parent_death, matcha_worker, matcha_launch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
