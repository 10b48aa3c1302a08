// voice_demo: the road of a spoken command, run for real.
//
// matcha_worker speaks a text (or a WAV file stands in for the speaker); the audio is encoded as
// the packets of each voice-remote family and decoded by that family's decoder library; the
// decoded PCM goes to asr_worker the way the host sends it (reset, chunks of at most 32000 bytes,
// end of utterance); the recognised text is printed. With the tiny tone-language models the
// recognised digits must equal the spoken ones.
//
// Every option may also be given in the environment as VOICE_DEMO_<OPTION>, e.g.
// VOICE_DEMO_ASR_MODEL for --asr-model; a flag wins over the environment.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "audio_files.h"
#include "json_reader.h"
#include "remote_families.h"
#include "speech_workers.h"
#include "tone_audio.h"

namespace {

enum demo_status {
  demo_ok = 0,
  demo_mismatch = 1,
  demo_usage = 2,
  demo_worker_failed = 3,
};

struct demo_option {
  const char *flag;
  const char *meaning;
  std::string value;
};

// Index names into the option table below.
enum option_index {
  opt_text,
  opt_wav,
  opt_families,
  opt_kinds,
  opt_threads,
  opt_chunk_bytes,
  opt_models,
  opt_asr_worker,
  opt_matcha_worker,
  opt_asr_kind,
  opt_asr_model,
  opt_asr_decoder,
  opt_asr_joiner,
  opt_asr_tokens,
  opt_asr_method,
  opt_tts_acoustic,
  opt_tts_vocoder,
  opt_tts_lexicon,
  opt_tts_tokens,
  opt_tts_rule_fsts,
  opt_tts_data_dir,
  opt_save_dir,
  opt_damage_every,
  opt_partials,
  option_count,
};

demo_option options[option_count] = {
    {"--text", "text to speak (default \"3 1 4 1 5 9 2 6\")", "3 1 4 1 5 9 2 6"},
    {"--wav", "16 kHz mono 16-bit WAV file to send instead of synthesised speech", ""},
    {"--families", "remote families to run, comma-separated (default nanosic,r22,cmcc)",
     "nanosic,r22,cmcc"},
    {"--kinds", "tiny recognizer kinds to run (default zipformer,sensevoice,fire_red_ctc)",
     "zipformer,sensevoice,fire_red_ctc"},
    {"--threads", "inference threads of each worker, 1 to 4 (default 1)", "1"},
    {"--chunk-bytes", "bytes of PCM per message to asr_worker, even, 2 to 32000 (default 32000)",
     "32000"},
    {"--models", "folder of the generated tiny models", VOICE_DEMO_TINY_MODELS},
    {"--asr-worker", "asr_worker program", VOICE_DEMO_ASR_WORKER},
    {"--matcha-worker", "matcha_worker program", VOICE_DEMO_MATCHA_WORKER},
    {"--asr-kind", "real recognizer: zipformer, sensevoice or fire_red_ctc", ""},
    {"--asr-model", "real recognizer: model file (the encoder for zipformer)", ""},
    {"--asr-decoder", "real recognizer: transducer decoder (zipformer)", ""},
    {"--asr-joiner", "real recognizer: transducer joiner (zipformer)", ""},
    {"--asr-tokens", "real recognizer: tokens.txt", ""},
    {"--asr-method", "zipformer decoding method (default greedy_search)", "greedy_search"},
    {"--tts-acoustic", "real Matcha acoustic model", ""},
    {"--tts-vocoder", "real Matcha vocoder", ""},
    {"--tts-lexicon", "real Matcha lexicon.txt", ""},
    {"--tts-tokens", "real Matcha tokens.txt", ""},
    {"--tts-rule-fsts", "real Matcha rule FSTs (optional)", ""},
    {"--tts-data-dir", "real Matcha espeak-ng data folder (optional)", ""},
    {"--save-dir", "folder to write each stage's audio to as WAV (optional)", ""},
    {"--damage-every", "damage every Nth packet on its way to the decoder (default 0: none)", "0"},
    {"--partials", "zipformer: print each new partial result as it arrives (yes or no, default no)",
     "no"},
};

std::string &option(option_index index) {
  return options[index].value;
}

void print_usage(FILE *out) {
  fprintf(out, "usage: voice_demo [OPTION VALUE]...\n\n");
  for (const demo_option &o : options) {
    fprintf(out, "  %-16s %s\n", o.flag, o.meaning);
  }
  fprintf(out,
          "\nEach option may also come from the environment as VOICE_DEMO_<OPTION>,\n"
          "e.g. VOICE_DEMO_ASR_MODEL for --asr-model.\n");
}

std::string environment_name(const char *flag) {
  std::string name = "VOICE_DEMO_";
  for (const char *p = flag + 2; *p; ++p) {
    name.push_back(*p == '-' ? '_' : static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p));
  }
  return name;
}

bool parse_options(int argc, char **argv) {
  for (demo_option &o : options) {
    const char *from_environment = getenv(environment_name(o.flag).c_str());
    if (from_environment) {
      o.value = from_environment;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      print_usage(stdout);
      exit(demo_ok);
    }
    demo_option *found = nullptr;
    for (demo_option &o : options) {
      if (strcmp(argv[i], o.flag) == 0) {
        found = &o;
      }
    }
    if (!found) {
      fprintf(stderr, "voice_demo: unknown option %s\n", argv[i]);
      return false;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "voice_demo: %s needs a value\n", argv[i]);
      return false;
    }
    found->value = argv[++i];
  }
  return true;
}

std::vector<std::string> split_list(const std::string &list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const size_t end = comma == std::string::npos ? list.size() : comma;
    if (end > start) {
      items.push_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return items;
}

double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

double audio_seconds(size_t samples, int rate) {
  return static_cast<double>(samples) / rate;
}

std::string digits_of(const std::string &text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    }
  }
  return digits;
}

void save_stage(const std::string &name, const std::vector<int16_t> &pcm, int rate) {
  if (option(opt_save_dir).empty()) {
    return;
  }
  const std::string path = option(opt_save_dir) + "/" + name + ".wav";
  if (!wav_write_mono(path, pcm.data(), pcm.size(), rate)) {
    fprintf(stderr, "voice_demo: cannot write %s\n", path.c_str());
  }
}

bool real_tts_requested() {
  return !option(opt_tts_acoustic).empty() || !option(opt_tts_vocoder).empty() ||
         !option(opt_tts_lexicon).empty() || !option(opt_tts_tokens).empty();
}

bool real_asr_requested() {
  return !option(opt_asr_kind).empty() || !option(opt_asr_model).empty();
}

// The speaker: synthesised speech, or the WAV file standing in for it. Prints what it did.
int obtain_speech(std::vector<int16_t> *speech) {
  if (!option(opt_wav).empty()) {
    std::string error;
    if (!wav_read_16k_mono(option(opt_wav), speech, &error)) {
      fprintf(stderr, "voice_demo: %s\n", error.c_str());
      return demo_usage;
    }
    printf("input   %s: %zu samples = %.3f s of 16 kHz audio\n", option(opt_wav).c_str(),
           speech->size(), audio_seconds(speech->size(), 16000));
    return demo_ok;
  }

  tts_model_files files;
  if (real_tts_requested()) {
    files.acoustic = option(opt_tts_acoustic);
    files.vocoder = option(opt_tts_vocoder);
    files.lexicon = option(opt_tts_lexicon);
    files.tokens = option(opt_tts_tokens);
    files.rule_fsts = option(opt_tts_rule_fsts);
    files.data_dir = option(opt_tts_data_dir);
  } else {
    files = tiny_tts_model(option(opt_models), "acoustic.onnx", "vocoder.onnx", true);
  }
  const std::string &text = option(opt_text);
  if (text.empty() || text.size() > 8192) {
    fprintf(stderr, "voice_demo: the text must hold 1 to 8192 bytes\n");
    return demo_usage;
  }

  worker_process tts;
  const double started = seconds_now();
  if (!worker_start(
          &tts, tts_launch(option(opt_matcha_worker), files, atoi(option(opt_threads).c_str())))) {
    fprintf(stderr, "voice_demo: cannot start %s\n", option(opt_matcha_worker).c_str());
    return demo_worker_failed;
  }
  int32_t rate = 0;
  if (!tts_read_sample_rate(&tts, &rate)) {
    fprintf(stderr, "voice_demo: matcha_worker did not start (exit status %d)\n",
            worker_wait(&tts, 10000));
    return demo_worker_failed;
  }
  const double ready = seconds_now();
  std::vector<int16_t> spoken;
  if (!tts_send_request(&tts, text, 100) || !tts_read_reply(&tts, &spoken)) {
    fprintf(stderr, "voice_demo: matcha_worker gave no audio for \"%s\" (exit status %d)\n",
            text.c_str(), worker_wait(&tts, 10000));
    return demo_worker_failed;
  }
  const double spoke = seconds_now();
  worker_wait(&tts, 10000);
  printf(
      "speak   \"%s\" with matcha_worker: ready in %.3f s at %d Hz; %zu samples = %.3f s of "
      "audio in %.1f ms\n",
      text.c_str(), ready - started, rate, spoken.size(), audio_seconds(spoken.size(), rate),
      (spoke - ready) * 1000.0);
  if (rate == 16000) {
    *speech = spoken;
  } else {
    std::string error;
    const double began = seconds_now();
    if (!resample_to_16k(spoken.data(), spoken.size(), rate, speech, &error)) {
      fprintf(stderr, "voice_demo: %s\n", error.c_str());
      return demo_worker_failed;
    }
    printf("        resampled %d Hz -> 16000 Hz with libswresample: %zu samples in %.1f ms\n", rate,
           speech->size(), (seconds_now() - began) * 1000.0);
  }
  if (!real_tts_requested()) {
    const std::vector<tone_segment> tones = tone_segments(speech->data(), speech->size(), 16000);
    printf("        tones heard in the audio: \"%s\"\n", tone_segment_digits(tones).c_str());
  }
  save_stage("spoken", *speech, 16000);
  return demo_ok;
}

struct recognizer {
  std::string label;
  worker_process worker;
  bool running = false;
};

bool start_recognizer(recognizer *r, const asr_model_files &files) {
  r->label = files.kind;
  const double started = seconds_now();
  if (!worker_start(&r->worker,
                    asr_launch(option(opt_asr_worker), files, atoi(option(opt_threads).c_str()),
                               option(opt_asr_method), ""))) {
    fprintf(stderr, "voice_demo: cannot start %s\n", option(opt_asr_worker).c_str());
    return false;
  }
  std::string ready;
  if (!asr_read_ready(&r->worker, &ready)) {
    fprintf(stderr, "voice_demo: asr_worker (%s) did not start (exit status %d)\n",
            files.kind.c_str(), worker_wait(&r->worker, 10000));
    return false;
  }
  json_value ready_json;
  double load_seconds = 0.0;
  std::string version = "?";
  if (json_parse(ready, &ready_json)) {
    const json_value *load = json_member(ready_json, "load_seconds");
    const json_value *v = json_member(ready_json, "version");
    load_seconds = load ? load->number : 0.0;
    version = v ? v->text : version;
  }
  printf("listen  asr_worker %-12s ready in %.3f s (model load %.3f s, sherpa-onnx %s)\n",
         files.kind.c_str(), seconds_now() - started, load_seconds, version.c_str());
  r->running = true;
  return true;
}

// asr_recognize, printing each partial result that differs from the one before as its line
// arrives, with the audio time sent so far.
bool recognise_showing_partials(recognizer *r, const std::vector<int16_t> &pcm, size_t chunk_bytes,
                                asr_exchange *exchange) {
  *exchange = asr_exchange();
  if (!asr_send_reset(&r->worker, &exchange->reset_line)) {
    return false;
  }
  const size_t chunk_samples = chunk_bytes / 2;
  std::string shown;
  for (size_t at = 0; at < pcm.size(); at += chunk_samples) {
    const size_t n = pcm.size() - at < chunk_samples ? pcm.size() - at : chunk_samples;
    exchange->chunk_lines.emplace_back();
    std::string text;
    if (!asr_send_chunk(&r->worker, pcm.data() + at, n, &exchange->chunk_lines.back()) ||
        !json_result_text(exchange->chunk_lines.back(), &text)) {
      return false;
    }
    if (text != shown) {
      printf("        %-12s partial at %.2f s of audio: \"%s\"\n", r->label.c_str(),
             audio_seconds(at + n, 16000), text.c_str());
      shown = text;
    }
  }
  return asr_send_end(&r->worker, &exchange->final_line) &&
         json_result_text(exchange->final_line, &exchange->text);
}

// Sends one utterance and prints what was heard. Returns false when the worker failed.
bool recognise(recognizer *r, const std::vector<int16_t> &pcm, const std::string &expected,
               bool *matched) {
  asr_exchange exchange;
  const double began = seconds_now();
  const size_t chunk_bytes = static_cast<size_t>(atoi(option(opt_chunk_bytes).c_str()));
  const bool partials = option(opt_partials) == "yes" && r->label == "zipformer";
  if (!(partials ? recognise_showing_partials(r, pcm, chunk_bytes, &exchange)
                 : asr_recognize(&r->worker, pcm.data(), pcm.size(), chunk_bytes, &exchange))) {
    printf("        %-12s no result (worker exit status %d)\n", r->label.c_str(),
           worker_wait(&r->worker, 10000));
    r->running = false;
    return false;
  }
  const double took = seconds_now() - began;
  std::string verdict;
  if (!expected.empty()) {
    const bool same = exchange.text == expected;
    *matched = *matched && same;
    verdict = same ? "  ok" : "  MISMATCH (spoken \"" + expected + "\")";
  }
  printf("        %-12s heard \"%s\" in %.1f ms (%zu messages of PCM)%s\n", r->label.c_str(),
         exchange.text.c_str(), took * 1000.0, exchange.chunk_lines.size(), verdict.c_str());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!parse_options(argc, argv)) {
    print_usage(stderr);
    return demo_usage;
  }
  const int threads = atoi(option(opt_threads).c_str());
  const int chunk_bytes = atoi(option(opt_chunk_bytes).c_str());
  if (atoi(option(opt_damage_every).c_str()) < 0) {
    fprintf(stderr, "voice_demo: --damage-every must be 0 or more\n");
    return demo_usage;
  }
  if (option(opt_partials) != "yes" && option(opt_partials) != "no") {
    fprintf(stderr, "voice_demo: --partials must be yes or no\n");
    return demo_usage;
  }
  if (threads < 1 || threads > 4 || chunk_bytes < 2 || chunk_bytes > 32000 ||
      chunk_bytes % 2 != 0) {
    fprintf(stderr, "voice_demo: --threads must be 1 to 4 and --chunk-bytes even, 2 to 32000\n");
    return demo_usage;
  }
  std::vector<remote_family> families;
  for (const std::string &name : split_list(option(opt_families))) {
    bool known = false;
    for (remote_family family : remote_families) {
      if (name == remote_family_name(family)) {
        known = true;
        if (remote_family_available(family)) {
          families.push_back(family);
        } else {
          printf("note    this build has no encoder for %s; skipping it\n", name.c_str());
        }
      }
    }
    if (!known) {
      fprintf(stderr, "voice_demo: unknown remote family \"%s\" (nanosic, r22, cmcc)\n",
              name.c_str());
      return demo_usage;
    }
  }

  if (real_tts_requested() && option(opt_wav).empty() &&
      (option(opt_tts_acoustic).empty() || option(opt_tts_vocoder).empty() ||
       option(opt_tts_lexicon).empty() || option(opt_tts_tokens).empty())) {
    fprintf(stderr,
            "voice_demo: a real Matcha voice needs --tts-acoustic, --tts-vocoder, "
            "--tts-lexicon and --tts-tokens\n");
    return demo_usage;
  }
  if (real_asr_requested()) {
    const std::string &kind = option(opt_asr_kind);
    const bool transducer = kind.empty() || kind == "zipformer";
    if (!transducer && kind != "sensevoice" && kind != "fire_red_ctc") {
      fprintf(stderr, "voice_demo: --asr-kind must be zipformer, sensevoice or fire_red_ctc\n");
      return demo_usage;
    }
    if (option(opt_asr_model).empty() || option(opt_asr_tokens).empty() ||
        (transducer && (option(opt_asr_decoder).empty() || option(opt_asr_joiner).empty()))) {
      fprintf(stderr,
              "voice_demo: a real recognizer needs --asr-model and --asr-tokens, and for "
              "zipformer also --asr-decoder and --asr-joiner\n");
      return demo_usage;
    }
  }

  const bool tone_speaker = option(opt_wav).empty() && !real_tts_requested();
  const bool tone_listener = !real_asr_requested();
  printf("voice demo: speaker %s, listener %s\n",
         option(opt_wav).empty() ? (tone_speaker ? "tiny tone-language Matcha" : "real Matcha")
                                 : "WAV file",
         tone_listener ? "tiny tone-language recognizers" : "real recognizer");
  if (tone_speaker || tone_listener) {
    printf("        (tiny models in %s: digit d is a tone of 500 + 300 d Hz)\n",
           option(opt_models).c_str());
  }

  std::vector<int16_t> speech;
  const int obtained = obtain_speech(&speech);
  if (obtained != demo_ok) {
    return obtained;
  }
  // Equality is the promise of the tone language only: both ends must be tiny models.
  const std::string expected = tone_speaker && tone_listener ? digits_of(option(opt_text)) : "";

  std::vector<asr_model_files> listeners;
  if (tone_listener) {
    for (const std::string &kind : split_list(option(opt_kinds))) {
      if (kind != "zipformer" && kind != "sensevoice" && kind != "fire_red_ctc") {
        fprintf(stderr, "voice_demo: unknown recognizer kind \"%s\"\n", kind.c_str());
        return demo_usage;
      }
      listeners.push_back(tiny_asr_model(option(opt_models), kind));
    }
  } else {
    asr_model_files files;
    files.kind = option(opt_asr_kind).empty() ? "zipformer" : option(opt_asr_kind);
    files.model = option(opt_asr_model);
    files.decoder = option(opt_asr_decoder);
    files.joiner = option(opt_asr_joiner);
    files.tokens = option(opt_asr_tokens);
    listeners.push_back(files);
  }
  std::vector<recognizer> recognizers(listeners.size());
  for (size_t i = 0; i < listeners.size(); ++i) {
    if (!start_recognizer(&recognizers[i], listeners[i])) {
      return demo_worker_failed;
    }
  }

  bool matched = true;
  bool failed = false;
  printf("\n[pcm]   the spoken audio sent directly, %.3f s\n", audio_seconds(speech.size(), 16000));
  for (recognizer &r : recognizers) {
    failed = !recognise(&r, speech, expected, &matched) || failed;
  }
  for (remote_family family : families) {
    remote_transfer transfer;
    printf("\n[%s]\n", remote_family_name(family));
    if (!remote_transfer_damaged(family, speech.data(), speech.size(),
                                 static_cast<size_t>(atoi(option(opt_damage_every).c_str())),
                                 &transfer)) {
      printf("        failed: %s\n", transfer.error.c_str());
      failed = true;
      continue;
    }
    printf("        encoded %zu packets of %zu bytes in %.1f ms\n", transfer.packets,
           transfer.packet_bytes, transfer.encode_seconds * 1000.0);
    if (transfer.damaged > 0) {
      printf("        damaged %zu of them on the way\n", transfer.damaged);
    }
    if (family == family_nanosic) {
      printf(
          "        %s decoded %zu packets (%u concealed, %zu rejected) in %.1f ms: %zu "
          "samples = %.3f s of audio\n",
          remote_family_library(family), transfer.decoded, transfer.concealed, transfer.rejected,
          transfer.decode_seconds * 1000.0, transfer.pcm.size(),
          audio_seconds(transfer.pcm.size(), 16000));
    } else {
      // FFmpeg conceals inside its decoder and does not say how often.
      printf(
          "        %s decoded %zu packets (%zu rejected) in %.1f ms: %zu samples = %.3f s of "
          "audio\n",
          remote_family_library(family), transfer.decoded, transfer.rejected,
          transfer.decode_seconds * 1000.0, transfer.pcm.size(),
          audio_seconds(transfer.pcm.size(), 16000));
    }
    const pcm_comparison quality = compare_decoded(speech.data(), speech.size(),
                                                   transfer.pcm.data(), transfer.pcm.size(), 800);
    printf("        decoded audio follows the spoken audio %d samples late at %.1f dB SNR\n",
           quality.delay, quality.snr_db);
    save_stage(std::string("decoded-") + remote_family_name(family), transfer.pcm, 16000);
    for (recognizer &r : recognizers) {
      if (r.running) {
        failed = !recognise(&r, transfer.pcm, expected, &matched) || failed;
      }
    }
  }
  for (recognizer &r : recognizers) {
    if (r.running) {
      const int status = worker_wait(&r.worker, 10000);
      if (status != 0) {
        printf("note    asr_worker %s ended with status %d\n", r.label.c_str(), status);
        failed = true;
      }
    }
  }
  printf("\n");
  if (failed) {
    printf("voice demo: a stage failed\n");
    return demo_worker_failed;
  }
  if (!expected.empty()) {
    printf("voice demo: %s\n", matched ? "every recognizer heard the spoken digits through every "
                                         "remote family"
                                       : "some recognised text differs from the spoken digits");
    return matched ? demo_ok : demo_mismatch;
  }
  printf("voice demo: done\n");
  return demo_ok;
}
