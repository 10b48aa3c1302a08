// asr_worker: one sherpa-onnx recognizer behind a pipe.
//
//   asr_worker KIND MODEL DECODER JOINER TOKENS THREADS DECODING_METHOD HOTWORDS
//
// KIND is "zipformer" (streaming transducer: MODEL, DECODER and JOINER are its
// encoder, decoder and joiner; HOTWORDS may be empty), "sensevoice" or
// "fire_red_ctc" (offline: MODEL is the one model file; DECODER, JOINER,
// DECODING_METHOD and HOTWORDS are not read). THREADS is 1 to 4. For zipformer
// only, VOICE_ASR_MAX_ACTIVE_PATHS (1 to 16, default 4) and
// VOICE_ASR_HOTWORDS_SCORE (0 to 10, default 2) tune the search.
//
// Once the recognizer is loaded the worker writes its ready line, then answers
// each length-prefixed message on standard input (reset, a chunk of 16 kHz PCM,
// end of utterance) with one JSON line, until its input ends. The messages,
// replies, limits and exit statuses a host needs are in docs/PROTOCOL.md; the
// statuses are the exit_status values below.

#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "sherpa_onnx_c_api.h"
#include "worker_shared.h"

namespace {

enum exit_status : int {
  status_end_of_input = 0,
  status_bad_command_line = 2,
  status_parent_gone = 3,
  status_no_recognizer = 4,
  status_no_stream = 5,
  status_bad_message = 6,
  status_input_ended_in_chunk = 7,
  status_no_result = 8,
  status_utterance_too_long = 9,
  status_no_utterance_memory = 10,
  status_write_failed = 11,
  status_read_failed = 12,
  status_other_library_version = 13,
};

constexpr int argument_count = 8;
constexpr rlim_t address_space_limit = 2147483648u;
constexpr long thread_count_limit = 4;
constexpr long active_paths_limit = 16;
constexpr float hotwords_score_limit = 10;

constexpr uint32_t reset_message = 4294967295u;
constexpr uint32_t end_of_utterance = 0;
constexpr uint32_t largest_chunk_bytes = 32000;
constexpr int chunk_samples = 16000;
constexpr int sample_rate = 16000;
// Half a second of silence lets the transducer emit the last words.
constexpr int silence_tail_samples = 8000;
constexpr size_t utterance_limit_samples = 640000;
constexpr size_t utterance_headroom_samples = 16000;
// Shorter offline utterances trip sherpa-onnx 1.13.4: SenseVoice reads past its
// feature buffer when it gets 2 to 6 feature frames, and FireRedASR CTC aborts
// the process when onnxruntime rejects an input too short for its subsampling.
// 0.1 s of audio gives enough frames for both.
constexpr size_t shortest_offline_samples = 1600;
const float silence[shortest_offline_samples] = {};

enum model_kind { kind_zipformer, kind_sense_voice, kind_fire_red_ctc };

// The search settings of the streaming kind.
struct streaming_tuning {
  int max_active_paths;
  float hotwords_score;
};

constexpr streaming_tuning default_tuning = {4, 2.0f};

// One chunk of audio as it arrives and as the library takes it.
struct chunk_buffers {
  int16_t pcm[chunk_samples];
  float samples[chunk_samples];
};

// The offline kinds' utterance so far. The buffer is never shrunk and serves
// every utterance of the process.
struct utterance_buffer {
  float *samples;
  size_t count;
  size_t capacity;
};

inline double now() {
  struct timespec clock;
  clock_gettime(CLOCK_MONOTONIC, &clock);
  return clock.tv_sec + clock.tv_nsec / 1e9;
}

// A failure ends the process at once, as in matcha_worker: _exit() runs no
// exit-time destructor beside the library's live objects.
[[noreturn]] void end_with(exit_status status) {
  _exit(status);
}

// Ask for SIGTERM when the parent ends; a parent that ended before the request
// took effect has already handed us to another process.
void tie_life_to_parent() {
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) end_with(status_parent_gone);
}

void limit_resources() {
  struct rlimit no_core_files = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core_files);
  struct rlimit address_space = {address_space_limit, address_space_limit};
  setrlimit(RLIMIT_AS, &address_space);
}

int thread_count_from_argument(const char *text) {
  // Read like atoi (leading blanks, a sign, then digits; no digits reads as 0),
  // but at full width: atoi is undefined beyond int, and glibc's would turn
  // "4294967297" into 1.
  long threads = strtol(text, nullptr, 10);
  if (threads < 1 || threads > thread_count_limit) end_with(status_bad_command_line);
  return static_cast<int>(threads);
}

// The names are compared exactly; any other ends the worker before the
// library is touched.
model_kind kind_from_argument(const char *name) {
  if (strcmp(name, "zipformer") == 0) return kind_zipformer;
  if (strcmp(name, "sensevoice") == 0) return kind_sense_voice;
  if (strcmp(name, "fire_red_ctc") == 0) return kind_fire_red_ctc;
  end_with(status_bad_command_line);
}

// A set variable must convert in full; set but empty is an error, not the
// default.
streaming_tuning tuning_from_environment() {
  streaming_tuning tuning = default_tuning;
  const char *text = getenv("VOICE_ASR_MAX_ACTIVE_PATHS");
  if (text != nullptr) {
    char *end;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > active_paths_limit) {
      end_with(status_bad_command_line);
    }
    tuning.max_active_paths = static_cast<int>(value);
  }
  text = getenv("VOICE_ASR_HOTWORDS_SCORE");
  if (text != nullptr) {
    char *end;
    float value = strtof(text, &end);
    if (end == text || *end != '\0' || !isfinite(value) || value < 0 ||
        value > hotwords_score_limit) {
      end_with(status_bad_command_line);
    }
    tuning.hotwords_score = value;
  }
  return tuning;
}

SherpaOnnxOnlineRecognizerConfig online_config_from_arguments(char **argv, int threads,
                                                              streaming_tuning tuning) {
  SherpaOnnxOnlineRecognizerConfig config;
  memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = sample_rate;
  config.feat_config.feature_dim = 80;
  config.model_config.transducer.encoder = argv[2];
  config.model_config.transducer.decoder = argv[3];
  config.model_config.transducer.joiner = argv[4];
  config.model_config.tokens = argv[5];
  config.model_config.num_threads = threads;
  config.model_config.provider = "cpu";
  config.model_config.modeling_unit = "cjkchar";
  config.decoding_method = argv[7];
  config.max_active_paths = tuning.max_active_paths;
  if (argv[8][0] != '\0') {
    config.hotwords_file = argv[8];
    config.hotwords_score = tuning.hotwords_score;
  }
  return config;
}

SherpaOnnxOfflineRecognizerConfig offline_config_from_arguments(char **argv, model_kind kind,
                                                                int threads) {
  SherpaOnnxOfflineRecognizerConfig config;
  memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = sample_rate;
  config.feat_config.feature_dim = 80;
  config.model_config.tokens = argv[5];
  config.model_config.num_threads = threads;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  if (kind == kind_fire_red_ctc) {
    config.model_config.fire_red_asr_ctc.model = argv[2];
  } else {
    config.model_config.sense_voice.model = argv[2];
    config.model_config.sense_voice.use_itn = 1;
  }
  return config;
}

// Ends the worker when standard output fails; a pipe that is only full is
// waited for.
void write_reply(struct iovec *pieces, int count) {
  if (!write_output(pieces, count)) end_with(status_write_failed);
}

void write_reply_text(const char *text, size_t length) {
  if (!write_bytes(text, length)) end_with(status_write_failed);
}

// The version string goes out exactly as the library returned it, whatever its
// length; the numbers around it fit their buffers with room to spare.
void write_ready_line(const char *version, bool streaming, double load_seconds,
                      streaming_tuning tuning) {
  char head[512];
  char tail[128];
  int head_length = snprintf(
      head, sizeof head, "{\"ready\":true,\"streaming\":%s,\"load_seconds\":%.6f,\"version\":\"",
      streaming ? "true" : "false", load_seconds);
  int tail_length =
      streaming
          ? snprintf(tail, sizeof tail, "\",\"max_active_paths\":%d,\"hotwords_score\":%.6g}\n",
                     tuning.max_active_paths, static_cast<double>(tuning.hotwords_score))
          : snprintf(tail, sizeof tail, "\"}\n");
  struct iovec pieces[] = {{head, static_cast<size_t>(head_length)},
                           {const_cast<char *>(version), strlen(version)},
                           {tail, static_cast<size_t>(tail_length)}};
  write_reply(pieces, 3);
}

// False at the end of input, a partial length word included.
bool read_length_word(uint32_t *length) {
  pipe_outcome outcome = read_input(length, sizeof *length);
  if (outcome == pipe_failed) end_with(status_read_failed);
  return outcome == pipe_complete;
}

void write_reset_line(double stream_began) {
  char line[512];
  int length = snprintf(line, sizeof line, "{\"reset\":true,\"create_stream_seconds\":%.6f}\n",
                        now() - stream_began);
  write_reply_text(line, static_cast<size_t>(length));
}

// The library's JSON object text goes in verbatim, whatever its length.
void write_result_line(const char *json) {
  static const char head[] = "{\"result\":";
  static const char tail[] = ",\"endpoint\":0}\n";
  struct iovec pieces[] = {{const_cast<char *>(head), sizeof head - 1},
                           {const_cast<char *>(json), strlen(json)},
                           {const_cast<char *>(tail), sizeof tail - 1}};
  write_reply(pieces, 3);
}

// Judged on the length word alone, before any payload is read.
void check_length_word(uint32_t length, bool utterance_open) {
  if (length > largest_chunk_bytes || length % 2 != 0) end_with(status_bad_message);
  if (!utterance_open) end_with(status_bad_message);
}

// Reads the `length` bytes of a chunk's PCM and converts them into
// chunk->samples; returns the sample count.
int read_chunk(uint32_t length, chunk_buffers *chunk) {
  pipe_outcome outcome = read_input(chunk->pcm, length);
  if (outcome == pipe_failed) end_with(status_read_failed);
  if (outcome == pipe_ended) end_with(status_input_ended_in_chunk);
  int sample_count = static_cast<int>(length / 2);
  for (int i = 0; i < sample_count; ++i) chunk->samples[i] = chunk->pcm[i] * (1.0f / 32768);
  return sample_count;
}

void write_online_result(const SherpaOnnxOnlineRecognizer *recognizer,
                         const SherpaOnnxOnlineStream *stream) {
  const char *json = SherpaOnnxGetOnlineStreamResultAsJson(recognizer, stream);
  if (json == nullptr) end_with(status_no_result);
  write_result_line(json);
  SherpaOnnxDestroyOnlineStreamResultJson(json);
}

// Answers every message until the input ends, decoding as the audio arrives.
void serve_streaming(const SherpaOnnxOnlineRecognizer *recognizer) {
  const SherpaOnnxOnlineStream *stream = nullptr;
  chunk_buffers chunk;
  uint32_t length;
  while (read_length_word(&length)) {
    if (length == reset_message) {
      // An utterance in progress is dropped without a result.
      if (stream != nullptr) SherpaOnnxDestroyOnlineStream(stream);
      double stream_began = now();
      stream = SherpaOnnxCreateOnlineStream(recognizer);
      if (stream == nullptr) end_with(status_no_stream);
      write_reset_line(stream_began);
      continue;
    }

    check_length_word(length, stream != nullptr);
    int sample_count;
    if (length == end_of_utterance) {
      memset(chunk.samples, 0, silence_tail_samples * sizeof chunk.samples[0]);
      sample_count = silence_tail_samples;
    } else {
      sample_count = read_chunk(length, &chunk);
    }
    SherpaOnnxOnlineStreamAcceptWaveform(stream, sample_rate, chunk.samples, sample_count);
    if (length == end_of_utterance) SherpaOnnxOnlineStreamInputFinished(stream);
    // Decode all the audio sent so far before answering.
    while (SherpaOnnxIsOnlineStreamReady(recognizer, stream)) {
      SherpaOnnxDecodeOnlineStream(recognizer, stream);
    }
    write_online_result(recognizer, stream);
    if (length == end_of_utterance) {
      // Every utterance needs its own reset.
      SherpaOnnxDestroyOnlineStream(stream);
      stream = nullptr;
    }
  }

  // An unfinished utterance gets no result.
  if (stream != nullptr) SherpaOnnxDestroyOnlineStream(stream);
  SherpaOnnxDestroyOnlineRecognizer(recognizer);
}

void append_to_utterance(utterance_buffer *utterance, const float *samples, int sample_count) {
  size_t needed = utterance->count + sample_count;
  if (needed > utterance_limit_samples) end_with(status_utterance_too_long);
  if (needed > utterance->capacity) {
    size_t grown = needed + utterance_headroom_samples;
    float *bigger = static_cast<float *>(realloc(utterance->samples, grown * sizeof(float)));
    if (bigger == nullptr) end_with(status_no_utterance_memory);
    utterance->samples = bigger;
    utterance->capacity = grown;
  }
  memcpy(utterance->samples + utterance->count, samples, sample_count * sizeof(float));
  utterance->count = needed;
}

// Hands the whole utterance to the library, decodes it and writes the result.
void decode_utterance(const SherpaOnnxOfflineRecognizer *recognizer,
                      const SherpaOnnxOfflineStream *stream, utterance_buffer *utterance) {
  const float *waveform = utterance->samples;
  size_t handed = utterance->count;
  if (utterance->count < shortest_offline_samples) {
    // Any buffer that exists holds at least the headroom, which is more than
    // the padding needs; an utterance that never got a chunk has none.
    if (utterance->samples == nullptr) {
      waveform = silence;
    } else {
      memset(utterance->samples + utterance->count, 0,
             (shortest_offline_samples - utterance->count) * sizeof(float));
    }
    handed = shortest_offline_samples;
  }
  SherpaOnnxAcceptWaveformOffline(stream, sample_rate, waveform, static_cast<int32_t>(handed));
  SherpaOnnxDecodeOfflineStream(recognizer, stream);
  const SherpaOnnxOfflineRecognizerResult *result = SherpaOnnxGetOfflineStreamResult(stream);
  if (result == nullptr || result->json == nullptr) end_with(status_no_result);
  write_result_line(result->json);
  SherpaOnnxDestroyOfflineRecognizerResult(result);
}

// Answers every message until the input ends, collecting each utterance and
// decoding it at its end.
void serve_offline(const SherpaOnnxOfflineRecognizer *recognizer) {
  const SherpaOnnxOfflineStream *stream = nullptr;
  chunk_buffers chunk;
  utterance_buffer utterance = {nullptr, 0, 0};
  uint32_t length;
  while (read_length_word(&length)) {
    if (length == reset_message) {
      // An utterance in progress is dropped without a result.
      if (stream != nullptr) SherpaOnnxDestroyOfflineStream(stream);
      double stream_began = now();
      stream = SherpaOnnxCreateOfflineStream(recognizer);
      if (stream == nullptr) end_with(status_no_stream);
      write_reset_line(stream_began);
      utterance.count = 0;
      continue;
    }

    check_length_word(length, stream != nullptr);
    if (length != end_of_utterance) {
      int sample_count = read_chunk(length, &chunk);
      append_to_utterance(&utterance, chunk.samples, sample_count);
      static const char placeholder_line[] = "{\"result\":{\"text\":\"\"},\"endpoint\":0}\n";
      write_reply_text(placeholder_line, sizeof placeholder_line - 1);
    } else {
      decode_utterance(recognizer, stream, &utterance);
      // Every utterance needs its own reset.
      SherpaOnnxDestroyOfflineStream(stream);
      stream = nullptr;
      utterance.count = 0;
    }
  }

  // An unfinished utterance gets no result.
  if (stream != nullptr) SherpaOnnxDestroyOfflineStream(stream);
  SherpaOnnxDestroyOfflineRecognizer(recognizer);
  free(utterance.samples);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != argument_count + 1) end_with(status_bad_command_line);

  tie_life_to_parent();
  limit_resources();

  int threads = thread_count_from_argument(argv[6]);
  model_kind kind = kind_from_argument(argv[1]);
  bool streaming = kind == kind_zipformer;
  streaming_tuning tuning = streaming ? tuning_from_environment() : default_tuning;
  // Nothing of the library but its version is used before the version passes.
  const char *version = SherpaOnnxGetVersionStr();
  if (!library_version_accepted(version)) end_with(status_other_library_version);

  // The load time covers building the configuration and creating the recognizer.
  double began = now();
  if (streaming) {
    SherpaOnnxOnlineRecognizerConfig config = online_config_from_arguments(argv, threads, tuning);
    const SherpaOnnxOnlineRecognizer *recognizer = SherpaOnnxCreateOnlineRecognizer(&config);
    if (recognizer == nullptr) end_with(status_no_recognizer);
    write_ready_line(version, streaming, now() - began, tuning);
    serve_streaming(recognizer);
  } else {
    SherpaOnnxOfflineRecognizerConfig config = offline_config_from_arguments(argv, kind, threads);
    const SherpaOnnxOfflineRecognizer *recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
    if (recognizer == nullptr) end_with(status_no_recognizer);
    write_ready_line(version, streaming, now() - began, tuning);
    serve_offline(recognizer);
  }
  return status_end_of_input;
}
