// Driving asr_worker and matcha_worker over their pipes exactly as the host does, and the file
// sets of the tiny tone-language models that tools/tiny_models generates.
#ifndef VOICE_SUPPORT_SPEECH_WORKERS_H
#define VOICE_SUPPORT_SPEECH_WORKERS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "worker_process.h"

// How long a caller waits for any single reply before it calls the worker stuck.
constexpr int worker_reply_timeout_ms = 60000;

// --- recognition -------------------------------------------------------------------------------

struct asr_model_files {
  std::string kind;     // "zipformer", "sensevoice" or "fire_red_ctc"
  std::string model;    // the transducer encoder for "zipformer", else the one model file
  std::string decoder;  // "zipformer" only
  std::string joiner;   // "zipformer" only
  std::string tokens;
};

// The eight-argument command line of asr_worker.
worker_launch asr_launch(const std::string &worker_path, const asr_model_files &files, int threads,
                         const std::string &decoding_method, const std::string &hotwords_file);

// Reads the ready line. False when the worker wrote none.
bool asr_read_ready(worker_process *worker, std::string *ready_line);

// One message each, returning the worker's reply line. False when no reply came.
bool asr_send_reset(worker_process *worker, std::string *reply);
bool asr_send_chunk(worker_process *worker, const int16_t *pcm, size_t samples, std::string *reply);
bool asr_send_end(worker_process *worker, std::string *reply);

struct asr_exchange {
  std::string reset_line;
  std::vector<std::string> chunk_lines;
  std::string final_line;
  std::string text;  // the recognised text inside the final line
};

// The recognised text of a result or placeholder line ({"result":{...,"text":"..."},...}), read
// as JSON: sherpa-onnx's spacing inside the result differs between recognizer kinds. False when
// the line is not such a line.
bool json_result_text(const std::string &line, std::string *text);

// One utterance as the host sends it: reset, chunks of at most chunk_bytes (even, 2 to 32000),
// end. False when a reply is missing or the final line carries no text.
bool asr_recognize(worker_process *worker, const int16_t *pcm, size_t samples, size_t chunk_bytes,
                   asr_exchange *exchange);

// --- synthesis ---------------------------------------------------------------------------------

struct tts_model_files {
  std::string acoustic;
  std::string vocoder;
  std::string lexicon;
  std::string tokens;
  std::string rule_fsts;  // may be empty
  std::string data_dir;   // may be empty
};

// The seven-argument command line of matcha_worker.
worker_launch tts_launch(const std::string &worker_path, const tts_model_files &files, int threads);

// Reads the 4-byte start-up message.
bool tts_read_sample_rate(worker_process *worker, int32_t *sample_rate);

// Writes one request: text length, percent, text.
bool tts_send_request(worker_process *worker, const std::string &text, uint32_t percent);

// Reads one reply: byte count, then the samples.
bool tts_read_reply(worker_process *worker, std::vector<int16_t> *pcm);

// --- the tiny tone-language models -------------------------------------------------------------

// kind is one of the recognition worker's kind names.
asr_model_files tiny_asr_model(const std::string &models_dir, const std::string &kind);

// acoustic and vocoder name files of the generated matcha folder, e.g. "acoustic.onnx" and
// "vocoder.onnx"; the digit-spacing rule FST is used when with_rule_fst is set.
tts_model_files tiny_tts_model(const std::string &models_dir, const std::string &acoustic,
                               const std::string &vocoder, bool with_rule_fst);

// The recognizer kinds that asr_worker accepts, in a fixed order.
extern const char *const asr_kinds[3];

#endif
