// Our own declarations of the part of the sherpa-onnx C API that the two
// workers use, for the 1.13.4 binaries (the npm packages ship no header).
//
// Records are passed to the library by address, so every record below carries
// every member of the release, in its order, even where the workers leave it
// zero: a missing member would shift everything after it. The assertions at the
// end pin sizes, alignments and member offsets to the layout of the shipped
// binaries (x86-64 and AArch64 agree; both are LP64). A sherpa-onnx release
// with other layouts needs its own declarations, and the build refuses one
// whose version is not known to match these.
#ifndef VOICE_WORKERS_SHERPA_ONNX_C_API_H
#define VOICE_WORKERS_SHERPA_ONNX_C_API_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Handles. The library hands out pointers to const and takes them back the
// same way, although it changes the objects behind them.
typedef struct SherpaOnnxOnlineRecognizer SherpaOnnxOnlineRecognizer;
typedef struct SherpaOnnxOnlineStream SherpaOnnxOnlineStream;
typedef struct SherpaOnnxOfflineRecognizer SherpaOnnxOfflineRecognizer;
typedef struct SherpaOnnxOfflineStream SherpaOnnxOfflineStream;
typedef struct SherpaOnnxOfflineTts SherpaOnnxOfflineTts;

// Records, each after the records it holds by value.

typedef struct SherpaOnnxFeatureConfig {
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

typedef struct SherpaOnnxOnlineZipformer2CtcModelConfig {
  const char *model;
} SherpaOnnxOnlineZipformer2CtcModelConfig;

typedef struct SherpaOnnxOnlineNemoCtcModelConfig {
  const char *model;
} SherpaOnnxOnlineNemoCtcModelConfig;

typedef struct SherpaOnnxOnlineToneCtcModelConfig {
  const char *model;
} SherpaOnnxOnlineToneCtcModelConfig;

typedef struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
  const char *tokens;
  int32_t num_threads;
  const char *provider;
  int32_t debug;
  const char *model_type;
  const char *modeling_unit;
  const char *bpe_vocab;
  const char *tokens_buf;
  int32_t tokens_buf_size;
  SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
  SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
} SherpaOnnxOnlineModelConfig;

typedef struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char *graph;
  int32_t max_active;
} SherpaOnnxOnlineCtcFstDecoderConfig;

typedef struct SherpaOnnxHomophoneReplacerConfig {
  const char *dict_dir;
  const char *lexicon;
  const char *rule_fsts;
} SherpaOnnxHomophoneReplacerConfig;

typedef struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOnlineModelConfig model_config;
  const char *decoding_method;
  int32_t max_active_paths;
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
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char *language;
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
} SherpaOnnxOfflineRecognizerConfig;

typedef struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char *model;
  const char *lexicon;
  const char *tokens;
  const char *data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char *dict_dir;
} SherpaOnnxOfflineTtsVitsModelConfig;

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

typedef struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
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
  float silence_scale;
} SherpaOnnxOfflineTtsConfig;

typedef struct SherpaOnnxGenerationConfig {
  float silence_scale;
  float speed;
  int32_t sid;
  const float *reference_audio;
  int32_t reference_audio_len;
  int32_t reference_sample_rate;
  const char *reference_text;
  int32_t num_steps;
  const char *extra;
} SherpaOnnxGenerationConfig;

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

typedef struct SherpaOnnxGeneratedAudio {
  const float *samples;
  int32_t n;
  int32_t sample_rate;
} SherpaOnnxGeneratedAudio;

typedef int32_t (*SherpaOnnxGeneratedAudioProgressCallbackWithArg)(const float *samples, int32_t n,
                                                                   float p, void *arg);

// A static string owned by the library.
const char *SherpaOnnxGetVersionStr(void);

// Streaming recognition.
const SherpaOnnxOnlineRecognizer *SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig *config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer *recognizer);
const SherpaOnnxOnlineStream *SherpaOnnxCreateOnlineStream(
    const SherpaOnnxOnlineRecognizer *recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream *stream);
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream *stream, int32_t sample_rate,
                                          const float *samples, int32_t n);
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream *stream);
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer *recognizer,
                                      const SherpaOnnxOnlineStream *stream);
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer *recognizer,
                                  const SherpaOnnxOnlineStream *stream);
// Allocated by the library; released only through SherpaOnnxDestroyOnlineStreamResultJson.
const char *SherpaOnnxGetOnlineStreamResultAsJson(const SherpaOnnxOnlineRecognizer *recognizer,
                                                  const SherpaOnnxOnlineStream *stream);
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
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer *recognizer,
                                   const SherpaOnnxOfflineStream *stream);
// A deep copy that outlives its stream; released as a whole, json included.
const SherpaOnnxOfflineRecognizerResult *SherpaOnnxGetOfflineStreamResult(
    const SherpaOnnxOfflineStream *stream);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult *r);

// Offline text to speech.
const SherpaOnnxOfflineTts *SherpaOnnxCreateOfflineTts(const SherpaOnnxOfflineTtsConfig *config);
void SherpaOnnxDestroyOfflineTts(const SherpaOnnxOfflineTts *tts);
int32_t SherpaOnnxOfflineTtsSampleRate(const SherpaOnnxOfflineTts *tts);
// callback may be null; arg is handed to it unchanged.
const SherpaOnnxGeneratedAudio *SherpaOnnxOfflineTtsGenerateWithConfig(
    const SherpaOnnxOfflineTts *tts, const char *text, const SherpaOnnxGenerationConfig *config,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void *arg);
void SherpaOnnxDestroyOfflineTtsGeneratedAudio(const SherpaOnnxGeneratedAudio *p);

}  // extern "C"

// Layout of the 1.13.4 binaries: size and alignment of every record, offset
// and size of every member.
#define SHERPA_ONNX_LAYOUT(record, size, align)             \
  static_assert(sizeof(record) == (size), #record " size"); \
  static_assert(alignof(record) == (align), #record " alignment")
#define SHERPA_ONNX_MEMBER(record, member, offset, size)                              \
  static_assert(offsetof(record, member) == (offset), #record "." #member " offset"); \
  static_assert(sizeof(record::member) == (size), #record "." #member " size")

SHERPA_ONNX_LAYOUT(SherpaOnnxFeatureConfig, 8, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxFeatureConfig, sample_rate, 0, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxFeatureConfig, feature_dim, 4, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOnlineTransducerModelConfig, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineTransducerModelConfig, encoder, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineTransducerModelConfig, decoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineTransducerModelConfig, joiner, 16, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOnlineParaformerModelConfig, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineParaformerModelConfig, encoder, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineParaformerModelConfig, decoder, 8, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOnlineZipformer2CtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineZipformer2CtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOnlineNemoCtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineNemoCtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOnlineToneCtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineToneCtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOnlineModelConfig, 136, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, transducer, 0, 24);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, paraformer, 24, 16);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, zipformer2_ctc, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, tokens, 48, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, num_threads, 56, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, provider, 64, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, debug, 72, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, model_type, 80, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, modeling_unit, 88, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, bpe_vocab, 96, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, tokens_buf, 104, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, tokens_buf_size, 112, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, nemo_ctc, 120, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineModelConfig, t_one_ctc, 128, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOnlineCtcFstDecoderConfig, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineCtcFstDecoderConfig, graph, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineCtcFstDecoderConfig, max_active, 8, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxHomophoneReplacerConfig, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxHomophoneReplacerConfig, dict_dir, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxHomophoneReplacerConfig, lexicon, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxHomophoneReplacerConfig, rule_fsts, 16, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOnlineRecognizerConfig, 272, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, feat_config, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, model_config, 8, 136);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, decoding_method, 144, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, max_active_paths, 152, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, enable_endpoint, 156, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, rule1_min_trailing_silence, 160, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, rule2_min_trailing_silence, 164, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, rule3_min_utterance_length, 168, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, hotwords_file, 176, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, hotwords_score, 184, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, ctc_fst_decoder_config, 192, 16);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, rule_fsts, 208, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, rule_fars, 216, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, blank_penalty, 224, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, hotwords_buf, 232, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, hotwords_buf_size, 240, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, hr, 248, 24);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTransducerModelConfig, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTransducerModelConfig, encoder, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTransducerModelConfig, decoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTransducerModelConfig, joiner, 16, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineParaformerModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineParaformerModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineNemoEncDecCtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineNemoEncDecCtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineWhisperModelConfig, 48, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineWhisperModelConfig, encoder, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineWhisperModelConfig, decoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineWhisperModelConfig, language, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineWhisperModelConfig, task, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineWhisperModelConfig, tail_paddings, 32, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineWhisperModelConfig, enable_token_timestamps, 36, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineWhisperModelConfig, enable_segment_timestamps, 40, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTdnnModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTdnnModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineSenseVoiceModelConfig, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineSenseVoiceModelConfig, model, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineSenseVoiceModelConfig, language, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineSenseVoiceModelConfig, use_itn, 16, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineMoonshineModelConfig, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineMoonshineModelConfig, preprocessor, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineMoonshineModelConfig, encoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineMoonshineModelConfig, uncached_decoder, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineMoonshineModelConfig, cached_decoder, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineMoonshineModelConfig, merged_decoder, 32, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineFireRedAsrModelConfig, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFireRedAsrModelConfig, encoder, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFireRedAsrModelConfig, decoder, 8, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineDolphinModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineDolphinModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineZipformerCtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineZipformerCtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineCanaryModelConfig, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCanaryModelConfig, encoder, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCanaryModelConfig, decoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCanaryModelConfig, src_lang, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCanaryModelConfig, tgt_lang, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCanaryModelConfig, use_pnc, 32, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineWenetCtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineWenetCtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineOmnilingualAsrCtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineOmnilingualAsrCtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineMedAsrCtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineMedAsrCtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineFunASRNanoModelConfig, 88, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, encoder_adaptor, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, llm, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, embedding, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, tokenizer, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, system_prompt, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, user_prompt, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, max_new_tokens, 48, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, temperature, 52, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, top_p, 56, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, seed, 60, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, language, 64, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, itn, 72, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFunASRNanoModelConfig, hotwords, 80, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineFireRedAsrCtcModelConfig, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineFireRedAsrCtcModelConfig, model, 0, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineQwen3ASRModelConfig, 64, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, conv_frontend, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, encoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, decoder, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, tokenizer, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, max_total_len, 32, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, max_new_tokens, 36, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, temperature, 40, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, top_p, 44, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, seed, 48, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineQwen3ASRModelConfig, hotwords, 56, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineCohereTranscribeModelConfig, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCohereTranscribeModelConfig, encoder, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCohereTranscribeModelConfig, decoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCohereTranscribeModelConfig, language, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCohereTranscribeModelConfig, use_punct, 24, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineCohereTranscribeModelConfig, use_itn, 28, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineModelConfig, 504, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, transducer, 0, 24);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, paraformer, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, nemo_ctc, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, whisper, 40, 48);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, tdnn, 88, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, tokens, 96, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, num_threads, 104, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, debug, 108, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, provider, 112, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, model_type, 120, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, modeling_unit, 128, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, bpe_vocab, 136, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, telespeech_ctc, 144, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, sense_voice, 152, 24);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, moonshine, 176, 40);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, fire_red_asr, 216, 16);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, dolphin, 232, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, zipformer_ctc, 240, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, canary, 248, 40);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, wenet_ctc, 288, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, omnilingual, 296, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, medasr, 304, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, funasr_nano, 312, 88);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, fire_red_asr_ctc, 400, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, qwen3_asr, 408, 64);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineModelConfig, cohere_transcribe, 472, 32);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineLMConfig, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineLMConfig, model, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineLMConfig, scale, 8, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineRecognizerConfig, 608, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, feat_config, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, model_config, 8, 504);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, lm_config, 512, 16);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, decoding_method, 528, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, max_active_paths, 536, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, hotwords_file, 544, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, hotwords_score, 552, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, rule_fsts, 560, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, rule_fars, 568, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, blank_penalty, 576, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, hr, 584, 24);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsVitsModelConfig, 56, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsVitsModelConfig, model, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsVitsModelConfig, lexicon, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsVitsModelConfig, tokens, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsVitsModelConfig, data_dir, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsVitsModelConfig, noise_scale, 32, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsVitsModelConfig, noise_scale_w, 36, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsVitsModelConfig, length_scale, 40, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsVitsModelConfig, dict_dir, 48, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsMatchaModelConfig, 56, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsMatchaModelConfig, acoustic_model, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsMatchaModelConfig, vocoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsMatchaModelConfig, lexicon, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsMatchaModelConfig, tokens, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsMatchaModelConfig, data_dir, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsMatchaModelConfig, noise_scale, 40, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsMatchaModelConfig, length_scale, 44, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsMatchaModelConfig, dict_dir, 48, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsKokoroModelConfig, 64, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKokoroModelConfig, model, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKokoroModelConfig, voices, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKokoroModelConfig, tokens, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKokoroModelConfig, data_dir, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKokoroModelConfig, length_scale, 32, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKokoroModelConfig, dict_dir, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKokoroModelConfig, lexicon, 48, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKokoroModelConfig, lang, 56, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsKittenModelConfig, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKittenModelConfig, model, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKittenModelConfig, voices, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKittenModelConfig, tokens, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKittenModelConfig, data_dir, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsKittenModelConfig, length_scale, 32, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsZipvoiceModelConfig, 64, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, tokens, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, encoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, decoder, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, vocoder, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, data_dir, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, lexicon, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, feat_scale, 48, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, t_shift, 52, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, target_rms, 56, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsZipvoiceModelConfig, guidance_scale, 60, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsPocketModelConfig, 64, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsPocketModelConfig, lm_flow, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsPocketModelConfig, lm_main, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsPocketModelConfig, encoder, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsPocketModelConfig, decoder, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsPocketModelConfig, text_conditioner, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsPocketModelConfig, vocab_json, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsPocketModelConfig, token_scores_json, 48, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsPocketModelConfig, voice_embedding_cache_capacity, 56, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsSupertonicModelConfig, 56, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsSupertonicModelConfig, duration_predictor, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsSupertonicModelConfig, text_encoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsSupertonicModelConfig, vector_estimator, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsSupertonicModelConfig, vocoder, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsSupertonicModelConfig, tts_json, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsSupertonicModelConfig, unicode_indexer, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsSupertonicModelConfig, voice_style, 48, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsModelConfig, 416, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, vits, 0, 56);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, num_threads, 56, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, debug, 60, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, provider, 64, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, matcha, 72, 56);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, kokoro, 128, 64);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, kitten, 192, 40);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, zipvoice, 232, 64);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, pocket, 296, 64);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsModelConfig, supertonic, 360, 56);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineTtsConfig, 448, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model, 0, 416);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, rule_fsts, 416, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, max_num_sentences, 424, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, rule_fars, 432, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, silence_scale, 440, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxGenerationConfig, 56, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, silence_scale, 0, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, speed, 4, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, sid, 8, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, reference_audio, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, reference_audio_len, 24, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, reference_sample_rate, 28, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, reference_text, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, num_steps, 40, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxGenerationConfig, extra, 48, 8);
SHERPA_ONNX_LAYOUT(SherpaOnnxOfflineRecognizerResult, 128, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, text, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, timestamps, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, count, 16, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, tokens, 24, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, tokens_arr, 32, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, json, 40, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, lang, 48, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, emotion, 56, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, event, 64, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, durations, 72, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, ys_log_probs, 80, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, segment_timestamps, 88, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, segment_durations, 96, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, segment_texts, 104, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, segment_texts_arr, 112, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerResult, segment_count, 120, 4);
SHERPA_ONNX_LAYOUT(SherpaOnnxGeneratedAudio, 16, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxGeneratedAudio, samples, 0, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxGeneratedAudio, n, 8, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxGeneratedAudio, sample_rate, 12, 4);

// Where the members the workers set lie inside the whole records they hand over.
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, model_config.transducer.encoder, 8, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, model_config.tokens, 56, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, model_config.num_threads, 64, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOnlineRecognizerConfig, hr.dict_dir, 248, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.model, 160, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.use_itn, 176, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, model_config.fire_red_asr_ctc.model, 408, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineRecognizerConfig, hr.dict_dir, 584, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model.matcha.acoustic_model, 72, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model.matcha.vocoder, 80, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model.matcha.lexicon, 88, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model.matcha.tokens, 96, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model.matcha.data_dir, 104, 8);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model.matcha.noise_scale, 112, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model.matcha.length_scale, 116, 4);
SHERPA_ONNX_MEMBER(SherpaOnnxOfflineTtsConfig, model.matcha.dict_dir, 120, 8);

#undef SHERPA_ONNX_MEMBER
#undef SHERPA_ONNX_LAYOUT

#endif  // VOICE_WORKERS_SHERPA_ONNX_C_API_H
