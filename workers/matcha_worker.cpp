// matcha_worker: speaks text with one Matcha model and streams 16-bit PCM back.
//
//   matcha_worker ACOUSTIC VOCODER LEXICON TOKENS RULE_FSTS THREADS DATA_DIR
//
// Once the model is loaded the worker writes its sample rate, then answers each
// text request on standard input with one block of 16-bit PCM at that rate,
// until its input ends. The records, limits and exit statuses a host needs are
// in docs/PROTOCOL.md; the statuses are the exit_status values below.

#include <math.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "sherpa_onnx_c_api.h"
#include "worker_shared.h"

namespace {

enum exit_status : int {
  status_end_of_input = 0,
  status_bad_command_line = 2,
  status_parent_gone = 3,
  status_no_synthesizer = 4,
  status_no_audio = 5,
  status_write_failed = 6,
  status_read_failed = 12,
  status_other_library_version = 13,
};

constexpr int argument_count = 7;
constexpr rlim_t address_space_limit = 1500ull * 1024 * 1024;
constexpr uint32_t max_text_length = 8192;
constexpr uint32_t max_scale_percent = 200;
constexpr int64_t max_reply_seconds = 60;
constexpr size_t conversion_piece_samples = 4096;

// Each inference thread beyond the first, in each of the model's two sessions,
// can cost 72 MiB of address space: an 8 MiB stack at the usual stack limit and
// a 64 MiB malloc arena on a box with a few cores or more. Eight threads leave
// room under the cap for models of about 200 MB; above the cap, onnxruntime
// can wait forever on a pool thread it failed to start.
constexpr int32_t max_thread_count = 8;

// The largest silence scale that sherpa-onnx 1.13.4 can apply without copying
// past the end of the audio it shortens: above 1.0 it reads out of bounds.
constexpr float max_silence_scale = 1.0f;

char text[max_text_length + 1];
int16_t conversion_buffer[conversion_piece_samples];

// A failure ends the process at once, as in asr_worker: _exit() runs no
// exit-time destructor beside the library's live objects.
[[noreturn]] void end_with(exit_status status) {
  _exit(status);
}

// False at the end of input, wherever it falls.
bool read_exactly(void *destination, size_t byte_count) {
  pipe_outcome outcome = read_input(destination, byte_count);
  if (outcome == pipe_failed) end_with(status_read_failed);
  return outcome == pipe_complete;
}

// Ends the worker when standard output fails; a pipe that is only full is
// waited for.
void write_exactly(const void *source, size_t byte_count) {
  if (!write_bytes(source, byte_count)) end_with(status_write_failed);
}

int16_t pcm_sample_from_float(float x) {
  if (isnan(x) || isinf(x)) return 0;
  if (x > 1.0f) return 32767;
  if (x < -1.0f) return -32767;
  // The product stays in single precision and is truncated toward zero, so
  // -32768 can never come out.
  float scaled = x * 32767.0f;
  return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

// Ask for SIGTERM when the parent ends; a parent that ended before the request
// took effect has already handed us to another process.
void tie_life_to_parent() {
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) end_with(status_parent_gone);
}

void limit_resources() {
  rlimit no_core_files = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core_files);
  rlimit address_space = {address_space_limit, address_space_limit};
  setrlimit(RLIMIT_AS, &address_space);
}

// The value the library would get, truncated to 32 bits as it reaches it, is
// what is bounded; 0 and negative counts stay the library's call.
int32_t thread_count_from_argument(const char *text) {
  int32_t threads = static_cast<int32_t>(strtol(text, nullptr, 10));
  if (threads > max_thread_count) end_with(status_bad_command_line);
  return threads;
}

SherpaOnnxOfflineTtsConfig synthesizer_config_from_arguments(char **argv, int32_t threads) {
  SherpaOnnxOfflineTtsConfig config;
  memset(&config, 0, sizeof config);
  config.model.matcha.acoustic_model = argv[1];
  config.model.matcha.vocoder = argv[2];
  config.model.matcha.lexicon = argv[3];
  config.model.matcha.tokens = argv[4];
  config.model.matcha.data_dir = argv[7];
  config.model.matcha.noise_scale = 0.667f;
  config.model.matcha.length_scale = 1.0f;
  config.model.matcha.dict_dir = nullptr;
  config.model.num_threads = threads;
  config.model.debug = 0;
  config.model.provider = "cpu";
  config.rule_fsts = argv[5];
  config.max_num_sentences = 1;
  config.rule_fars = nullptr;
  config.silence_scale = 1.0f;
  return config;
}

SherpaOnnxGenerationConfig generation_config_for(uint32_t scale_percent) {
  SherpaOnnxGenerationConfig config;
  memset(&config, 0, sizeof config);
  float silence_scale = static_cast<float>(scale_percent) / 100.0f;
  config.silence_scale = silence_scale > max_silence_scale ? max_silence_scale : silence_scale;
  config.speed = 1.0f;
  return config;
}

// The byte count travels as an int32, so a count is also out of range when
// twice it does not fit there; a rate of zero or below admits no count at all.
bool sample_count_in_range(int32_t sample_count, int32_t sample_rate) {
  int64_t max_sample_count = max_reply_seconds * static_cast<int64_t>(sample_rate);
  if (sample_count < 1 || sample_count > max_sample_count) return false;
  return 2 * static_cast<int64_t>(sample_count) <= INT32_MAX;
}

void write_reply(const SherpaOnnxGeneratedAudio *audio) {
  int32_t pcm_byte_count = 2 * audio->n;
  write_exactly(&pcm_byte_count, sizeof pcm_byte_count);
  size_t sample_count = static_cast<size_t>(audio->n);
  for (size_t start = 0; start < sample_count; start += conversion_piece_samples) {
    size_t piece = sample_count - start;
    if (piece > conversion_piece_samples) piece = conversion_piece_samples;
    for (size_t i = 0; i < piece; ++i) {
      conversion_buffer[i] = pcm_sample_from_float(audio->samples[start + i]);
    }
    write_exactly(conversion_buffer, piece * sizeof conversion_buffer[0]);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != argument_count + 1) end_with(status_bad_command_line);

  tie_life_to_parent();
  limit_resources();

  int32_t threads = thread_count_from_argument(argv[6]);
  if (!library_version_accepted(SherpaOnnxGetVersionStr())) end_with(status_other_library_version);
  SherpaOnnxOfflineTtsConfig synthesizer_config = synthesizer_config_from_arguments(argv, threads);
  const SherpaOnnxOfflineTts *synthesizer = SherpaOnnxCreateOfflineTts(&synthesizer_config);
  if (synthesizer == nullptr) end_with(status_no_synthesizer);

  int32_t sample_rate = SherpaOnnxOfflineTtsSampleRate(synthesizer);
  write_exactly(&sample_rate, sizeof sample_rate);

  for (;;) {
    uint32_t text_length;
    if (!read_exactly(&text_length, sizeof text_length)) break;
    if (text_length == 0 || text_length > max_text_length) break;
    uint32_t scale_percent;
    if (!read_exactly(&scale_percent, sizeof scale_percent)) break;
    if (scale_percent > max_scale_percent) break;
    if (!read_exactly(text, text_length)) break;
    // A NUL inside the text ends what the library sees; that is accepted.
    text[text_length] = '\0';

    SherpaOnnxGenerationConfig generation_config = generation_config_for(scale_percent);
    const SherpaOnnxGeneratedAudio *audio = SherpaOnnxOfflineTtsGenerateWithConfig(
        synthesizer, text, &generation_config, nullptr, nullptr);
    if (audio == nullptr) end_with(status_no_audio);
    if (!sample_count_in_range(audio->n, sample_rate)) end_with(status_no_audio);

    write_reply(audio);
    SherpaOnnxDestroyOfflineTtsGeneratedAudio(audio);
  }

  SherpaOnnxDestroyOfflineTts(synthesizer);
  return status_end_of_input;
}
