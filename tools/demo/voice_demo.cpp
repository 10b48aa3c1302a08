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

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_files.h"
#include "remote_families.h"
#include "speech_workers.h"
#include "tone_audio.h"

namespace {

// The exit statuses. A mismatch is reported only when there are digits to compare with; an
// unreadable WAV file or a text of unusable length counts as a usage error.
enum demo_status {
  demo_ok = 0,
  demo_mismatch = 1,
  demo_usage = 2,
  demo_worker_failed = 3,
};

// value starts as the default and is overwritten in place by the environment and then the command
// line. It stays a string until the read functions check it.
struct demo_option {
  const char *flag;
  const char *meaning;
  std::string value;
};

// Index names into the option table below.
enum option_index {
  // The order must be that of the rows in the options table, since option() uses these names as
  // subscripts. A new option goes into the same place in both.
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

// One row for each name in option_index, in the same order. A missing row would not be a compile
// error: it would leave a null flag at the end, which the loops over the table would hand to
// strcmp.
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
    {"--models", "folder of the generated tiny models", TINY_MODELS_DIR},
    {"--asr-worker", "asr_worker program", ASR_WORKER_PATH},
    {"--matcha-worker", "matcha_worker program", MATCHA_WORKER_PATH},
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

const std::string &option(option_index index) {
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
  // Starts past the two leading dashes. A small letter lies 32 above its capital in ASCII, so
  // --asr-model gives VOICE_DEMO_ASR_MODEL.
  for (const char *p = flag + 2; *p; ++p) {
    name.push_back(*p == '-' ? '_' : static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p));
  }
  return name;
}

// The option strings: defaults, then the environment, then the command line.
bool collect_options(int argc, char **argv) {
  for (demo_option &o : options) {
    const char *from_environment = getenv(environment_name(o.flag).c_str());
    // A variable that is set but empty still counts as given and replaces the default. An empty
    // VOICE_DEMO_THREADS is therefore refused later by read_numbers.
    if (from_environment) {
      o.value = from_environment;
    }
  }
  // Runs after the environment has been applied, which is what lets a flag win. When a flag is
  // repeated, the last one holds.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      print_usage(stdout);
      // Ends the program in the middle of the scan, so faulty arguments after --help are not
      // reported.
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
    // Takes the next argument as the value whatever it looks like, even when it starts with
    // dashes, and steps over it so that the loop does not read it as a flag.
    found->value = argv[++i];
  }
  return true;
}

// Empty entries are dropped: "r22,,cmcc," gives r22 and cmcc, and an empty string gives an empty
// list. Blanks are not trimmed, so " cmcc" stays a different name from "cmcc".
std::vector<std::string> split_list(const std::string &list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const size_t end = comma == std::string::npos ? list.size() : comma;
    if (end > start) {
      items.push_back(list.substr(start, end - start));
    }
    // Without a further comma, end is the size of the list and start becomes one more, which ends
    // the loop.
    start = end + 1;
  }
  return items;
}

// The options as the demo uses them, each read and checked once; nothing reads the option table
// after they are built.
struct demo_settings {
  std::string text;           // what the speaker says
  std::string wav;            // the WAV file standing in for the speaker; empty when it speaks
  std::string models;         // folder of the tiny models
  std::string asr_worker;     // the asr_worker program
  std::string matcha_worker;  // the matcha_worker program
  std::string asr_method;     // zipformer's decoding method
  std::string save_dir;       // where each stage's audio goes as WAV; empty: nowhere
  int threads = 1;
  size_t chunk_bytes = 32000;
  size_t damage_every = 0;
  bool partials = false;  // print the streaming kind's partial results as they arrive
  std::vector<remote_family> families;
  bool real_tts = false;  // a real Matcha voice instead of the tiny model
  bool real_asr = false;  // a real recognizer instead of the tiny ones
  tts_model_files voice;  // the speaker, unless a WAV file stands in for it
  std::vector<asr_model_files> listeners;
  std::string expected;  // digits the recognizers must hear; empty when not checked
};

bool is_asr_kind(const std::string &kind) {
  for (const char *known : asr_kinds) {
    if (kind == known) {
      return true;
    }
  }
  return false;
}

// The whole text as a decimal number (strtol's reading: leading blanks and one sign allowed);
// false when anything follows the digits, there are none, or the number does not fit.
bool whole_number(const std::string &text, long *value) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like an overflow here.
  errno = 0;
  *value = strtol(text.c_str(), &end, 10);
  // "12x" fails because end stops at the x, and an empty text because end never leaves the start.
  return end != text.c_str() && *end == '\0' && errno == 0;
}

// The numbers are parsed into locals and stored only when every check has passed. The chunk size
// must be even because a sample takes two bytes and a message must not cut one in half.
bool read_numbers(demo_settings *settings) {
  long threads = 0, chunk_bytes = 0, damage_every = 0;
  if (!whole_number(option(opt_damage_every), &damage_every) || damage_every < 0) {
    fprintf(stderr, "voice_demo: --damage-every must be 0 or more\n");
    return false;
  }
  if (!whole_number(option(opt_threads), &threads) ||
      !whole_number(option(opt_chunk_bytes), &chunk_bytes) || threads < 1 || threads > 4 ||
      chunk_bytes < 2 || chunk_bytes > 32000 || chunk_bytes % 2 != 0) {
    fprintf(stderr, "voice_demo: --threads must be 1 to 4 and --chunk-bytes even, 2 to 32000\n");
    return false;
  }
  if (option(opt_partials) != "yes" && option(opt_partials) != "no") {
    fprintf(stderr, "voice_demo: --partials must be yes or no\n");
    return false;
  }
  settings->threads = static_cast<int>(threads);
  settings->chunk_bytes = static_cast<size_t>(chunk_bytes);
  settings->damage_every = static_cast<size_t>(damage_every);
  settings->partials = option(opt_partials) == "yes";
  return true;
}

// Families run in the order given, and a name listed twice runs twice. An empty list is accepted:
// the recognizers then hear only the audio sent to them directly.
bool read_families(demo_settings *settings) {
  for (const std::string &name : split_list(option(opt_families))) {
    bool known = false;
    for (remote_family family : remote_families) {
      if (name == remote_family_name(family)) {
        known = true;
        settings->families.push_back(family);
      }
    }
    if (!known) {
      fprintf(stderr, "voice_demo: unknown remote family \"%s\" (nanosic, r22, cmcc)\n",
              name.c_str());
      return false;
    }
  }
  return true;
}

// Any one of the four main --tts options selects the real voice, and then all four are needed. The
// rule FSTs or the data folder alone do not select it.
bool read_speaker(demo_settings *settings) {
  settings->real_tts = !option(opt_tts_acoustic).empty() || !option(opt_tts_vocoder).empty() ||
                       !option(opt_tts_lexicon).empty() || !option(opt_tts_tokens).empty();
  if (!settings->real_tts) {
    settings->voice = tiny_tts_model(option(opt_models), "acoustic.onnx", "vocoder.onnx", true);
    return true;
  }
  settings->voice.acoustic = option(opt_tts_acoustic);
  settings->voice.vocoder = option(opt_tts_vocoder);
  settings->voice.lexicon = option(opt_tts_lexicon);
  settings->voice.tokens = option(opt_tts_tokens);
  settings->voice.rule_fsts = option(opt_tts_rule_fsts);
  settings->voice.data_dir = option(opt_tts_data_dir);
  // With a WAV file the voice never speaks, so an incomplete set is let through. The option table
  // is asked here because settings->wav is filled only after this function has run.
  if (option(opt_wav).empty() &&
      (settings->voice.acoustic.empty() || settings->voice.vocoder.empty() ||
       settings->voice.lexicon.empty() || settings->voice.tokens.empty())) {
    fprintf(stderr,
            "voice_demo: a real Matcha voice needs --tts-acoustic, --tts-vocoder, "
            "--tts-lexicon and --tts-tokens\n");
    return false;
  }
  return true;
}

bool read_real_listener(demo_settings *settings) {
  asr_model_files files;
  // A model given without a kind is taken to be a zipformer, which then also needs a decoder and a
  // joiner. The other two kinds need just the model and the tokens.
  files.kind = option(opt_asr_kind).empty() ? "zipformer" : option(opt_asr_kind);
  files.model = option(opt_asr_model);
  files.decoder = option(opt_asr_decoder);
  files.joiner = option(opt_asr_joiner);
  files.tokens = option(opt_asr_tokens);
  const bool transducer = files.kind == "zipformer";
  if (!is_asr_kind(files.kind)) {
    fprintf(stderr, "voice_demo: --asr-kind must be zipformer, sensevoice or fire_red_ctc\n");
    return false;
  }
  if (files.model.empty() || files.tokens.empty() ||
      (transducer && (files.decoder.empty() || files.joiner.empty()))) {
    fprintf(stderr,
            "voice_demo: a real recognizer needs --asr-model and --asr-tokens, and for "
            "zipformer also --asr-decoder and --asr-joiner\n");
    return false;
  }
  settings->listeners.push_back(files);
  return true;
}

// Only --asr-kind or --asr-model switches to a real recognizer, and --kinds is then ignored.
// Otherwise each listed kind becomes one listener, and a kind listed twice gets two workers.
bool read_listeners(demo_settings *settings) {
  settings->real_asr = !option(opt_asr_kind).empty() || !option(opt_asr_model).empty();
  if (settings->real_asr) {
    return read_real_listener(settings);
  }
  for (const std::string &kind : split_list(option(opt_kinds))) {
    if (!is_asr_kind(kind)) {
      fprintf(stderr, "voice_demo: unknown recognizer kind \"%s\"\n", kind.c_str());
      return false;
    }
    settings->listeners.push_back(tiny_asr_model(option(opt_models), kind));
  }
  return true;
}

double audio_seconds(size_t samples, int rate) {
  // The cast keeps the fraction: 8000 samples at 16000 Hz are 0.5 s, where integer division would
  // give 0.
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

// Saving is a side product. A file that cannot be written gives a message on stderr, but the run
// goes on and its exit status does not change.
void save_stage(const demo_settings &settings, const std::string &name,
                const std::vector<int16_t> &pcm, int rate) {
  if (settings.save_dir.empty()) {
    return;
  }
  const std::string path = settings.save_dir + "/" + name + ".wav";
  if (!wav_write_mono(path, pcm.data(), pcm.size(), rate)) {
    fprintf(stderr, "voice_demo: cannot write %s\n", path.c_str());
  }
}

// The WAV file standing in for the speaker.
int read_wav_speech(const demo_settings &settings, std::vector<int16_t> *speech) {
  std::string error;
  if (!wav_read_16k_mono(settings.wav, speech, &error)) {
    fprintf(stderr, "voice_demo: %s\n", error.c_str());
    return demo_usage;
  }
  printf("input   %s: %zu samples = %.3f s of 16 kHz audio\n", settings.wav.c_str(), speech->size(),
         audio_seconds(speech->size(), 16000));
  return demo_ok;
}

// The reply of matcha_worker to the demo's text, at the model's rate.
int speak(const demo_settings &settings, std::vector<int16_t> *spoken, int32_t *rate) {
  const std::string &text = settings.text;
  // Checked before the worker is started, so an unusable text costs no model load and leaves no
  // process to wait for.
  if (text.empty() || text.size() > 8192) {
    fprintf(stderr, "voice_demo: the text must hold 1 to 8192 bytes\n");
    return demo_usage;
  }
  worker_process tts;
  const double started = seconds_now();
  if (!worker_start(&tts, tts_launch(settings.matcha_worker, settings.voice, settings.threads))) {
    fprintf(stderr, "voice_demo: cannot start %s\n", settings.matcha_worker.c_str());
    return demo_worker_failed;
  }
  // The sample rate is read before any request is sent. Its arrival also marks the worker as
  // ready, so the time up to here covers starting the process and loading the model.
  if (!tts_read_sample_rate(&tts, rate)) {
    fprintf(stderr, "voice_demo: matcha_worker did not start (exit status %d)\n",
            worker_wait(&tts, 10000));
    return demo_worker_failed;
  }
  const double ready = seconds_now();
  if (!tts_send_request(&tts, text, 100) || !tts_read_reply(&tts, spoken)) {
    fprintf(stderr, "voice_demo: matcha_worker gave no audio for \"%s\" (exit status %d)\n",
            text.c_str(), worker_wait(&tts, 10000));
    return demo_worker_failed;
  }
  const double spoke = seconds_now();
  // The time was taken before this wait, so the worker's shutdown is not counted as speaking. Its
  // exit status is not looked at, as the audio has already arrived.
  worker_wait(&tts, 10000);
  printf(
      "speak   \"%s\" with matcha_worker: ready in %.3f s at %d Hz; %zu samples = %.3f s of "
      "audio in %.1f ms\n",
      text.c_str(), ready - started, *rate, spoken->size(), audio_seconds(spoken->size(), *rate),
      (spoke - ready) * 1000.0);
  return demo_ok;
}

// The speaker: synthesised speech at 16 kHz, or the WAV file standing in for it. Prints what it
// did.
int obtain_speech(const demo_settings &settings, std::vector<int16_t> *speech) {
  // A WAV file skips the rest: the reader accepts nothing but 16 kHz, so there is nothing to
  // resample, and neither the tone check nor the saved "spoken" file applies.
  if (!settings.wav.empty()) {
    return read_wav_speech(settings, speech);
  }
  std::vector<int16_t> spoken;
  int32_t rate = 0;
  const int spoke = speak(settings, &spoken, &rate);
  if (spoke != demo_ok) {
    return spoke;
  }
  // From here on everything counts in 16 kHz samples, the frame sizes of the remote encoders
  // included, so any other rate must be converted first.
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
  // Only the tiny voice speaks in tones, so only its audio is read back this way. The digits found
  // are printed for the reader and do not enter the verdict.
  if (!settings.real_tts) {
    const std::vector<tone_segment> tones = tone_segments(speech->data(), speech->size(), 16000);
    printf("        tones heard in the audio: \"%s\"\n", tone_segment_digits(tones).c_str());
  }
  save_stage(settings, "spoken", *speech, 16000);
  return demo_ok;
}

// running is true from the ready line until an utterance fails. hear and finish pass over a
// recognizer that is not running, so a worker that broke down gets no more audio and is not waited
// for a second time.
struct recognizer {
  std::string label;
  worker_process worker;
  bool running = false;
};

bool start_recognizer(recognizer *r, const asr_model_files &files, const demo_settings &settings) {
  r->label = files.kind;
  const double started = seconds_now();
  if (!worker_start(&r->worker, asr_launch(settings.asr_worker, files, settings.threads,
                                           settings.asr_method, ""))) {
    fprintf(stderr, "voice_demo: cannot start %s\n", settings.asr_worker.c_str());
    return false;
  }
  std::string ready;
  if (!asr_read_ready(&r->worker, &ready)) {
    fprintf(stderr, "voice_demo: asr_worker (%s) did not start (exit status %d)\n",
            files.kind.c_str(), worker_wait(&r->worker, 10000));
    return false;
  }
  // Exceptions are turned off for this parse: a malformed line gives a value that is not an
  // object, and the load time and version fall back to 0 and "?". These two are only printed, so a
  // strange ready line does not stop the run.
  const nlohmann::json ready_json = nlohmann::json::parse(ready, nullptr, false);
  const double load_seconds = ready_json.is_object() && ready_json.contains("load_seconds") &&
                                      ready_json["load_seconds"].is_number()
                                  ? ready_json["load_seconds"].get<double>()
                                  : 0.0;
  const std::string version =
      ready_json.is_object() && ready_json.contains("version") && ready_json["version"].is_string()
          ? ready_json["version"].get<std::string>()
          : "?";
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
  // Bytes to samples: the default 32000 bytes are 16000 samples, one second of audio. read_numbers
  // refuses sizes below 2, so this is at least 1 and the loop always moves on.
  const size_t chunk_samples = chunk_bytes / 2;
  std::string shown;
  for (size_t at = 0; at < pcm.size(); at += chunk_samples) {
    // The last chunk takes what is left: 40000 samples go out as 16000, 16000 and 8000.
    const size_t n = pcm.size() - at < chunk_samples ? pcm.size() - at : chunk_samples;
    // The slot is added before sending, so the reply is written straight into the exchange and the
    // number of lines equals the number of messages tried.
    exchange->chunk_lines.emplace_back();
    std::string text;
    if (!asr_send_chunk(&r->worker, pcm.data() + at, n, &exchange->chunk_lines.back()) ||
        !json_result_text(exchange->chunk_lines.back(), &text)) {
      return false;
    }
    // A partial result often repeats the one before, so only a change is printed. The time shown
    // is the end of the chunk just sent, not the moment the word was spoken.
    if (text != shown) {
      printf("        %-12s partial at %.2f s of audio: \"%s\"\n", r->label.c_str(),
             audio_seconds(at + n, 16000), text.c_str());
      shown = text;
    }
  }
  // The text that counts comes from the line answering the end of the utterance, not from the last
  // partial result, which may still change.
  return asr_send_end(&r->worker, &exchange->final_line) &&
         json_result_text(exchange->final_line, &exchange->text);
}

// Sends one utterance and prints what was heard. Returns false when the worker failed.
bool recognise(recognizer *r, const std::vector<int16_t> &pcm, const demo_settings &settings,
               bool *matched) {
  asr_exchange exchange;
  const double began = seconds_now();
  const std::string &expected = settings.expected;
  // The label is the recognizer's kind, set in start_recognizer. For the other kinds --partials
  // yes has no effect and the utterance goes through asr_recognize.
  const bool partials = settings.partials && r->label == "zipformer";
  if (!(partials
            ? recognise_showing_partials(r, pcm, settings.chunk_bytes, &exchange)
            : asr_recognize(&r->worker, pcm.data(), pcm.size(), settings.chunk_bytes, &exchange))) {
    printf("        %-12s no result (worker exit status %d)\n", r->label.c_str(),
           worker_wait(&r->worker, 10000));
    // The worker has just been waited for, so it is taken out of use here and finish will not wait
    // for it again.
    r->running = false;
    return false;
  }
  const double took = seconds_now() - began;
  std::string verdict;
  if (!expected.empty()) {
    // The whole strings are compared, so an added blank is a mismatch too. *matched can only go
    // from true to false: one wrong result holds for the rest of the run.
    const bool same = exchange.text == expected;
    *matched = *matched && same;
    verdict = same ? "  ok" : "  MISMATCH (spoken \"" + expected + "\")";
  }
  printf("        %-12s heard \"%s\" in %.1f ms (%zu messages of PCM)%s\n", r->label.c_str(),
         exchange.text.c_str(), took * 1000.0, exchange.chunk_lines.size(), verdict.c_str());
  return true;
}

// The road so far: the recognizers, and whether every one heard what was spoken.
struct listening {
  std::vector<recognizer> recognizers;
  bool matched = true;
  bool failed = false;
};

void hear(const demo_settings &settings, const std::vector<int16_t> &pcm, listening *road) {
  for (recognizer &r : road->recognizers) {
    if (r.running) {
      // recognise stands to the left of || on purpose. The other way round, a failure already
      // noted would skip the call, and the remaining recognizers would hear nothing.
      road->failed = !recognise(&r, pcm, settings, &road->matched) || road->failed;
    }
  }
}

// The speech through one remote family, then to every recognizer.
void run_family(const demo_settings &settings, remote_family family,
                const std::vector<int16_t> &speech, listening *road) {
  remote_transfer transfer;
  printf("\n[%s]\n", remote_family_name(family));
  // Each family gets the original speech, not the output of the family before, so the results are
  // independent. A failure is noted for the exit status and the next family still runs.
  if (!remote_transfer_damaged(family, speech.data(), speech.size(), settings.damage_every,
                               &transfer)) {
    printf("        failed: %s\n", transfer.error.c_str());
    road->failed = true;
    return;
  }
  printf("        encoded %zu packets of %zu bytes in %.1f ms\n", transfer.packets,
         transfer.packet_bytes, transfer.encode_seconds * 1000.0);
  if (transfer.damaged > 0) {
    printf("        damaged %zu of them on the way\n", transfer.damaged);
  }
  // FFmpeg conceals inside its decoder and does not say how often.
  const std::string concealed =
      family == family_nanosic ? std::to_string(transfer.concealed) + " concealed, " : "";
  printf(
      "        %s decoded %zu packets (%s%zu rejected) in %.1f ms: %zu samples = %.3f s of "
      "audio\n",
      remote_family_library(family), transfer.decoded, concealed.c_str(), transfer.rejected,
      transfer.decode_seconds * 1000.0, transfer.pcm.size(),
      audio_seconds(transfer.pcm.size(), 16000));
  // The delay and the signal-to-noise ratio are only printed. No limit is set on them, so poor
  // audio fails the run only if a recognizer mishears it.
  const pcm_comparison quality =
      compare_decoded(speech.data(), speech.size(), transfer.pcm.data(), transfer.pcm.size(), 800);
  printf("        decoded audio follows the spoken audio %d samples late at %.1f dB SNR\n",
         quality.delay, quality.snr_db);
  save_stage(settings, std::string("decoded-") + remote_family_name(family), transfer.pcm, 16000);
  hear(settings, transfer.pcm, road);
}

void print_road(const demo_settings &settings) {
  const bool tone_speaker = settings.wav.empty() && !settings.real_tts;
  printf("voice demo: speaker %s, listener %s\n",
         settings.wav.empty() ? (tone_speaker ? "tiny tone-language Matcha" : "real Matcha")
                              : "WAV file",
         settings.real_asr ? "real recognizer" : "tiny tone-language recognizers");
  // The note appears when either end uses a tiny model, so also for a WAV file heard by tiny
  // recognizers. By its formula the digit 3 is a tone of 500 + 900 = 1400 Hz.
  if (tone_speaker || !settings.real_asr) {
    printf("        (tiny models in %s: digit d is a tone of 500 + 300 d Hz)\n",
           settings.models.c_str());
  }
}

// Every option read and checked; false after a message when one is unusable.
bool read_settings(int argc, char **argv, demo_settings *settings) {
  // The full usage text follows only an unknown flag or a missing value. A value that is refused
  // further down gets just its own message.
  if (!collect_options(argc, argv)) {
    print_usage(stderr);
    return false;
  }
  // The first reader to fail ends the check, so one message is shown at a time. These readers take
  // what they need from the option table, as the plain strings are copied only below.
  if (!read_numbers(settings) || !read_families(settings) || !read_speaker(settings) ||
      !read_listeners(settings)) {
    return false;
  }
  settings->text = option(opt_text);
  settings->wav = option(opt_wav);
  settings->models = option(opt_models);
  settings->asr_worker = option(opt_asr_worker);
  settings->matcha_worker = option(opt_matcha_worker);
  settings->asr_method = option(opt_asr_method);
  settings->save_dir = option(opt_save_dir);
  // Equality is the promise of the tone language only: both ends must be tiny models.
  if (settings->wav.empty() && !settings->real_tts && !settings->real_asr) {
    // Blanks and other characters are dropped: "3 1 4" is expected back as "314". A text without
    // digits leaves this empty, which turns the comparison off, and the run then ends with "done".
    settings->expected = digits_of(settings->text);
  }
  return true;
}

// Waits for the recognizers and prints the verdict; the demo's exit status.
int finish(const demo_settings &settings, listening *road) {
  for (recognizer &r : road->recognizers) {
    if (r.running) {
      // A worker that gave every result can still fail the run here by ending with a status other
      // than zero.
      const int status = worker_wait(&r.worker, 10000);
      if (status != 0) {
        printf("note    asr_worker %s ended with status %d\n", r.label.c_str(), status);
        road->failed = true;
      }
    }
  }
  printf("\n");
  // A failed stage is judged before the text, so a run with both a failure and a mismatch ends
  // with status 3, not 1.
  if (road->failed) {
    printf("voice demo: a stage failed\n");
    return demo_worker_failed;
  }
  if (!settings.expected.empty()) {
    printf("voice demo: %s\n", road->matched
                                   ? "every recognizer heard the spoken digits through "
                                     "every remote family"
                                   : "some recognised text differs from the spoken digits");
    return road->matched ? demo_ok : demo_mismatch;
  }
  printf("voice demo: done\n");
  return demo_ok;
}

}  // namespace

int main(int argc, char **argv) {
  // Line buffering shows each stage as it happens even when stdout is a pipe or a file. It must be
  // set before anything is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  demo_settings settings;
  if (!read_settings(argc, argv, &settings)) {
    return demo_usage;
  }
  print_road(settings);
  std::vector<int16_t> speech;
  const int obtained = obtain_speech(settings, &speech);
  if (obtained != demo_ok) {
    return obtained;
  }
  listening road;
  // The list gets its full size before the first worker starts, so each recognizer is started in
  // the place where it stays and none is moved while its process runs.
  road.recognizers.resize(settings.listeners.size());
  for (size_t i = 0; i < settings.listeners.size(); ++i) {
    // Unlike a failure later on, a recognizer that does not start ends the demo at once, before
    // any audio is sent.
    if (!start_recognizer(&road.recognizers[i], settings.listeners[i], settings)) {
      return demo_worker_failed;
    }
  }
  printf("\n[pcm]   the spoken audio sent directly, %.3f s\n", audio_seconds(speech.size(), 16000));
  // The speech goes to the recognizers once without any codec. A mismatch already seen here cannot
  // come from a remote family, which makes this the baseline for the runs below.
  hear(settings, speech, &road);
  for (remote_family family : settings.families) {
    run_family(settings, family, speech, &road);
  }
  return finish(settings, &road);
}
