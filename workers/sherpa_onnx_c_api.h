// Our own declarations of the part of the sherpa-onnx C API that the two
// workers use (the npm packages ship no header).
//
// Records are passed to the library by address, so every record below carries
// every member of the release, in its order, even where the workers leave it
// zero: a missing member would shift everything after it. Where a release
// changed a record, the declaration follows the release the build is made
// against, VOICE_SHERPA_ONNX_RELEASE (major * 10000 + minor * 100 + patch, set
// by workers/CMakeLists.txt). sherpa_onnx_c_api_layout.inc pins sizes,
// alignments and member offsets (x86-64 and AArch64 agree; both are LP64), and
// a test holds them to the tables read from each release's own files; the
// build refuses a release without such a table.
#ifndef VOICE_WORKERS_SHERPA_ONNX_C_API_H
#define VOICE_WORKERS_SHERPA_ONNX_C_API_H

#include <stddef.h>
#include <stdint.h>

#ifndef VOICE_SHERPA_ONNX_RELEASE
#error "VOICE_SHERPA_ONNX_RELEASE names the sherpa-onnx release these declarations follow"
#endif

extern "C" {

// Handles. The library hands out pointers to const and takes them back the
// same way, although it changes the objects behind them.
typedef struct SherpaOnnxOnlineRecognizer SherpaOnnxOnlineRecognizer;
// Incomplete here and defined nowhere in this header, so the compiler refuses to size, copy or
// dereference it; only pointers to it can be passed on. The distinct tags also make it reject an
// online handle given to an offline function, which a void pointer would let through.
typedef struct SherpaOnnxOnlineStream SherpaOnnxOnlineStream;
typedef struct SherpaOnnxOfflineRecognizer SherpaOnnxOfflineRecognizer;
typedef struct SherpaOnnxOfflineStream SherpaOnnxOfflineStream;
// A null handle from SherpaOnnxCreateOfflineTts means that no synthesizer was made; matcha_worker
// tests for it before it asks for the sample rate.
typedef struct SherpaOnnxOfflineTts SherpaOnnxOfflineTts;

// Records, each after the records it holds by value.

typedef struct SherpaOnnxFeatureConfig {
  // Two 4-byte members make 8 bytes, so a model_config that follows this record starts at offset
  // 8, already aligned for its pointers.
  int32_t sample_rate;
  int32_t feature_dim;
} SherpaOnnxFeatureConfig;

typedef struct SherpaOnnxOnlineTransducerModelConfig {
  const char *encoder;
  const char *decoder;
  const char *joiner;
} SherpaOnnxOnlineTransducerModelConfig;

typedef struct SherpaOnnxOnlineParaformerModelConfig {
  const char *encoder;
  const char *decoder;
} SherpaOnnxOnlineParaformerModelConfig;

// A record of one pointer has the layout of that bare pointer, 8 bytes in the parent. Keeping it
// as a record lets the layout table name it, and a member added here moves whatever follows it in
// SherpaOnnxOnlineModelConfig.
typedef struct SherpaOnnxOnlineZipformer2CtcModelConfig {
  const char *model;
} SherpaOnnxOnlineZipformer2CtcModelConfig;

typedef struct SherpaOnnxOnlineNemoCtcModelConfig {
  const char *model;
} SherpaOnnxOnlineNemoCtcModelConfig;

typedef struct SherpaOnnxOnlineToneCtcModelConfig {
  const char *model;
} SherpaOnnxOnlineToneCtcModelConfig;

// The three records held first take 24, 16 and 8 bytes, which puts tokens at offset 48 and
// num_threads at 56.
typedef struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
  const char *tokens;
  int32_t num_threads;
  // A pointer needs 8-byte alignment, so 4 bytes of padding follow num_threads: that ends at 60
  // and provider starts at 64. The same happens after debug, which ends at 76 while model_type
  // starts at 80.
  const char *provider;
  int32_t debug;
  const char *model_type;
  const char *modeling_unit;
  const char *bpe_vocab;
  const char *tokens_buf;
  // The buffer has no length of its own, so this must be set together with tokens_buf. It ends at
  // 116 and nemo_ctc starts at 120.
  int32_t tokens_buf_size;
  SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
  SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
} SherpaOnnxOnlineModelConfig;

typedef struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char *graph;
  // The record ends with 4 bytes of padding: 8 + 4 is rounded up to 16 so that its size stays a
  // multiple of its alignment. Records that hold it by value count those 16 bytes.
  int32_t max_active;
} SherpaOnnxOnlineCtcFstDecoderConfig;

typedef struct SherpaOnnxHomophoneReplacerConfig {
  const char *dict_dir;
  const char *lexicon;
  const char *rule_fsts;
} SherpaOnnxHomophoneReplacerConfig;

typedef struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  // Occupies 136 bytes from offset 8, so decoding_method sits at 144. A member added anywhere
  // inside the model records moves that and everything after it.
  SherpaOnnxOnlineModelConfig model_config;
  const char *decoding_method;
  int32_t max_active_paths;
  // Switches endpoint detection on; the three rule values below, in seconds, matter only then.
  int32_t enable_endpoint;
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char *hotwords_file;
  float hotwords_score;
  SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char *rule_fsts;
  const char *rule_fars;
  float blank_penalty;
  const char *hotwords_buf;
  int32_t hotwords_buf_size;
  SherpaOnnxHomophoneReplacerConfig hr;
} SherpaOnnxOnlineRecognizerConfig;

typedef struct SherpaOnnxOfflineTransducerModelConfig {
  const char *encoder;
  const char *decoder;
  const char *joiner;
} SherpaOnnxOfflineTransducerModelConfig;

typedef struct SherpaOnnxOfflineParaformerModelConfig {
  const char *model;
} SherpaOnnxOfflineParaformerModelConfig;

typedef struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
  const char *model;
} SherpaOnnxOfflineNemoEncDecCtcModelConfig;

// Four pointers and three 4-byte integers come to 44 bytes, padded to 48. In
// SherpaOnnxOfflineModelConfig the record therefore runs from 40 to 88, where tdnn starts.
typedef struct SherpaOnnxOfflineWhisperModelConfig {
  const char *encoder;
  const char *decoder;
  const char *language;
  const char *task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
} SherpaOnnxOfflineWhisperModelConfig;

typedef struct SherpaOnnxOfflineTdnnModelConfig {
  const char *model;
} SherpaOnnxOfflineTdnnModelConfig;

typedef struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char *model;
  const char *language;
  int32_t use_itn;
} SherpaOnnxOfflineSenseVoiceModelConfig;

typedef struct SherpaOnnxOfflineMoonshineModelConfig {
  const char *preprocessor;
  const char *encoder;
  const char *uncached_decoder;
  const char *cached_decoder;
  const char *merged_decoder;
} SherpaOnnxOfflineMoonshineModelConfig;

typedef struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char *encoder;
  const char *decoder;
} SherpaOnnxOfflineFireRedAsrModelConfig;

typedef struct SherpaOnnxOfflineDolphinModelConfig {
  const char *model;
} SherpaOnnxOfflineDolphinModelConfig;

typedef struct SherpaOnnxOfflineZipformerCtcModelConfig {
  const char *model;
} SherpaOnnxOfflineZipformerCtcModelConfig;

typedef struct SherpaOnnxOfflineCanaryModelConfig {
  const char *encoder;
  const char *decoder;
  const char *src_lang;
  const char *tgt_lang;
  int32_t use_pnc;
} SherpaOnnxOfflineCanaryModelConfig;

typedef struct SherpaOnnxOfflineWenetCtcModelConfig {
  const char *model;
} SherpaOnnxOfflineWenetCtcModelConfig;

typedef struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
  const char *model;
} SherpaOnnxOfflineOmnilingualAsrCtcModelConfig;

typedef struct SherpaOnnxOfflineMedAsrCtcModelConfig {
  const char *model;
} SherpaOnnxOfflineMedAsrCtcModelConfig;

typedef struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char *encoder_adaptor;
  const char *llm;
  const char *embedding;
  const char *tokenizer;
  const char *system_prompt;
  const char *user_prompt;
  // Four 4-byte members in a row fill offsets 48 to 64 without padding, so language follows
  // directly. float and int32_t share size and alignment, so the layout checks accept either one;
  // the types have to be matched by reading.
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char *language;
  // A lone 4-byte member between pointers: it ends at 76, hotwords starts at 80 and the record is
  // 88 bytes long.
  int32_t itn;
  const char *hotwords;
} SherpaOnnxOfflineFunASRNanoModelConfig;

typedef struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
  const char *model;
} SherpaOnnxOfflineFireRedAsrCtcModelConfig;

typedef struct SherpaOnnxOfflineQwen3ASRModelConfig {
  const char *conv_frontend;
  const char *encoder;
  const char *decoder;
  const char *tokenizer;
  // Five 4-byte members run from offset 32 to 52, an odd number, so 4 bytes of padding come before
  // hotwords at 56.
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char *hotwords;
} SherpaOnnxOfflineQwen3ASRModelConfig;

typedef struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char *encoder;
  const char *decoder;
  const char *language;
  int32_t use_punct;
  int32_t use_itn;
} SherpaOnnxOfflineCohereTranscribeModelConfig;

typedef struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineParaformerModelConfig paraformer;
  SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineTdnnModelConfig tdnn;
  const char *tokens;
  // Here num_threads and debug are neighbours at 104 and 108, with provider after them at 112. The
  // online record puts provider between the two, so the order of one cannot be copied to the
  // other.
  int32_t num_threads;
  int32_t debug;
  const char *provider;
  const char *model_type;
  const char *modeling_unit;
  const char *bpe_vocab;
  const char *telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineDolphinModelConfig dolphin;
  SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
  SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
  SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
  SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
} SherpaOnnxOfflineModelConfig;

typedef struct SherpaOnnxOfflineLMConfig {
  const char *model;
  float scale;
} SherpaOnnxOfflineLMConfig;

#if VOICE_SHERPA_ONNX_RELEASE >= 20000
// Has the same two members as the online decoder record but is a type of its own, declared only
// for releases from 2.0.0 on (2 * 10000 + 0 * 100 + 0 = 20000). The member that uses it sits
// behind the same condition, and the two conditions must agree.
typedef struct SherpaOnnxOfflineCtcFstDecoderConfig {
  const char *graph;
  int32_t max_active;
} SherpaOnnxOfflineCtcFstDecoderConfig;
#endif

typedef struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char *decoding_method;
  int32_t max_active_paths;
  const char *hotwords_file;
  float hotwords_score;
  const char *rule_fsts;
  const char *rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
#if VOICE_SHERPA_ONNX_RELEASE >= 20000
  // Added at the end, so no earlier offset moves; the record only grows, from 608 to 624 bytes. A
  // library of the larger layout given the smaller record would read past its end.
  SherpaOnnxOfflineCtcFstDecoderConfig ctc_fst_decoder_config;
#endif
} SherpaOnnxOfflineRecognizerConfig;

typedef struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char *model;
  const char *lexicon;
  const char *tokens;
  const char *data_dir;
  // Three floats here, against two in the Matcha record. Both records still come to 56 bytes,
  // because the third float is followed by 4 bytes of padding.
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char *dict_dir;
} SherpaOnnxOfflineTtsVitsModelConfig;

// The record matcha_worker fills. Its path members are the worker's own argv strings, which last
// as long as the process, so nothing has to be copied or freed.
typedef struct SherpaOnnxOfflineTtsMatchaModelConfig {
  const char *acoustic_model;
  const char *vocoder;
  const char *lexicon;
  const char *tokens;
  const char *data_dir;
  float noise_scale;
  float length_scale;
  const char *dict_dir;
} SherpaOnnxOfflineTtsMatchaModelConfig;

typedef struct SherpaOnnxOfflineTtsKokoroModelConfig {
  const char *model;
  const char *voices;
  const char *tokens;
  const char *data_dir;
  float length_scale;
  const char *dict_dir;
  const char *lexicon;
  const char *lang;
} SherpaOnnxOfflineTtsKokoroModelConfig;

typedef struct SherpaOnnxOfflineTtsKittenModelConfig {
  const char *model;
  const char *voices;
  const char *tokens;
  const char *data_dir;
  float length_scale;
#if VOICE_SHERPA_ONNX_RELEASE >= 20000
  // This member sits in the middle of the larger config, so it moves what follows. The Kitten
  // record grows from 40 to 48 bytes, zipvoice moves from 232 to 240 in
  // SherpaOnnxOfflineTtsModelConfig, and rule_fsts moves from 416 to 424 in
  // SherpaOnnxOfflineTtsConfig.
  const char *lexicon;
#endif
} SherpaOnnxOfflineTtsKittenModelConfig;

typedef struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
  const char *tokens;
  const char *encoder;
  const char *decoder;
  const char *vocoder;
  const char *data_dir;
  const char *lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
} SherpaOnnxOfflineTtsZipvoiceModelConfig;

typedef struct SherpaOnnxOfflineTtsPocketModelConfig {
  const char *lm_flow;
  const char *lm_main;
  const char *encoder;
  const char *decoder;
  const char *text_conditioner;
  const char *vocab_json;
  const char *token_scores_json;
  // The record ends in 4 bytes of padding: seven pointers and this integer make 60 bytes, rounded
  // up to 64.
  int32_t voice_embedding_cache_capacity;
} SherpaOnnxOfflineTtsPocketModelConfig;

typedef struct SherpaOnnxOfflineTtsSupertonicModelConfig {
  const char *duration_predictor;
  const char *text_encoder;
  const char *vector_estimator;
  const char *vocoder;
  const char *tts_json;
  const char *unicode_indexer;
  const char *voice_style;
} SherpaOnnxOfflineTtsSupertonicModelConfig;

// Holds a record for each model family side by side, not in a union. matcha_worker clears the
// whole config first, so the families it does not use hand the library null paths instead of stack
// garbage.
typedef struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
  // Comes after vits and before the other families, so it sits at offset 56 and matcha at 72.
  // matcha_worker refuses values above its max_thread_count before they get here.
  int32_t num_threads;
  int32_t debug;
  const char *provider;
  SherpaOnnxOfflineTtsMatchaModelConfig matcha;
  SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
  SherpaOnnxOfflineTtsKittenModelConfig kitten;
  SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
  SherpaOnnxOfflineTtsPocketModelConfig pocket;
  SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
} SherpaOnnxOfflineTtsModelConfig;

typedef struct SherpaOnnxOfflineTtsConfig {
  SherpaOnnxOfflineTtsModelConfig model;
  const char *rule_fsts;
  int32_t max_num_sentences;
  const char *rule_fars;
  // Set once, when the synthesizer is created. SherpaOnnxGenerationConfig carries another
  // silence_scale, which matcha_worker sets for each request.
  float silence_scale;
} SherpaOnnxOfflineTtsConfig;

typedef struct SherpaOnnxGenerationConfig {
  // matcha_worker derives this from the request's percentage and caps it at 1.0: 40 gives 0.4,
  // while 150 gives 1.5 and is cut to 1.0.
  float silence_scale;
  float speed;
  int32_t sid;
  // Left null by matcha_worker, with a zero length and rate, since it clears the record and then
  // sets just silence_scale and speed.
  const float *reference_audio;
  int32_t reference_audio_len;
  int32_t reference_sample_rate;
  const char *reference_text;
  int32_t num_steps;
  const char *extra;
#if VOICE_SHERPA_ONNX_RELEASE >= 20000
  // Input given as phonemes or tokens instead of text, all sentences' entries
  // one after the other with a count per sentence; unused when null.
  const int32_t *phoneme_codepoints;
  // For two sentences of 3 and 2 entries the counts are {3, 2} and the number of sentences is 2;
  // entries 0 to 2 belong to the first and 3 to 4 to the second.
  const int32_t *phoneme_codepoints_lens;
  int32_t phoneme_codepoints_num_sentences;
  const char *const *tokens;
  // Counts entries of tokens for each sentence, not characters, in the same way as
  // phoneme_codepoints_lens.
  const int32_t *tokens_lens;
  int32_t tokens_num_sentences;
#endif
} SherpaOnnxGenerationConfig;

// Filled by the library and handed out as const. Its strings and arrays go with the record, so a
// caller copies what it needs before destroying the result and never frees a member by itself.
typedef struct SherpaOnnxOfflineRecognizerResult {
  const char *text;
  float *timestamps;
  int32_t count;
  const char *tokens;
  const char *const *tokens_arr;
  const char *json;
  const char *lang;
  const char *emotion;
  const char *event;
  float *durations;
  float *ys_log_probs;
  const float *segment_timestamps;
  const float *segment_durations;
  const char *segment_texts;
  const char *const *segment_texts_arr;
  int32_t segment_count;
} SherpaOnnxOfflineRecognizerResult;

// matcha_worker requires 1 <= n <= 60 times the synthesizer's sample rate before it reads samples.
// At 22050 Hz, for example, that allows 1323000 samples, or 2646000 bytes of PCM.
typedef struct SherpaOnnxGeneratedAudio {
  const float *samples;
  int32_t n;
  int32_t sample_rate;
} SherpaOnnxGeneratedAudio;

// matcha_worker passes null for this, so it gets the audio as one finished block and can write the
// byte count ahead of the samples.
typedef int32_t (*SherpaOnnxGeneratedAudioProgressCallbackWithArg)(const float *samples, int32_t n,
                                                                   float p, void *arg);

// A static string owned by the library.
const char *SherpaOnnxGetVersionStr(void);

// Streaming recognition.
const SherpaOnnxOnlineRecognizer *SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig *config);
// With C linkage the symbol name carries no parameter types, so a declaration that differs from
// the library's would still link. The layout checks below cover records only; parameter lists have
// to be compared by hand.
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer *recognizer);
const SherpaOnnxOnlineStream *SherpaOnnxCreateOnlineStream(
    const SherpaOnnxOnlineRecognizer *recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream *stream);
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream *stream, int32_t sample_rate,
                                          const float *samples, int32_t n);
// Marks the end of the audio, so it comes after the last SherpaOnnxOnlineStreamAcceptWaveform call
// for the stream.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream *stream);
// Nonzero while the stream holds enough features for another decoding step. Callers test it before
// each SherpaOnnxDecodeOnlineStream call and loop until it returns 0.
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer *recognizer,
                                      const SherpaOnnxOnlineStream *stream);
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer *recognizer,
                                  const SherpaOnnxOnlineStream *stream);
// Allocated by the library; released only through SherpaOnnxDestroyOnlineStreamResultJson.
const char *SherpaOnnxGetOnlineStreamResultAsJson(const SherpaOnnxOnlineRecognizer *recognizer,
                                                  const SherpaOnnxOnlineStream *stream);
// Takes the pointer exactly as the library returned it; free() or delete must not be used in its
// place, since the library made the allocation.
void SherpaOnnxDestroyOnlineStreamResultJson(const char *s);

// Offline recognition.
const SherpaOnnxOfflineRecognizer *SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig *config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer *recognizer);
const SherpaOnnxOfflineStream *SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer *recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream *stream);
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream *stream, int32_t sample_rate,
                                     const float *samples, int32_t n);
// Runs after the audio has been accepted and before SherpaOnnxGetOfflineStreamResult, which reads
// what this call left in the stream.
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer *recognizer,
                                   const SherpaOnnxOfflineStream *stream);
// A deep copy that outlives its stream; released as a whole, json included.
const SherpaOnnxOfflineRecognizerResult *SherpaOnnxGetOfflineStreamResult(
    const SherpaOnnxOfflineStream *stream);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult *r);

// Offline text to speech.
const SherpaOnnxOfflineTts *SherpaOnnxCreateOfflineTts(const SherpaOnnxOfflineTtsConfig *config);
// matcha_worker calls this only when its request loop ends normally, after each audio block has
// been released. Its failure paths leave through _exit() and skip it.
void SherpaOnnxDestroyOfflineTts(const SherpaOnnxOfflineTts *tts);
// matcha_worker asks once, sends the value to the host as its first output, and uses it again to
// bound every reply. With a rate of zero or below no reply passes that bound.
int32_t SherpaOnnxOfflineTtsSampleRate(const SherpaOnnxOfflineTts *tts);
// callback may be null; arg is handed to it unchanged.
const SherpaOnnxGeneratedAudio *SherpaOnnxOfflineTtsGenerateWithConfig(
    const SherpaOnnxOfflineTts *tts, const char *text, const SherpaOnnxGenerationConfig *config,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void *arg);
// Called once per reply, after the samples have been converted and written, because write_reply
// reads them straight from the library's buffer.
void SherpaOnnxDestroyOfflineTtsGeneratedAudio(const SherpaOnnxGeneratedAudio *p);

}  // extern "C"

// Static checks of the layout: every record's size and alignment, every
// member's offset and size (sherpa_onnx_c_api_layout.inc).
#define SHERPA_ONNX_LAYOUT(record, size, align)             \
  static_assert(sizeof(record) == (size), #record " size"); \
  static_assert(alignof(record) == (align), #record " alignment");
// Both checks are needed. If tokens_buf_size in SherpaOnnxOnlineModelConfig became 8 bytes wide,
// it would fill the padding after it and nemo_ctc would stay at 120, so the offsets alone would
// still match; the size check stops the build. sizeof(record::member) is C++ and needs no object.
#define SHERPA_ONNX_MEMBER(record, member, offset, size)                              \
  static_assert(offsetof(record, member) == (offset), #record "." #member " offset"); \
  static_assert(sizeof(record::member) == (size), #record "." #member " size");
#include "sherpa_onnx_c_api_layout.inc"
#undef SHERPA_ONNX_MEMBER
#undef SHERPA_ONNX_LAYOUT

#endif  // VOICE_WORKERS_SHERPA_ONNX_C_API_H
