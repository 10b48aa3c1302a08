// The recognition half of the fake sherpa-onnx C API (see fake_sherpa.h).
//
// A streaming stream pretends that FAKE_SHERPA_READY decoding steps become
// ready with every waveform it takes; each decoding step uses one up. Results
// are FAKE_SHERPA_JSON.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fake_sherpa.h"
#include "sherpa_onnx_c_api.h"

// The C API only passes pointers to these types, so the fake is free to define them; here they
// hold just the number that the log shows.
struct SherpaOnnxOnlineRecognizer {
  int handle;
};

struct SherpaOnnxOfflineRecognizer {
  int handle;
};

// One allocation zeroed at creation, so the counters start at 0. Accepting a waveform raises
// samples and ready_steps; decoding lowers ready_steps and raises decoded_steps.
struct SherpaOnnxOnlineStream {
  int handle;
  long samples;
  long ready_steps;
  long decoded_steps;
  // The result text lives here, after the stream's handle, so that it costs no
  // allocation per result and its release can name the stream.
  char *result_block;
  // Room for the text alone, including its ending zero; the int in front of it is not counted.
  size_t result_size;
};

// Has no ready count, because nothing polls an offline stream, and no text block, because its
// results are allocated separately.
struct SherpaOnnxOfflineStream {
  int handle;
  long samples;
  long decoded_steps;
};

namespace {

const char *result_template() {
  return fake_text_setting("FAKE_SHERPA_JSON", "{\"text\":\"\"}");
}

// Room for the template with every placeholder turned into a number.
size_t result_room() {
  // A placeholder has nine characters and a 64-bit long prints as at most 20, so three times the
  // template's length is enough. The default template of 11 characters gets 97 bytes.
  return 3 * strlen(result_template()) + 64;
}

// Copies the template character by character and puts a number in place of each placeholder. With
// 3200 samples, {"n":@samples@} becomes {"n":3200}. Text that does not fit is cut off, and size
// must be at least 1 for the ending zero.
void format_result(char *out, size_t size, long samples, long decoded_steps) {
  const char *from = result_template();
  size_t used = 0;
  while (*from != '\0' && used + 1 < size) {
    const char *field = nullptr;
    long value = 0;
    if (strncmp(from, "@samples@", 9) == 0) {
      field = "@samples@";
      value = samples;
    } else if (strncmp(from, "@decoded@", 9) == 0) {
      field = "@decoded@";
      value = decoded_steps;
    }
    // An @ that starts neither placeholder is copied like other text.
    if (field == nullptr) {
      out[used++] = *from++;
      continue;
    }
    char number[32];
    int digits = snprintf(number, sizeof number, "%ld", value);
    // Checks the space again for each digit, since a number can reach the end of the buffer
    // midway.
    for (int i = 0; i < digits && used + 1 < size; ++i) out[used++] = number[i];
    from += strlen(field);
  }
  // Both loops stop with used at most size - 1, so this write stays inside the buffer.
  out[used] = '\0';
}

// Real handles start at 1, so 0 in the log stands for a null pointer in all four overloads.
int handle_of(const SherpaOnnxOnlineStream *stream) {
  return stream ? stream->handle : 0;
}
int handle_of(const SherpaOnnxOfflineStream *stream) {
  return stream ? stream->handle : 0;
}
int handle_of(const SherpaOnnxOnlineRecognizer *recognizer) {
  return recognizer ? recognizer->handle : 0;
}
int handle_of(const SherpaOnnxOfflineRecognizer *recognizer) {
  return recognizer ? recognizer->handle : 0;
}

// The library's handles are pointers to const; the fake, like the library,
// changes the objects behind them.
SherpaOnnxOnlineStream *writable(const SherpaOnnxOnlineStream *stream) {
  // Casting const away is valid because the objects come from calloc and were not defined const.
  return const_cast<SherpaOnnxOnlineStream *>(stream);
}
SherpaOnnxOfflineStream *writable(const SherpaOnnxOfflineStream *stream) {
  return const_cast<SherpaOnnxOfflineStream *>(stream);
}

}  // namespace

const SherpaOnnxOnlineRecognizer *SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig *config) {
  fake_log("SherpaOnnxCreateOnlineRecognizer");
  SherpaOnnxOnlineRecognizerConfig rest;
  // A byte copy takes padding along with the members, so non-zero padding in the caller's record
  // also shows up in the final count.
  memcpy(&rest, config, sizeof rest);
  // Each line logs a member from config and clears it in rest. A member without such a line is not
  // lost: its non-zero bytes are counted below. The order of these lines is the order in the log.
  FAKE_LOG_MEMBER(config, rest, feat_config.sample_rate);
  FAKE_LOG_MEMBER(config, rest, feat_config.feature_dim);
  FAKE_LOG_MEMBER(config, rest, model_config.transducer.encoder);
  FAKE_LOG_MEMBER(config, rest, model_config.transducer.decoder);
  FAKE_LOG_MEMBER(config, rest, model_config.transducer.joiner);
  FAKE_LOG_MEMBER(config, rest, model_config.tokens);
  FAKE_LOG_MEMBER(config, rest, model_config.num_threads);
  FAKE_LOG_MEMBER(config, rest, model_config.provider);
  FAKE_LOG_MEMBER(config, rest, model_config.debug);
  FAKE_LOG_MEMBER(config, rest, model_config.model_type);
  FAKE_LOG_MEMBER(config, rest, model_config.modeling_unit);
  FAKE_LOG_MEMBER(config, rest, decoding_method);
  FAKE_LOG_MEMBER(config, rest, max_active_paths);
  FAKE_LOG_MEMBER(config, rest, enable_endpoint);
  FAKE_LOG_MEMBER(config, rest, hotwords_file);
  FAKE_LOG_MEMBER(config, rest, hotwords_score);
  fake_log("  other_nonzero_bytes=%zu", fake_nonzero_bytes(&rest, sizeof rest));
  // Checked after logging, so a refused creation still leaves its full configuration in the log
  // but uses up no handle number.
  if (fake_returns_null("create")) return nullptr;
  SherpaOnnxOnlineRecognizer *recognizer =
      static_cast<SherpaOnnxOnlineRecognizer *>(calloc(1, sizeof(SherpaOnnxOnlineRecognizer)));
  recognizer->handle = fake_next_handle();
  return recognizer;
}

// The log line comes first because it reads the handle from the memory freed next. A null
// recognizer logs 0, and free ignores it.
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer *recognizer) {
  fake_log("SherpaOnnxDestroyOnlineRecognizer recognizer=%d", handle_of(recognizer));
  free(const_cast<SherpaOnnxOnlineRecognizer *>(recognizer));
}

const SherpaOnnxOnlineStream *SherpaOnnxCreateOnlineStream(
    const SherpaOnnxOnlineRecognizer *recognizer) {
  if (fake_returns_null("stream")) {
    // The failed call is logged as well, with stream=0, and takes no handle number.
    fake_log("SherpaOnnxCreateOnlineStream recognizer=%d stream=0", handle_of(recognizer));
    return nullptr;
  }
  SherpaOnnxOnlineStream *stream =
      static_cast<SherpaOnnxOnlineStream *>(calloc(1, sizeof(SherpaOnnxOnlineStream)));
  stream->handle = fake_next_handle();
  // Fixed once for the stream's life; a longer template set later would be cut to this size.
  stream->result_size = result_room();
  // Layout: the stream's handle as an int, then the text. With a 4-byte int, the text starts at
  // byte 4.
  stream->result_block = static_cast<char *>(malloc(sizeof(int) + stream->result_size));
  memcpy(stream->result_block, &stream->handle, sizeof(int));
  fake_log("SherpaOnnxCreateOnlineStream recognizer=%d stream=%d", handle_of(recognizer),
           stream->handle);
  return stream;
}

void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream *stream) {
  fake_log("SherpaOnnxDestroyOnlineStream stream=%d", handle_of(stream));
  // Unlike the recognizer, a null stream must return here, since the next line reads a member.
  // Freeing the block also ends the life of the result text handed out from it.
  if (stream == nullptr) return;
  free(stream->result_block);
  free(writable(stream));
}

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream *stream, int32_t sample_rate,
                                          const float *samples, int32_t n) {
  fake_log("SherpaOnnxOnlineStreamAcceptWaveform stream=%d sample_rate=%d n=%d", handle_of(stream),
           sample_rate, n);
  fake_record_samples(samples, n);
  writable(stream)->samples += n;
  // With FAKE_SHERPA_READY=2, three waveforms make six steps ready, whatever their lengths. With 0
  // the stream does not become ready.
  writable(stream)->ready_steps += fake_setting("FAKE_SHERPA_READY", 1);
}

// Only logs: the end of input adds no ready steps, so the steps left to decode stay as they were.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream *stream) {
  fake_log("SherpaOnnxOnlineStreamInputFinished stream=%d", handle_of(stream));
}

int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer *recognizer,
                                      const SherpaOnnxOnlineStream *stream) {
  // Asking uses nothing up. A loop of asking and decoding ends because each decode takes one step
  // away.
  int32_t ready = stream->ready_steps > 0;
  fake_log("SherpaOnnxIsOnlineStreamReady recognizer=%d stream=%d ready=%d", handle_of(recognizer),
           handle_of(stream), ready);
  return ready;
}

void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer *recognizer,
                                  const SherpaOnnxOnlineStream *stream) {
  fake_log("SherpaOnnxDecodeOnlineStream recognizer=%d stream=%d", handle_of(recognizer),
           handle_of(stream));
  // The guard keeps ready_steps from going below zero, while decoded_steps rises even when nothing
  // was ready. A decode too many therefore shows up in @decoded@.
  if (stream->ready_steps > 0) --writable(stream)->ready_steps;
  ++writable(stream)->decoded_steps;
}

const char *SherpaOnnxGetOnlineStreamResultAsJson(const SherpaOnnxOnlineRecognizer *recognizer,
                                                  const SherpaOnnxOnlineStream *stream) {
  if (fake_returns_null("result")) {
    fake_log("SherpaOnnxGetOnlineStreamResultAsJson recognizer=%d stream=%d json=null",
             handle_of(recognizer), handle_of(stream));
    return nullptr;
  }
  // The text is written into the stream's own block, so the next result of the same stream
  // overwrites it and a caller must be done with the earlier one by then.
  char *text = stream->result_block + sizeof(int);
  format_result(text, stream->result_size, stream->samples, stream->decoded_steps);
  fake_log("SherpaOnnxGetOnlineStreamResultAsJson recognizer=%d stream=%d json=%s",
           handle_of(recognizer), handle_of(stream), text);
  return text;
}

// Frees nothing, since the text belongs to the stream. It steps back one int from the text to find
// the handle, so it needs the exact pointer that was handed out, and the stream must still exist.
void SherpaOnnxDestroyOnlineStreamResultJson(const char *s) {
  int stream = 0;
  // memcpy reads the int without relying on the alignment of a char pointer.
  if (s != nullptr) memcpy(&stream, s - sizeof(int), sizeof(int));
  fake_log("SherpaOnnxDestroyOnlineStreamResultJson stream=%d", stream);
}

const SherpaOnnxOfflineRecognizer *SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig *config) {
  fake_log("SherpaOnnxCreateOfflineRecognizer");
  // The same scheme as for the online recognizer: log from config, clear in rest, count what
  // remains.
  SherpaOnnxOfflineRecognizerConfig rest;
  memcpy(&rest, config, sizeof rest);
  FAKE_LOG_MEMBER(config, rest, feat_config.sample_rate);
  FAKE_LOG_MEMBER(config, rest, feat_config.feature_dim);
  FAKE_LOG_MEMBER(config, rest, model_config.tokens);
  FAKE_LOG_MEMBER(config, rest, model_config.num_threads);
  FAKE_LOG_MEMBER(config, rest, model_config.debug);
  FAKE_LOG_MEMBER(config, rest, model_config.provider);
  FAKE_LOG_MEMBER(config, rest, model_config.model_type);
  FAKE_LOG_MEMBER(config, rest, model_config.modeling_unit);
  FAKE_LOG_MEMBER(config, rest, model_config.sense_voice.model);
  FAKE_LOG_MEMBER(config, rest, model_config.sense_voice.language);
  FAKE_LOG_MEMBER(config, rest, model_config.sense_voice.use_itn);
  FAKE_LOG_MEMBER(config, rest, model_config.fire_red_asr_ctc.model);
  FAKE_LOG_MEMBER(config, rest, decoding_method);
  FAKE_LOG_MEMBER(config, rest, max_active_paths);
  FAKE_LOG_MEMBER(config, rest, hotwords_file);
  FAKE_LOG_MEMBER(config, rest, hotwords_score);
  fake_log("  other_nonzero_bytes=%zu", fake_nonzero_bytes(&rest, sizeof rest));
  if (fake_returns_null("create")) return nullptr;
  SherpaOnnxOfflineRecognizer *recognizer =
      static_cast<SherpaOnnxOfflineRecognizer *>(calloc(1, sizeof(SherpaOnnxOfflineRecognizer)));
  recognizer->handle = fake_next_handle();
  return recognizer;
}

void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer *recognizer) {
  fake_log("SherpaOnnxDestroyOfflineRecognizer recognizer=%d", handle_of(recognizer));
  free(const_cast<SherpaOnnxOfflineRecognizer *>(recognizer));
}

const SherpaOnnxOfflineStream *SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer *recognizer) {
  if (fake_returns_null("stream")) {
    fake_log("SherpaOnnxCreateOfflineStream recognizer=%d stream=0", handle_of(recognizer));
    return nullptr;
  }
  SherpaOnnxOfflineStream *stream =
      static_cast<SherpaOnnxOfflineStream *>(calloc(1, sizeof(SherpaOnnxOfflineStream)));
  stream->handle = fake_next_handle();
  fake_log("SherpaOnnxCreateOfflineStream recognizer=%d stream=%d", handle_of(recognizer),
           stream->handle);
  return stream;
}

// No null check is needed: the handle logs as 0 and free accepts null.
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream *stream) {
  fake_log("SherpaOnnxDestroyOfflineStream stream=%d", handle_of(stream));
  free(writable(stream));
}

void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream *stream, int32_t sample_rate,
                                     const float *samples, int32_t n) {
  fake_log("SherpaOnnxAcceptWaveformOffline stream=%d sample_rate=%d n=%d", handle_of(stream),
           sample_rate, n);
  fake_record_samples(samples, n);
  // Adds up over several calls, so @samples@ gives the total and not the last length.
  writable(stream)->samples += n;
}

// Counts the call and nothing else: it does not look at whether a waveform came first.
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer *recognizer,
                                   const SherpaOnnxOfflineStream *stream) {
  fake_log("SherpaOnnxDecodeOfflineStream recognizer=%d stream=%d", handle_of(recognizer),
           handle_of(stream));
  ++writable(stream)->decoded_steps;
}

// Has three outcomes: no record at all, a record whose json is null, or a complete record. This
// lets a caller's two null checks be tried separately.
const SherpaOnnxOfflineRecognizerResult *SherpaOnnxGetOfflineStreamResult(
    const SherpaOnnxOfflineStream *stream) {
  if (fake_returns_null("result")) {
    fake_log("SherpaOnnxGetOfflineStreamResult stream=%d result=0", handle_of(stream));
    return nullptr;
  }
  SherpaOnnxOfflineRecognizerResult *result = static_cast<SherpaOnnxOfflineRecognizerResult *>(
      calloc(1, sizeof(SherpaOnnxOfflineRecognizerResult)));
  // These point to string literals, so the destroy function must leave them alone; it frees only
  // json and the record.
  result->text = "";
  result->lang = "";
  result->emotion = "";
  result->event = "";
  // Results share the numbering with recognizers and streams: after recognizer 1 and stream 2, the
  // first result is 3.
  int handle = fake_next_handle();
  // The fake's results carry no tokens; `count` holds the result's handle for the log.
  result->count = handle;
  if (fake_returns_null("json")) {
    fake_log("SherpaOnnxGetOfflineStreamResult stream=%d result=%d json=null", handle_of(stream),
             handle);
    // json is still null from calloc, and the record must be destroyed like any other.
    return result;
  }
  size_t room = result_room();
  // Each result owns its text, so it stays valid after the stream is destroyed and until the
  // result itself is.
  char *json = static_cast<char *>(malloc(room));
  format_result(json, room, stream->samples, stream->decoded_steps);
  result->json = json;
  fake_log("SherpaOnnxGetOfflineStreamResult stream=%d result=%d json=%s", handle_of(stream),
           handle, json);
  return result;
}

void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult *r) {
  // count is the handle stored at creation, which is how the log pairs a release with its result;
  // it has to be read before the record is freed.
  fake_log("SherpaOnnxDestroyOfflineRecognizerResult result=%d", r ? r->count : 0);
  if (r == nullptr) return;
  // json is null for a record made without it, which free accepts. It must go before the record
  // that holds the pointer.
  free(const_cast<char *>(r->json));
  free(const_cast<SherpaOnnxOfflineRecognizerResult *>(r));
}
