// What matcha_worker itself costs per reply: the fake sherpa-onnx library
// hands out one ready 60-second audio for every request (nothing generated,
// nothing allocated), so what remains is the worker's conversion in pieces of
// 4096 samples and its writing, plus the pipe to the host.
//
// Counters:
//   audio_seconds_per_second  seconds of audio delivered per wall-clock second
//                             (the real-time factor seen by the host)
//   worker_cpu_ms_per_reply   the worker's own CPU time (user + system) per reply
//   worker_realtime_factor    60 s divided by that CPU time
//   allocations_per_request   heap allocations the worker makes per request

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "worker_allocations.h"
#include "worker_process.h"

namespace {

constexpr int32_t sample_rate = 16000;
constexpr int32_t reply_samples = 60 * sample_rate;
constexpr size_t reply_bytes = 4 + 2 * static_cast<size_t>(reply_samples);

std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  memcpy(&bytes[0], &value, 4);
  return bytes;
}

std::string request() {
  const std::string text = "3 1 4 1 5 9 2 6";
  return le32(static_cast<uint32_t>(text.size())) + le32(100) + text;
}

// Starts the worker on the fake library with a ready 60-second audio. Its
// output goes to a pipe, or to `output_path` when one is given.
worker_process start_worker(const std::vector<std::string> &extra_environment,
                            const char *output_path = "") {
  worker_launch launch;
  launch.program = MATCHA_WORKER_PATH;
  launch.arguments = {"a", "v", "l", "t", "", "1", ""};
  launch.environment = {std::string("LD_LIBRARY_PATH=") + FAKE_SHERPA_ONNX_DIR,
                        "FAKE_SHERPA_TTS_SAMPLE_RATE=" + std::to_string(sample_rate),
                        "FAKE_SHERPA_TTS_COUNTS=" + std::to_string(reply_samples),
                        "FAKE_SHERPA_TTS_VALUES=0.25,-0.75,0.5,1.5,-0.1,0x1.fffffep-1,-1.0,0.001",
                        "FAKE_SHERPA_TTS_REUSE=1"};
  launch.environment.insert(launch.environment.end(), extra_environment.begin(),
                            extra_environment.end());
  launch.output_path = output_path;
  launch.error_path = "/dev/null";
  worker_process started;
  worker_start(&started, launch);
  return started;
}

bool send(worker_process *running, const std::string &bytes) {
  return worker_write(running, bytes.data(), bytes.size());
}

// Closes the worker's input, waits for its orderly end and returns its CPU seconds.
double finish_worker(worker_process *running, bool *ended_with_0) {
  const worker_outcome outcome = worker_finish(running);
  *ended_with_0 = outcome.exited && outcome.status == 0;
  return outcome.cpu_seconds;
}

// CPU seconds of a worker that starts, answers nothing and ends.
double idle_worker_cpu_seconds() {
  worker_process idle = start_worker({});
  char startup[4];
  worker_read(&idle, startup, sizeof startup, 60000);
  bool ended_with_0;
  return finish_worker(&idle, &ended_with_0);
}

void BM_SixtySecondReplyThroughPipe(benchmark::State &state) {
  double idle_cpu = idle_worker_cpu_seconds();
  worker_process running = start_worker({});
  std::vector<char> reply(reply_bytes);
  if (!worker_read(&running, reply.data(), 4, 60000)) {
    state.SkipWithError("no start-up message");
    return;
  }
  const std::string one_request = request();
  for (auto _ : state) {
    if (!send(&running, one_request) || !worker_read(&running, reply.data(), reply.size(), 60000)) {
      state.SkipWithError("worker stopped answering");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  bool ended_with_0 = false;
  double cpu = finish_worker(&running, &ended_with_0) - idle_cpu;
  if (!ended_with_0) state.SkipWithError("worker did not end with 0");
  double replies = static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply_bytes));
  state.counters["audio_seconds_per_second"] =
      benchmark::Counter(60.0 * replies, benchmark::Counter::kIsRate);
  state.counters["worker_cpu_ms_per_reply"] = 1000.0 * cpu / replies;
  state.counters["worker_realtime_factor"] = 60.0 * replies / cpu;
}
BENCHMARK(BM_SixtySecondReplyThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same replies written to /dev/null: conversion and writing without a pipe
// or a reader. One iteration is a worker run of `replies` requests.
void BM_SixtySecondRepliesToDevNull(benchmark::State &state) {
  const int replies = static_cast<int>(state.range(0));
  double idle_cpu = idle_worker_cpu_seconds();
  std::string requests;
  for (int i = 0; i < replies; ++i) requests += request();
  double cpu = 0;
  for (auto _ : state) {
    worker_process running = start_worker({}, "/dev/null");
    send(&running, requests);
    bool ended_with_0 = false;
    cpu += finish_worker(&running, &ended_with_0) - idle_cpu;
    if (!ended_with_0) {
      state.SkipWithError("worker did not end with 0");
      break;
    }
  }
  double total_replies = static_cast<double>(state.iterations()) * replies;
  state.counters["worker_cpu_ms_per_reply"] = 1000.0 * cpu / total_replies;
  state.counters["worker_realtime_factor"] = 60.0 * total_replies / cpu;
}
BENCHMARK(BM_SixtySecondRepliesToDevNull)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap allocations of a whole worker run of `request_count` requests.
long allocations_for(int request_count) {
  std::string count_file = new_allocation_count_file("matcha_worker_allocations");
  if (count_file.empty()) return -1;
  worker_process running = start_worker(allocation_counter_environment(count_file), "/dev/null");
  std::string requests;
  for (int i = 0; i < request_count; ++i) requests += request();
  send(&running, requests);
  bool ended_with_0 = false;
  finish_worker(&running, &ended_with_0);
  long count = take_allocation_count(count_file);
  return ended_with_0 ? count : -1;
}

// Runs of 1 and of 11 requests differ only by the ten requests.
void BM_AllocationsPerRequest(benchmark::State &state) {
  long one = 0, eleven = 0;
  for (auto _ : state) {
    one = allocations_for(1);
    eleven = allocations_for(11);
  }
  if (one < 0 || eleven < 0) {
    state.SkipWithError("no allocation count");
    return;
  }
  state.counters["allocations_per_run_of_1"] = static_cast<double>(one);
  state.counters["allocations_per_request"] = static_cast<double>(eleven - one) / 10.0;
}
BENCHMARK(BM_AllocationsPerRequest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
