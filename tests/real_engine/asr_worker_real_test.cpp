// asr_worker on the real sherpa-onnx library with the tiny tone-language models: every kind
// must hear the digits that the tones spell, whatever the chunking.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech_workers.h"
#include "tone_audio.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Each test runs a real asr_worker process, sends it synthetic tone audio and compares the text it
// returns with the digits the tones stand for. start_asr launches the worker and reads its ready
// line, recognise then passes one utterance in chunks and gives back the final text, and
// worker_wait at the end checks the exit status. The parameterised fixture does the first and last
// step around each test body; tests that need their own options or thread count do both
// themselves. One worker hears many utterances in a row, so state left over from an earlier one
// also shows up as wrong text.
struct asr_options {
  std::string decoding_method = "greedy_search";
  std::string hotwords_file;
  std::vector<std::string> environment;  // NAME=value
};

// A running worker of one kind; the test fails at once when it does not announce itself.
struct asr_under_test {
  worker_process worker;
  std::string ready_line;
};

// The ready line is read only when the launch succeeded. On false the worker is not waited for
// here: the caller still does that, as the greedy hotwords test does to get the exit status.
bool start_asr(asr_under_test *asr, const std::string &kind, const asr_options &options) {
  worker_launch launch = asr_launch(ASR_WORKER_PATH, tiny_asr_model(TINY_MODELS_DIR, kind), 1,
                                    options.decoding_method, options.hotwords_file);
  launch.environment = environment_with(options.environment,
                                        {"VOICE_ASR_MAX_ACTIVE_PATHS", "VOICE_ASR_HOTWORDS_SCORE"});
  return worker_start(&asr->worker, launch) && asr_read_ready(&asr->worker, &asr->ready_line);
}

// A failed exchange returns a marker that equals neither a digit string nor the empty text, so
// tests that expect "" for silence fail too when the worker gives no result.
std::string recognise(asr_under_test *asr, const std::vector<int16_t> &pcm, size_t chunk_bytes,
                      asr_exchange *exchange = nullptr) {
  asr_exchange local;
  asr_exchange *e = exchange ? exchange : &local;
  if (!asr_recognize(&asr->worker, pcm.data(), pcm.size(), chunk_bytes, e)) {
    return "<no result>";
  }
  return e->text;
}

// The marker is no prefix of digits. As the first partial it still passes StartsWith(""), but the
// next line or the last check against the whole text then fails.
std::string text_of(const std::string &line) {
  std::string text;
  return json_result_text(line, &text) ? text : "<not a result line>";
}

class AsrWorkerRealEngine : public ::testing::TestWithParam<const char *> {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test talks to a worker that
  // never became ready.
  void SetUp() override { ASSERT_TRUE(start_asr(&asr_, GetParam(), asr_options())); }
  void TearDown() override { EXPECT_EQ(worker_wait(&asr_.worker, 30000), 0); }
  asr_under_test asr_;
};

TEST_P(AsrWorkerRealEngine, ReadyLineNamesTheRealLibrary) {
  // With exceptions turned off, a malformed line parses to a discarded value, which the is_object
  // check catches with the line in the message.
  const nlohmann::json ready = nlohmann::json::parse(asr_.ready_line, nullptr, false);
  ASSERT_TRUE(ready.is_object()) << asr_.ready_line;
  ASSERT_TRUE(ready.contains("version"));
  EXPECT_EQ(ready["version"], SHERPA_ONNX_BUILT);
  ASSERT_TRUE(ready.contains("streaming"));
  EXPECT_EQ(ready["streaming"], std::string(GetParam()) == "zipformer");
}

// Digit strings that exercise the tone language: a repeated digit needs the gap between its
// tones, all ten digits cover every frequency, adjacent different digits need no gap.
TEST_P(AsrWorkerRealEngine, HearsToneSequencesInChunksOfEverySize) {
  struct tone_case {
    const char *digits;
    tone_layout layout;
  };
  tone_layout tight;
  tight.tone_ms = 100;
  tight.gap_ms = 70;
  tone_layout no_gap;
  // Used only with "3131", where no two neighbours are equal.
  no_gap.gap_ms = 0;
  tone_layout quiet;
  quiet.amplitude = 0.05;
  tone_layout loud;
  loud.amplitude = 0.9;
  tone_layout abrupt_end;
  abrupt_end.tail_ms = 0;
  const tone_case cases[] = {
      {"314", tone_layout()}, {"31415", tone_layout()}, {"1111", tone_layout()},
      {"0123456789", tight},  {"00", tone_layout()},    {"9876543210", tight},
      {"3131", no_gap},       {"272", quiet},           {"505", loud},
      {"31415", abrupt_end},
  };
  // Sizes are in bytes of 16-bit samples at 16 kHz: 1 s, 0.1 s, 10 ms, and 999 samples, which is
  // no whole number of 10 ms blocks (6 * 160 + 39). All are even, so no sample is split between
  // chunks.
  const size_t chunk_sizes[] = {32000, 3200, 320, 1998};
  for (const tone_case &c : cases) {
    const std::vector<int16_t> pcm = tone_digits_pcm(c.digits, c.layout);
    for (size_t chunk_bytes : chunk_sizes) {
      EXPECT_EQ(recognise(&asr_, pcm, chunk_bytes), c.digits)
          << "chunks of " << chunk_bytes << " bytes";
    }
  }
}

TEST_P(AsrWorkerRealEngine, SingleSampleChunksGiveTheSameText) {
  const std::vector<int16_t> pcm = tone_digits_pcm("271", tone_layout());
  // Two bytes are one sample, the smallest chunk that keeps samples whole.
  EXPECT_EQ(recognise(&asr_, pcm, 2), "271");
}

TEST_P(AsrWorkerRealEngine, SilenceOnlyGivesEmptyText) {
  std::vector<int16_t> zeros(48000, 0);
  EXPECT_EQ(recognise(&asr_, zeros, 32000), "");
  // Low noise (about 1 % of the detection threshold's amplitude) is silence as well.
  std::vector<int16_t> noise(48000);
  // The fixed seed gives the same noise on every run.
  uint32_t state = 12345;
  for (int16_t &sample : noise) {
    state = state * 1664525u + 1013904223u;
    // The shift keeps the top 9 bits, 0 to 511, and the remainder brings them to -30 to 29; for
    // example 511 gives 31, then 1. The cast to int comes before the subtraction, which would wrap
    // below zero in unsigned arithmetic.
    sample = static_cast<int16_t>(static_cast<int>(state >> 23) % 60 - 30);
  }
  EXPECT_EQ(recognise(&asr_, noise, 3200), "");
}

TEST_P(AsrWorkerRealEngine, EmptyAndVeryShortUtterancesGiveEmptyText) {
  std::vector<int16_t> nothing;
  // No samples must still bring a result line with empty text, not a missing answer.
  EXPECT_EQ(recognise(&asr_, nothing, 32000), "");
  std::vector<int16_t> blip = tone_digits_pcm("5", tone_layout());
  blip.resize(100);  // 6 ms, all of it leading silence
  EXPECT_EQ(recognise(&asr_, blip, 32000), "");
}

TEST_P(AsrWorkerRealEngine, UtterancesInOneProcessAreIndependent) {
  const std::vector<int16_t> first = tone_digits_pcm("314", tone_layout());
  const std::vector<int16_t> second = tone_digits_pcm("2727", tone_layout());
  asr_exchange once;
  asr_exchange again;
  EXPECT_EQ(recognise(&asr_, first, 32000, &once), "314");
  EXPECT_EQ(recognise(&asr_, second, 32000), "2727");
  // The same audio later in the process gives the same result object, timestamps included.
  EXPECT_EQ(recognise(&asr_, first, 32000, &again), "314");
  // Whole lines are compared as strings, so a time offset carried over from the utterances between
  // would show even where the text agrees.
  EXPECT_EQ(once.final_line, again.final_line);
}

TEST_P(AsrWorkerRealEngine, ResetInMidUtteranceDiscardsTheAudioSoFar) {
  const std::vector<int16_t> dropped = tone_digits_pcm("999", tone_layout());
  const std::vector<int16_t> kept = tone_digits_pcm("314", tone_layout());
  std::string reply;
  ASSERT_TRUE(asr_send_reset(&asr_.worker, &reply));
  // Counted in samples: 16000 are one second, and the last chunk takes what is left. No end is
  // sent after the loop, so this utterance is still open when recognise starts; if its audio
  // survived, nines would come before 314.
  for (size_t at = 0; at < dropped.size(); at += 16000) {
    const size_t n = std::min<size_t>(16000, dropped.size() - at);
    ASSERT_TRUE(asr_send_chunk(&asr_.worker, dropped.data() + at, n, &reply));
  }
  EXPECT_EQ(recognise(&asr_, kept, 32000), "314");
}

// Without a name generator the tests are numbered by position: /0 is zipformer, /1 sensevoice, /2
// fire_red_ctc.
INSTANTIATE_TEST_SUITE_P(EveryKind, AsrWorkerRealEngine,
                         ::testing::Values("zipformer", "sensevoice", "fire_red_ctc"));

TEST(AsrWorkerRealEngineStreaming, PartialResultsGrowAsTheAudioArrives) {
  asr_under_test asr;
  ASSERT_TRUE(start_asr(&asr, "zipformer", asr_options()));
  const std::vector<int16_t> pcm = tone_digits_pcm("31415", tone_layout());
  asr_exchange exchange;
  ASSERT_EQ(recognise(&asr, pcm, 3200, &exchange), "31415");
  std::vector<std::string> distinct;
  std::string previous;
  for (const std::string &line : exchange.chunk_lines) {
    const std::string partial = text_of(line);
    // Each partial must extend the one before it, so together with the check after the loop every
    // partial is a prefix of the final text.
    ASSERT_THAT(partial, StartsWith(previous)) << "a partial result shrank";
    if (partial != previous) {
      distinct.push_back(partial);
    }
    previous = partial;
  }
  ASSERT_THAT("31415", StartsWith(previous));
  // Every digit shows up in a partial before the end of the utterance, save what the model's
  // look-ahead still holds back when the audio stops.
  EXPECT_GE(distinct.size(), 4u);
  // The first text to appear is a single digit, not several at once.
  EXPECT_EQ(distinct.front(), "3");
  EXPECT_EQ(worker_wait(&asr.worker, 30000), 0);
}

// Offline kinds answer chunks with a placeholder; the text comes only with the end.
TEST(AsrWorkerRealEngineOffline, ChunksGetPlaceholdersAndTheEndGetsTheText) {
  for (const char *kind : {"sensevoice", "fire_red_ctc"}) {
    asr_under_test asr;
    ASSERT_TRUE(start_asr(&asr, kind, asr_options()));
    asr_exchange exchange;
    ASSERT_EQ(recognise(&asr, tone_digits_pcm("42", tone_layout()), 8000, &exchange), "42");
    for (const std::string &line : exchange.chunk_lines) {
      // Compared byte for byte, so an added field or other spacing fails as well.
      EXPECT_EQ(line, "{\"result\":{\"text\":\"\"},\"endpoint\":0}");
    }
    EXPECT_EQ(worker_wait(&asr.worker, 30000), 0);
  }
}

// Returns the path of a new file that the caller must unlink, or "" on failure. An unset or empty
// TMPDIR falls back to P_tmpdir.
std::string write_hotwords(const char *content) {
  const char *folder = getenv("TMPDIR");
  std::string path = std::string(folder && *folder ? folder : P_tmpdir) + "/voice-hotwords-XXXXXX";
  // mkstemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // path then holds the real name.
  const int fd = mkstemp(&path[0]);
  if (fd < 0) {
    return "";
  }
  const ssize_t length = static_cast<ssize_t>(strlen(content));
  // Both an error (-1) and a short write differ from the length and count as failure.
  const bool written = write(fd, content, static_cast<size_t>(length)) == length;
  close(fd);
  return written ? path : "";
}

TEST(AsrWorkerRealEngineStreaming, HotwordsWithModifiedBeamSearchAndTuningVariables) {
  // Digits of a hotword are written apart: the library's cjkchar splitting keeps a digit run
  // together as one unknown word.
  const std::string hotwords = write_hotwords("3 1 4\n");
  ASSERT_FALSE(hotwords.empty());
  asr_options options;
  // The hotwords need this method; with greedy search the worker does not start, as the next test
  // shows.
  options.decoding_method = "modified_beam_search";
  options.hotwords_file = hotwords;
  options.environment = {"VOICE_ASR_MAX_ACTIVE_PATHS=8", "VOICE_ASR_HOTWORDS_SCORE=2.5"};
  asr_under_test asr;
  ASSERT_TRUE(start_asr(&asr, "zipformer", options));
  const nlohmann::json ready = nlohmann::json::parse(asr.ready_line, nullptr, false);
  ASSERT_TRUE(ready.is_object());
  ASSERT_TRUE(ready.contains("max_active_paths"));
  EXPECT_EQ(ready["max_active_paths"], 8);
  // 2.5 is exact in binary, so plain equality holds here and in the scores below.
  EXPECT_EQ(ready["hotwords_score"], 2.5);

  asr_exchange exchange;
  EXPECT_EQ(recognise(&asr, tone_digits_pcm("31415", tone_layout()), 32000, &exchange), "31415");
  // The hotword's bonus, at the score from the environment, sits on the tokens it matched.
  const nlohmann::json final_line = nlohmann::json::parse(exchange.final_line, nullptr, false);
  ASSERT_TRUE(final_line.is_object());
  ASSERT_TRUE(final_line.contains("result"));
  const nlohmann::json &result = final_line["result"];
  ASSERT_TRUE(result.contains("context_scores"));
  std::vector<double> bonus;
  for (const nlohmann::json &score : result["context_scores"]) {
    bonus.push_back(score.get<double>());
  }
  // One score per recognised digit of 31415: 3, 1 and 4 match the hotword and get 2.5 each, the
  // trailing 1 and 5 get nothing.
  EXPECT_THAT(bonus, ElementsAre(2.5, 2.5, 2.5, 0.0, 0.0));
  // Speech without the hotword must come out unchanged by the bonus.
  EXPECT_EQ(recognise(&asr, tone_digits_pcm("2718", tone_layout()), 3200), "2718");
  EXPECT_EQ(worker_wait(&asr.worker, 30000), 0);
  unlink(hotwords.c_str());
}

TEST(AsrWorkerRealEngineStreaming, HotwordsWithGreedySearchAreRefusedByTheLibrary) {
  const std::string hotwords = write_hotwords("3 1 4\n");
  ASSERT_FALSE(hotwords.empty());
  asr_options options;
  // The decoding method stays at its default, greedy_search.
  options.hotwords_file = hotwords;
  asr_under_test asr;
  EXPECT_FALSE(start_asr(&asr, "zipformer", options));
  // The exact status tells this refusal from a crash or a normal end.
  EXPECT_EQ(worker_wait(&asr.worker, 30000), 4);
  unlink(hotwords.c_str());
}

TEST(AsrWorkerRealEngineStartUp, SeveralThreadsHearTheSame) {
  for (const char *kind : {"zipformer", "sensevoice", "fire_red_ctc"}) {
    worker_process worker;
    std::string ready;
    ASSERT_TRUE(
        worker_start(&worker, asr_launch(ASR_WORKER_PATH, tiny_asr_model(TINY_MODELS_DIR, kind), 4,
                                         "greedy_search", "")));
    ASSERT_TRUE(asr_read_ready(&worker, &ready));
    const std::vector<int16_t> pcm = tone_digits_pcm("8086", tone_layout());
    asr_exchange exchange;
    ASSERT_TRUE(asr_recognize(&worker, pcm.data(), pcm.size(), 32000, &exchange));
    EXPECT_EQ(exchange.text, "8086") << kind;
    EXPECT_EQ(worker_wait(&worker, 30000), 0);
  }
}

}  // namespace
