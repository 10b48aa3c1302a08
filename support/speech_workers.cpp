/*
 * Drives speech recognition and speech synthesis worker processes over their pipes. A recognizer
 * is launched, its ready line is read, and then each command word sent to it is answered by one
 * text line; the last line of an utterance carries the JSON result. A synthesizer first reports
 * its sample rate and then answers each request with a byte count and PCM. Requests and replies
 * must stay in step, so every reply has to be read before the next exchange.
 */
#include "speech_workers.h"

#include <nlohmann/json.hpp>

const char *const asr_kinds[3] = {"zipformer", "sensevoice", "fire_red_ctc"};

namespace {

// The first word of a message is either one of these two commands or the byte count of a PCM
// chunk. A chunk of 16-bit samples has an even byte count, so it cannot be mistaken for the reset
// word.
constexpr uint32_t reset_word = 0xFFFFFFFFu;
constexpr uint32_t end_word = 0;
constexpr size_t max_chunk_bytes = 32000;

// Sends the four bytes as they lie in memory, in the byte order of this machine.
bool send_word(worker_process *worker, uint32_t word) {
  return worker_write(worker, &word, sizeof word);
}

}  // namespace

bool json_result_text(const std::string &line, std::string *text) {
  // With exceptions turned off, a malformed line gives a discarded value, which fails the object
  // test below.
  const nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
  if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_object()) {
    return false;
  }
  // The key is known to exist here; indexing a const JSON object with a missing key is undefined.
  // On a false return text keeps its old value.
  const nlohmann::json &result = reply["result"];
  if (!result.contains("text") || !result["text"].is_string()) {
    return false;
  }
  *text = result["text"].get<std::string>();
  return true;
}

worker_launch asr_launch(const std::string &worker_path, const asr_model_files &files, int threads,
                         const std::string &decoding_method, const std::string &hotwords_file) {
  worker_launch launch;
  launch.program = worker_path;
  // The worker gets these by position, so a file that a model kind does not use still takes up its
  // place.
  launch.arguments = {files.kind,      files.model,  files.decoder,
                      files.joiner,    files.tokens, std::to_string(threads),
                      decoding_method, hotwords_file};
  launch.environment = environment_with({}, {});
  // sherpa-onnx writes its own diagnostics there, which are of no use to a caller.
  launch.error_path = "/dev/null";
  return launch;
}

bool asr_read_ready(worker_process *worker, std::string *ready_line) {
  return worker_read_line(worker, ready_line, worker_reply_timeout_ms);
}

bool asr_send_reset(worker_process *worker, std::string *reply) {
  return send_word(worker, reset_word) && worker_read_line(worker, reply, worker_reply_timeout_ms);
}

// samples must not be 0, since a byte count of 0 is the end word. The chunk size limit is checked
// in asr_recognize, not here.
bool asr_send_chunk(worker_process *worker, const int16_t *pcm, size_t samples,
                    std::string *reply) {
  return send_word(worker, static_cast<uint32_t>(samples * 2)) &&
         worker_write(worker, pcm, samples * 2) &&
         worker_read_line(worker, reply, worker_reply_timeout_ms);
}

bool asr_send_end(worker_process *worker, std::string *reply) {
  return send_word(worker, end_word) && worker_read_line(worker, reply, worker_reply_timeout_ms);
}

// Runs one utterance: reset, chunks, end. A bad chunk size is refused before anything is sent and
// leaves exchange untouched; after a later failure exchange holds the replies read so far.
bool asr_recognize(worker_process *worker, const int16_t *pcm, size_t samples, size_t chunk_bytes,
                   asr_exchange *exchange) {
  if (chunk_bytes < 2 || chunk_bytes > max_chunk_bytes || chunk_bytes % 2 != 0) {
    return false;
  }
  *exchange = asr_exchange();
  if (!asr_send_reset(worker, &exchange->reset_line)) {
    return false;
  }
  const size_t chunk_samples = chunk_bytes / 2;
  for (size_t at = 0; at < samples; at += chunk_samples) {
    // The last chunk may be shorter: 4000 samples with 3200-byte chunks go out as 1600, 1600 and
    // 800. No samples means no chunk at all, just reset and end.
    const size_t n = samples - at < chunk_samples ? samples - at : chunk_samples;
    exchange->chunk_lines.emplace_back();
    if (!asr_send_chunk(worker, pcm + at, n, &exchange->chunk_lines.back())) {
      return false;
    }
  }
  return asr_send_end(worker, &exchange->final_line) &&
         json_result_text(exchange->final_line, &exchange->text);
}

worker_launch tts_launch(const std::string &worker_path, const tts_model_files &files,
                         int threads) {
  worker_launch launch;
  launch.program = worker_path;
  launch.arguments = {files.acoustic,  files.vocoder,           files.lexicon, files.tokens,
                      files.rule_fsts, std::to_string(threads), files.data_dir};
  launch.environment = environment_with({}, {});
  launch.error_path = "/dev/null";
  return launch;
}

bool tts_read_sample_rate(worker_process *worker, int32_t *sample_rate) {
  return worker_read(worker, sample_rate, sizeof *sample_rate, worker_reply_timeout_ms);
}

// The length counts bytes of the string, not characters, and both words go out ahead of the text.
bool tts_send_request(worker_process *worker, const std::string &text, uint32_t percent) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  return worker_write(worker, &length, sizeof length) &&
         worker_write(worker, &percent, sizeof percent) &&
         worker_write(worker, text.data(), text.size());
}

bool tts_read_reply(worker_process *worker, std::vector<int16_t> *pcm) {
  int32_t byte_count = 0;
  // A negative or odd count cannot be 16-bit PCM; it is rejected before pcm is resized.
  if (!worker_read(worker, &byte_count, sizeof byte_count, worker_reply_timeout_ms) ||
      byte_count < 0 || byte_count % 2 != 0) {
    return false;
  }
  // Sized before the read, so after a failed read pcm has the announced length but not valid
  // audio.
  pcm->resize(static_cast<size_t>(byte_count) / 2);
  return worker_read(worker, pcm->data(), static_cast<size_t>(byte_count), worker_reply_timeout_ms);
}

asr_model_files tiny_asr_model(const std::string &models_dir, const std::string &kind) {
  asr_model_files files;
  files.kind = kind;
  if (kind == "zipformer") {
    const std::string dir = models_dir + "/zipformer/";
    files.model = dir + "encoder.onnx";
    files.decoder = dir + "decoder.onnx";
    files.joiner = dir + "joiner.onnx";
    files.tokens = dir + "tokens.txt";
  } else {
    // Any kind other than the two named ones gets the fire-red directory. These models are a
    // single file, so decoder and joiner are not set.
    const std::string dir =
        models_dir + (kind == "sensevoice" ? "/sense-voice/" : "/fire-red-asr-ctc/");
    files.model = dir + "model.onnx";
    files.tokens = dir + "tokens.txt";
  }
  return files;
}

tts_model_files tiny_tts_model(const std::string &models_dir, const std::string &acoustic,
                               const std::string &vocoder, bool with_rule_fst) {
  const std::string dir = models_dir + "/matcha/";
  tts_model_files files;
  files.acoustic = dir + acoustic;
  files.vocoder = dir + vocoder;
  files.lexicon = dir + "lexicon.txt";
  files.tokens = dir + "tokens.txt";
  // Without the rule file rule_fsts is left unset, yet tts_launch still passes it to keep the
  // later arguments in place.
  if (with_rule_fst) {
    files.rule_fsts = dir + "digits.fst";
  }
  return files;
}
