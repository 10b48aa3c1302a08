// asr_worker: one sherpa-onnx recognizer behind a pipe.
//
//   asr_worker KIND MODEL DECODER JOINER TOKENS THREADS DECODING_METHOD HOTWORDS
//
// KIND is "zipformer" (streaming transducer: MODEL, DECODER and JOINER are its
// encoder, decoder and joiner), "sensevoice" or "fire_red_ctc" (offline: MODEL
// is the one model file; DECODER, JOINER, DECODING_METHOD and HOTWORDS are not
// read). The worker guards and limits itself, loads the recognizer, writes a
// JSON ready line, then answers every message on standard input with one JSON
// line on standard output:
//
//   length word 4294967295   reset: opens an utterance     {"reset":true,"create_stream_seconds":S}
//   length word 2..32000     that many bytes of PCM         {"result":JSON,"endpoint":0}
//   (even)                                                   or, offline,
//   {"result":{"text":""},...} length word 0            end of utterance
//   {"result":JSON,"endpoint":0}
//
// Length words are native 32-bit unsigned integers; PCM is 16 kHz mono 16-bit.
// Every failure ends the process with its own status and no output at all:
//   2 bad command line or tuning variable   3 parent ended during the guard
//   4 no recognizer                         5 no stream
//   6 bad length word, or audio without an open utterance
//   7 input ended inside a chunk            8 no result
//   9 offline utterance over 40 s          10 no memory for the offline utterance
// The end of standard input is the orderly end: status 0.

#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "sherpa_onnx_c_api.h"

namespace {

const uint32_t reset_message = 4294967295u;
const uint32_t end_of_utterance = 0;
const uint32_t largest_chunk_bytes = 32000;
const int chunk_samples = 16000;
const int sample_rate = 16000;
// Half a second of silence lets the transducer emit the last words.
const int silence_tail_samples = 8000;
const size_t utterance_limit_samples = 640000;
const size_t utterance_headroom_samples = 16000;
// Shorter offline utterances trip sherpa-onnx 1.13.4: SenseVoice reads past its
// feature buffer when it gets 2 to 6 feature frames, and FireRedASR CTC aborts
// the process when onnxruntime rejects an input too short for its subsampling.
// 0.1 s of audio gives enough frames for both.
const size_t shortest_offline_samples = 1600;
const float silence[shortest_offline_samples] = {};

inline double now() {
  struct timespec clock;
  clock_gettime(CLOCK_MONOTONIC, &clock);
  return clock.tv_sec + clock.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
  // Start-up.
  if (argc != 9) return 2;

  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 3;

  struct rlimit core = {0, 0};
  setrlimit(RLIMIT_CORE, &core);
  struct rlimit memory = {2147483648u, 2147483648u};
  setrlimit(RLIMIT_AS, &memory);

  // Read like atoi (leading blanks, a sign, then digits; no digits reads as 0),
  // but at full width: atoi is undefined beyond int, and glibc's would turn
  // "4294967297" into 1.
  long threads = strtol(argv[6], nullptr, 10);
  if (threads < 1 || threads > 4) return 2;

  int streaming = strcmp(argv[1], "zipformer") == 0;

  int max_active_paths = 4;
  float hotwords_score = 2.0f;
  if (streaming) {
    const char *text = getenv("VOICE_ASR_MAX_ACTIVE_PATHS");
    if (text != nullptr) {
      char *end;
      long value = strtol(text, &end, 10);
      if (end == text || *end != '\0' || value < 1 || value > 16) return 2;
      max_active_paths = static_cast<int>(value);
    }
    text = getenv("VOICE_ASR_HOTWORDS_SCORE");
    if (text != nullptr) {
      char *end;
      float value = strtof(text, &end);
      if (end == text || *end != '\0' || !isfinite(value) || value < 0 || value > 10) return 2;
      hotwords_score = value;
    }
  }

  double began = now();

  const SherpaOnnxOnlineRecognizer *online = nullptr;
  const SherpaOnnxOfflineRecognizer *offline = nullptr;
  if (streaming) {
    SherpaOnnxOnlineRecognizerConfig config;
    memset(&config, 0, sizeof config);
    config.feat_config.sample_rate = sample_rate;
    config.feat_config.feature_dim = 80;
    config.model_config.transducer.encoder = argv[2];
    config.model_config.transducer.decoder = argv[3];
    config.model_config.transducer.joiner = argv[4];
    config.model_config.tokens = argv[5];
    config.model_config.num_threads = static_cast<int32_t>(threads);
    config.model_config.provider = "cpu";
    config.model_config.modeling_unit = "cjkchar";
    config.decoding_method = argv[7];
    config.max_active_paths = max_active_paths;
    if (argv[8][0] != '\0') {
      config.hotwords_file = argv[8];
      config.hotwords_score = hotwords_score;
    }
    online = SherpaOnnxCreateOnlineRecognizer(&config);
    if (online == nullptr) return 4;
  } else {
    SherpaOnnxOfflineRecognizerConfig config;
    memset(&config, 0, sizeof config);
    config.feat_config.sample_rate = sample_rate;
    config.feat_config.feature_dim = 80;
    config.model_config.tokens = argv[5];
    config.model_config.num_threads = static_cast<int32_t>(threads);
    config.model_config.provider = "cpu";
    config.decoding_method = "greedy_search";
    if (strcmp(argv[1], "fire_red_ctc") == 0) {
      config.model_config.fire_red_asr_ctc.model = argv[2];
    } else if (strcmp(argv[1], "sensevoice") == 0) {
      config.model_config.sense_voice.model = argv[2];
      config.model_config.sense_voice.use_itn = 1;
    } else {
      return 2;
    }
    offline = SherpaOnnxCreateOfflineRecognizer(&config);
    if (offline == nullptr) return 4;
  }

  double load_seconds = now() - began;

  const char *version = SherpaOnnxGetVersionStr();
  printf("{\"ready\":true,\"streaming\":%s,\"load_seconds\":%.6f,\"version\":\"%s\"",
         streaming ? "true" : "false", load_seconds, version);
  if (streaming) {
    printf(",\"max_active_paths\":%d,\"hotwords_score\":%.6g", max_active_paths,
           static_cast<double>(hotwords_score));
  }
  printf("}\n");
  fflush(stdout);

  // Messages.
  uint32_t length;
  const SherpaOnnxOnlineStream *on_stream = nullptr;
  const SherpaOnnxOfflineStream *off_stream = nullptr;
  int16_t pcm[chunk_samples];
  float samples[chunk_samples];
  int n = 0;
  float *utterance = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  double stream_began = 0;

  while (fread(&length, sizeof length, 1, stdin) == 1) {
    if (length == reset_message) {
      // An utterance in progress is dropped without a result.
      if (on_stream != nullptr) SherpaOnnxDestroyOnlineStream(on_stream);
      if (off_stream != nullptr) SherpaOnnxDestroyOfflineStream(off_stream);
      on_stream = nullptr;
      off_stream = nullptr;
      stream_began = now();
      if (streaming) {
        on_stream = SherpaOnnxCreateOnlineStream(online);
        if (on_stream == nullptr) return 5;
      } else {
        off_stream = SherpaOnnxCreateOfflineStream(offline);
        if (off_stream == nullptr) return 5;
      }
      printf("{\"reset\":true,\"create_stream_seconds\":%.6f}\n", now() - stream_began);
      fflush(stdout);
      count = 0;
      continue;
    }

    // Judged on the length word alone, before any payload is read.
    if (length > largest_chunk_bytes || length % 2 != 0) return 6;
    if (on_stream == nullptr && off_stream == nullptr) return 6;

    if (length != end_of_utterance) {
      if (fread(pcm, 1, length, stdin) != length) return 7;
      n = static_cast<int>(length / 2);
      for (int i = 0; i < n; ++i) samples[i] = pcm[i] * (1.0f / 32768);
    }

    if (streaming) {
      if (length == end_of_utterance) {
        memset(samples, 0, silence_tail_samples * sizeof samples[0]);
        n = silence_tail_samples;
      }
      SherpaOnnxOnlineStreamAcceptWaveform(on_stream, sample_rate, samples, n);
      if (length == end_of_utterance) SherpaOnnxOnlineStreamInputFinished(on_stream);
      // Decode all the audio sent so far before answering.
      while (SherpaOnnxIsOnlineStreamReady(online, on_stream)) {
        SherpaOnnxDecodeOnlineStream(online, on_stream);
      }
      const char *json = SherpaOnnxGetOnlineStreamResultAsJson(online, on_stream);
      if (json == nullptr) return 8;
      printf("{\"result\":%s,\"endpoint\":0}\n", json);
      SherpaOnnxDestroyOnlineStreamResultJson(json);
    } else if (length != end_of_utterance) {
      if (count + n > utterance_limit_samples) return 9;
      if (count + n > capacity) {
        size_t grown = count + n + utterance_headroom_samples;
        float *bigger = static_cast<float *>(realloc(utterance, grown * sizeof utterance[0]));
        if (bigger == nullptr) return 10;
        utterance = bigger;
        capacity = grown;
      }
      memcpy(utterance + count, samples, n * sizeof samples[0]);
      count += n;
      printf("{\"result\":{\"text\":\"\"},\"endpoint\":0}\n");
    } else {
      const float *waveform = utterance;
      size_t handed = count;
      if (count < shortest_offline_samples) {
        // Any buffer that exists holds at least the headroom, which is more than
        // the padding needs; an utterance that never got a chunk has none.
        if (utterance == nullptr) {
          waveform = silence;
        } else {
          memset(utterance + count, 0, (shortest_offline_samples - count) * sizeof utterance[0]);
        }
        handed = shortest_offline_samples;
      }
      SherpaOnnxAcceptWaveformOffline(off_stream, sample_rate, waveform,
                                      static_cast<int32_t>(handed));
      SherpaOnnxDecodeOfflineStream(offline, off_stream);
      const SherpaOnnxOfflineRecognizerResult *result =
          SherpaOnnxGetOfflineStreamResult(off_stream);
      if (result == nullptr || result->json == nullptr) return 8;
      printf("{\"result\":%s,\"endpoint\":0}\n", result->json);
      SherpaOnnxDestroyOfflineRecognizerResult(result);
    }

    if (length == end_of_utterance) {
      // Every utterance needs its own reset.
      if (on_stream != nullptr) SherpaOnnxDestroyOnlineStream(on_stream);
      if (off_stream != nullptr) SherpaOnnxDestroyOfflineStream(off_stream);
      on_stream = nullptr;
      off_stream = nullptr;
      count = 0;
    }
    fflush(stdout);
  }

  // End of input: an unfinished utterance gets no result.
  if (on_stream != nullptr) SherpaOnnxDestroyOnlineStream(on_stream);
  if (off_stream != nullptr) SherpaOnnxDestroyOfflineStream(off_stream);
  if (online != nullptr) SherpaOnnxDestroyOnlineRecognizer(online);
  if (offline != nullptr) SherpaOnnxDestroyOfflineRecognizer(offline);
  free(utterance);
  return 0;
}
