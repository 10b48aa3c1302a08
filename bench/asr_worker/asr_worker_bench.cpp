// What asr_worker adds to recognition: a 32000-byte chunk (1 s of audio)
// through the worker over pipes against the same library calls made in this
// process. Both run on the fake sherpa-onnx library, whose calls cost next to
// nothing, so the difference is the worker's framing, conversion, reply and
// the two pipe crossings. A third measurement counts the heap allocations the
// worker process makes per streaming chunk.

#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sherpa_onnx_c_api.h"
#include "worker_allocations.h"
#include "worker_process.h"

namespace {

const char *const asr_worker_program = ASR_WORKER_PATH;
const char *const fake_sherpa_folder = FAKE_SHERPA_ONNX_DIR;

const char result_json[] =
    "{\"text\": \"ni hao\", \"tokens\": [\"ni\", \"hao\"], \"is_final\": false}";

// The four bytes are in this machine's own byte order. On a little-endian one, 32000 (0x7D00)
// becomes 00 7D 00 00.
std::string length_word(uint32_t length) {
  return std::string(reinterpret_cast<const char *>(&length), sizeof length);
}

std::string second_of_audio() {
  std::vector<int16_t> samples(16000);
  for (size_t i = 0; i < samples.size(); ++i) {
    // 7919 is odd, so the products stay distinct modulo 65536 and no sample value repeats within
    // the second. Sample 0 is -32768 and sample 1 is 7919 - 32768 = -24849.
    samples[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  }
  // The message is 32004 bytes: the length word, which does not count itself, then 16000 samples
  // of two bytes.
  return length_word(32000) +
         std::string(reinterpret_cast<const char *>(samples.data()), samples.size() * 2);
}

bool send(worker_process *worker, const std::string &bytes) {
  return worker_write(worker, bytes.data(), bytes.size());
}

// Waits up to 60000 for one line and drops its text; only its arrival matters to the callers.
bool read_reply(worker_process *worker) {
  std::string line;
  return worker_read_line(worker, &line, 60000);
}

worker_launch streaming_worker(const std::vector<std::string> &extra_environment) {
  worker_launch launch;
  launch.program = asr_worker_program;
  launch.arguments = {"zipformer",     "encoder.onnx",
                      "decoder.onnx",  "joiner.onnx",
                      "tokens.txt",    "1",
                      "greedy_search", ""};
  launch.environment = {std::string("LD_LIBRARY_PATH=") + fake_sherpa_folder,
                        std::string("FAKE_SHERPA_JSON=") + result_json};
  // Added after the common settings, so the allocation run can preload its counter while the timed
  // run passes an empty list.
  launch.environment.insert(launch.environment.end(), extra_environment.begin(),
                            extra_environment.end());
  return launch;
}

void BM_ChunkThroughWorker(benchmark::State &state) {
  worker_process child;
  // The worker's first line is read before anything is sent, and the all-ones length word gets a
  // line of its own. Both must be consumed here, or each later read would return the reply to an
  // earlier message.
  if (!worker_start(&child, streaming_worker({})) || !read_reply(&child) ||
      !send(&child, length_word(4294967295u)) || !read_reply(&child)) {
    state.SkipWithError("the worker did not start");
    worker_finish(&child);
    return;
  }
  const std::string chunk = second_of_audio();
  for (auto _ : state) {
    // Only one chunk is in flight at a time, so an iteration covers the full round trip.
    if (!send(&child, chunk) || !read_reply(&child)) {
      state.SkipWithError("the worker stopped answering");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32000);
  worker_finish(&child);
}
BENCHMARK(BM_ChunkThroughWorker)->Unit(benchmark::kMicrosecond);

// The worker's streaming steps for one chunk, in this process and without pipes.
void BM_ChunkInProcess(benchmark::State &state) {
  // Gives the library in this process the same result text that streaming_worker passes to the
  // child.
  setenv("FAKE_SHERPA_JSON", result_json, 1);
  SherpaOnnxOnlineRecognizerConfig config;
  memset(&config, 0, sizeof config);
  const SherpaOnnxOnlineRecognizer *recognizer = SherpaOnnxCreateOnlineRecognizer(&config);
  const SherpaOnnxOnlineStream *stream = SherpaOnnxCreateOnlineStream(recognizer);
  const std::string chunk = second_of_audio();
  int16_t pcm[16000];
  float samples[16000];
  char reply[4096];
  for (auto _ : state) {
    // Skips the four-byte length word, so both benchmarks work on the same samples.
    memcpy(pcm, chunk.data() + 4, sizeof pcm);
    // Maps -32768 to -1.0 and 32767 to just below 1.0.
    for (int i = 0; i < 16000; ++i) samples[i] = pcm[i] * (1.0f / 32768);
    SherpaOnnxOnlineStreamAcceptWaveform(stream, 16000, samples, 16000);
    while (SherpaOnnxIsOnlineStreamReady(recognizer, stream)) {
      SherpaOnnxDecodeOnlineStream(recognizer, stream);
    }
    const char *json = SherpaOnnxGetOnlineStreamResultAsJson(recognizer, stream);
    // The text is copied into the reply before the next call releases it.
    snprintf(reply, sizeof reply, "{\"result\":%s,\"endpoint\":0}\n", json);
    SherpaOnnxDestroyOnlineStreamResultJson(json);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32000);
  SherpaOnnxDestroyOnlineStream(stream);
  SherpaOnnxDestroyOnlineRecognizer(recognizer);
}
BENCHMARK(BM_ChunkInProcess)->Unit(benchmark::kMicrosecond);

// Runs a whole worker over one utterance of `chunks` chunks with the counter
// preloaded and returns the allocations it made, or -1.
long worker_allocations(int chunks) {
  std::string count_file = new_allocation_count_file("asr_worker_bench");
  if (count_file.empty()) return -1;
  worker_process child;
  bool answered =
      worker_start(&child, streaming_worker(allocation_counter_environment(count_file))) &&
      read_reply(&child) && send(&child, length_word(4294967295u)) && read_reply(&child);
  const std::string chunk = second_of_audio();
  for (int i = 0; answered && i < chunks; ++i) {
    answered = send(&child, chunk) && read_reply(&child);
  }
  // A zero length word closes the utterance and is answered by one line as well.
  answered = answered && send(&child, length_word(0)) && read_reply(&child);
  // The counter writes its file only as the process exits, so the worker must be finished before
  // the count is read.
  worker_outcome outcome = worker_finish(&child);
  // Taken even after a failed run, because this also removes the file.
  long allocations = take_allocation_count(count_file);
  return answered && outcome.exited && outcome.status == 0 ? allocations : -1;
}

void BM_WorkerAllocationsPerChunk(benchmark::State &state) {
  long few = 0, many = 0;
  for (auto _ : state) {
    few = worker_allocations(10);
    many = worker_allocations(1010);
  }
  if (few < 0 || many < 0) {
    state.SkipWithError("the worker did not finish");
    return;
  }
  state.counters["allocations_10_chunks"] = static_cast<double>(few);
  state.counters["allocations_1010_chunks"] = static_cast<double>(many);
  // The runs differ by 1000 chunks, so start-up and closing costs cancel out. With 500 and 2500
  // allocations, the result is 2000 / 1000 = 2 per chunk.
  state.counters["allocations_per_chunk"] = static_cast<double>(many - few) / 1000;
}
// One iteration is enough, since it already runs two whole workers and yields counts rather than a
// time.
BENCHMARK(BM_WorkerAllocationsPerChunk)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
