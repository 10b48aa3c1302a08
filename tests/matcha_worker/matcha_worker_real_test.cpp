// matcha_worker on the real sherpa-onnx library with the tiny tone-language Matcha models: the
// digits of a text must come out as their tones, at the right frequencies and durations, and what
// the library refuses ends the worker with its status.

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech_workers.h"
#include "tone_audio.h"

namespace {

constexpr int frame_samples = 160;  // one mel frame of the tiny models, 10 ms
constexpr int tiny_rate = 16000;

struct tts_under_test {
  worker_process worker;
  int32_t sample_rate = 0;
};

bool start_tts(tts_under_test *tts, const tts_model_files &files) {
  return worker_start(&tts->worker, tts_launch(MATCHA_WORKER_PATH, files, 1)) &&
         tts_read_sample_rate(&tts->worker, &tts->sample_rate);
}

tts_model_files tiny(const char *acoustic = "acoustic.onnx", const char *vocoder = "vocoder.onnx",
                     bool rule_fst = false) {
  return tiny_tts_model(TINY_MODELS_DIR, acoustic, vocoder, rule_fst);
}

bool speak(tts_under_test *tts, const std::string &text, uint32_t percent,
           std::vector<int16_t> *pcm) {
  return tts_send_request(&tts->worker, text, percent) && tts_read_reply(&tts->worker, pcm);
}

// What the tiny model must say: pauses of pause_frames around tones of tone_frames. The first
// sample of every tone is a zero crossing and so belongs to the pause before it.
std::string digits_only(const std::string &text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    }
  }
  return digits;
}

void expect_tones(const std::vector<int16_t> &pcm, const std::string &digits, double pause_samples,
                  double tone_samples, double tolerance) {
  const std::vector<tone_segment> segments = tone_segments(pcm.data(), pcm.size(), tiny_rate);
  ASSERT_EQ(segments.size(), 2 * digits.size() + 1) << "digits " << digits;
  for (size_t i = 0; i < segments.size(); ++i) {
    const tone_segment &segment = segments[i];
    if (i % 2 == 0) {
      EXPECT_EQ(segment.digit, -1) << "segment " << i;
      EXPECT_NEAR(static_cast<double>(segment.length), pause_samples, tolerance)
          << "pause " << i / 2 << " of " << digits;
      continue;
    }
    const int digit = digits[i / 2] - '0';
    EXPECT_EQ(segment.digit, digit) << "tone " << i / 2 << " of " << digits;
    EXPECT_NEAR(segment.frequency, tone_frequency(digit), 0.01 * tone_frequency(digit))
        << "tone " << i / 2 << " of " << digits;
    EXPECT_NEAR(static_cast<double>(segment.length), tone_samples, tolerance)
        << "tone " << i / 2 << " of " << digits;
  }
}

TEST(MatchaWorkerRealEngine, AnnouncesTheModelsSampleRate) {
  for (const char *acoustic : {"acoustic.onnx", "acoustic-long-pauses.onnx", "acoustic-60s.onnx"}) {
    tts_under_test tts;
    ASSERT_TRUE(start_tts(&tts, tiny(acoustic)));
    EXPECT_EQ(tts.sample_rate, tiny_rate) << acoustic;
    EXPECT_EQ(worker_wait(&tts.worker, 30000), 0);
  }
}

TEST(MatchaWorkerRealEngine, SpeaksDigitsAsTonesOfTheirFrequencyAndDuration) {
  struct speech_case {
    const char *text;
    bool rule_fst;
    const char *digits;
  };
  const speech_case cases[] = {
      {"314", false, "314"},
      {"3 1 4", false, "314"},
      {"3,1,4!", false, "314"},
      {"1111", false, "1111"},
      {"x 7 y", false, "7"},
      {"0 1 2 3 4 5 6 7 8 9", false, "0123456789"},
      // The digit-spacing rule FST lets digit strings of any length through the lexicon.
      {"31415926535", true, "31415926535"},
      {"0123456789", true, "0123456789"},
  };
  for (const speech_case &c : cases) {
    tts_under_test tts;
    ASSERT_TRUE(start_tts(&tts, tiny("acoustic.onnx", "vocoder.onnx", c.rule_fst)));
    std::vector<int16_t> pcm;
    ASSERT_TRUE(speak(&tts, c.text, 100, &pcm)) << c.text;
    const size_t n = strlen(c.digits);
    EXPECT_EQ(pcm.size(), static_cast<size_t>(frame_samples * (42 * n + 17))) << c.text;
    expect_tones(pcm, c.digits, 17 * frame_samples + 1, 25 * frame_samples - 1, 2);
    EXPECT_EQ(worker_wait(&tts.worker, 30000), 0);
  }
}

// Sample by sample: 170 ms of silence around each of three 250 ms tones of amplitude 0.5, each a
// sine of its digit's frequency that starts at a zero crossing.
TEST(MatchaWorkerRealEngine, TonesAreSinesOfTheirDigitBetweenSilences) {
  tts_under_test tts;
  ASSERT_TRUE(start_tts(&tts, tiny()));
  std::vector<int16_t> pcm;
  ASSERT_TRUE(speak(&tts, "314", 100, &pcm));
  ASSERT_EQ(pcm.size(), 22880u);
  const size_t tone_starts[] = {2720, 9440, 16160};
  const char digits[] = "314";
  for (int tone = 0; tone < 3; ++tone) {
    SCOPED_TRACE(tone);
    const size_t start = tone_starts[tone];
    const double frequency = tone_frequency(digits[tone] - '0');
    for (size_t i = start - 2720; i < start; ++i) ASSERT_EQ(pcm[i], 0) << i;
    for (size_t i = 0; i < 4000; ++i) {
      const double expected = 0.5 * 32767 * sin(2 * M_PI * frequency * i / tiny_rate);
      ASSERT_NEAR(pcm[start + i], expected, 2.0) << i;
    }
  }
  for (size_t i = 20160; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << i;
  EXPECT_EQ(worker_wait(&tts.worker, 30000), 0);
}

TEST(MatchaWorkerRealEngine, VocosKindVocoderSpeaksTheSameTones) {
  tts_under_test tts;
  ASSERT_TRUE(start_tts(&tts, tiny("acoustic.onnx", "vocoder-vocos.onnx")));
  std::vector<int16_t> pcm;
  ASSERT_TRUE(speak(&tts, "2 7 1 8", 100, &pcm));
  // The inverse STFT trims half a window at each end: one hop fewer than the HiFiGAN kind.
  EXPECT_EQ(pcm.size(), static_cast<size_t>(frame_samples * (42 * 4 + 16)));
  // Windowed overlap-add blurs each boundary by up to half a window.
  expect_tones(pcm, "2718", 17 * frame_samples, 25 * frame_samples, frame_samples);
  EXPECT_EQ(worker_wait(&tts.worker, 30000), 0);
}

TEST(MatchaWorkerRealEngine, RequestsBackToBackGetTheirRepliesInOrder) {
  const char *texts[] = {"3 1 4", "2 7", "9", "0 0 0 0"};
  std::vector<std::vector<int16_t>> one_by_one;
  {
    tts_under_test tts;
    ASSERT_TRUE(start_tts(&tts, tiny()));
    for (const char *text : texts) {
      one_by_one.emplace_back();
      ASSERT_TRUE(speak(&tts, text, 100, &one_by_one.back()));
    }
    EXPECT_EQ(worker_wait(&tts.worker, 30000), 0);
  }
  tts_under_test tts;
  ASSERT_TRUE(start_tts(&tts, tiny()));
  for (const char *text : texts) {
    ASSERT_TRUE(tts_send_request(&tts.worker, text, 100));
  }
  for (size_t i = 0; i < one_by_one.size(); ++i) {
    std::vector<int16_t> pcm;
    ASSERT_TRUE(tts_read_reply(&tts.worker, &pcm)) << texts[i];
    EXPECT_EQ(pcm, one_by_one[i]) << texts[i];
    EXPECT_EQ(tone_segment_digits(tone_segments(pcm.data(), pcm.size(), tiny_rate)),
              digits_only(texts[i]))
        << texts[i];
  }
  EXPECT_EQ(worker_wait(&tts.worker, 30000), 0);
}

// A text the frontend turns into no tokens makes the library return no audio: status 5, after
// the earlier replies and with nothing of this one. A NUL ends the text the library sees.
TEST(MatchaWorkerRealEngine, TextWithoutTokensEndsWithStatusFive) {
  const std::string texts[] = {"abc", " ", "3a", "31415" /* longer than the lexicon's entries */,
                               std::string(1, '\0') + "314"};
  for (const std::string &text : texts) {
    SCOPED_TRACE('"' + text + '"');
    tts_under_test tts;
    ASSERT_TRUE(start_tts(&tts, tiny()));
    std::vector<int16_t> pcm;
    ASSERT_TRUE(speak(&tts, "314", 100, &pcm));
    EXPECT_EQ(pcm.size(), 22880u);
    ASSERT_TRUE(tts_send_request(&tts.worker, text, 100));
    const worker_outcome outcome = worker_finish(&tts.worker, 30000);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.out, "");
  }
}

// "5" with 5966 tone frames is exactly 60 s at 16 kHz: the longest reply there may be. One
// sample more ends the worker with status 5 and no byte of that reply.
TEST(MatchaWorkerRealEngine, SixtySecondsAreSentAndOneSampleMoreEndsWithStatusFive) {
  {
    tts_under_test tts;
    ASSERT_TRUE(start_tts(&tts, tiny("acoustic-60s.onnx", "vocoder.onnx")));
    for (int request = 0; request < 2; ++request) {
      std::vector<int16_t> pcm;
      ASSERT_TRUE(speak(&tts, "5", 100, &pcm));
      EXPECT_EQ(pcm.size(), 60u * tiny_rate);
    }
    const worker_outcome outcome = worker_finish(&tts.worker, 30000);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
  }
  tts_under_test tts;
  ASSERT_TRUE(start_tts(&tts, tiny("acoustic-60s.onnx", "vocoder-one-extra.onnx")));
  ASSERT_TRUE(tts_send_request(&tts.worker, "5", 100));
  const worker_outcome outcome = worker_finish(&tts.worker, 30000);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 5);
  EXPECT_EQ(outcome.out, "");
}

// Each file the library cannot open is a synthesizer it does not create: status 4, and nothing
// on standard output, not even the sample rate.
TEST(MatchaWorkerRealEngine, MissingModelFileEndsWithStatusFourAndNoOutput) {
  const std::string missing = std::string(TINY_MODELS_DIR) + "/matcha/no-such-file";
  struct missing_case {
    const char *name;
    std::string tts_model_files::*file;
  };
  const missing_case cases[] = {{"acoustic model", &tts_model_files::acoustic},
                                {"lexicon", &tts_model_files::lexicon},
                                {"tokens", &tts_model_files::tokens},
                                {"rule FST", &tts_model_files::rule_fsts}};
  for (const missing_case &c : cases) {
    SCOPED_TRACE(c.name);
    tts_model_files files = tiny();
    files.*c.file = missing;
    worker_process worker;
    ASSERT_TRUE(worker_start(&worker, tts_launch(MATCHA_WORKER_PATH, files, 1)));
    // The worker may have ended before it reads the request: the write's result says nothing.
    tts_send_request(&worker, "314", 100);
    const worker_outcome outcome = worker_finish(&worker, 30000);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.out, "");
  }
}

// The library scales only silences of at least 200 ms, so the default voice (170 ms pauses)
// sounds the same at every percentage.
TEST(MatchaWorkerRealEngine, ShortPausesAreNeverScaled) {
  tts_under_test tts;
  ASSERT_TRUE(start_tts(&tts, tiny()));
  std::vector<int16_t> reference;
  ASSERT_TRUE(speak(&tts, "3 1 4", 100, &reference));
  for (uint32_t percent : {0u, 1u, 50u, 99u, 101u, 150u, 200u}) {
    std::vector<int16_t> pcm;
    ASSERT_TRUE(speak(&tts, "3 1 4", percent, &pcm));
    EXPECT_EQ(pcm, reference) << percent << " %";
  }
  EXPECT_EQ(worker_wait(&tts.worker, 30000), 0);
}

// With 250 ms pauses the library's silence scaling acts. Above 100 % it would read past the
// audio, so the worker holds it at 100 %: 150 and 200 give exactly the audio of 100.
TEST(MatchaWorkerRealEngine, LongPausesScaleDownButNeverUp) {
  tts_under_test tts;
  ASSERT_TRUE(start_tts(&tts, tiny("acoustic-long-pauses.onnx")));
  std::vector<int16_t> full;
  ASSERT_TRUE(speak(&tts, "3 1 4", 100, &full));
  expect_tones(full, "314", 25 * frame_samples + 1, 25 * frame_samples - 1, 2);
  for (uint32_t percent : {101u, 150u, 200u}) {
    std::vector<int16_t> pcm;
    ASSERT_TRUE(speak(&tts, "3 1 4", percent, &pcm));
    EXPECT_EQ(pcm, full) << percent << " %";
  }
  // Scaled down, every pause (leading and trailing ones included) shrinks by the percentage
  // while every tone keeps its length and frequency.
  for (uint32_t percent : {50u, 20u}) {
    std::vector<int16_t> pcm;
    ASSERT_TRUE(speak(&tts, "3 1 4", percent, &pcm));
    expect_tones(pcm, "314", (25 * frame_samples + 1) * percent / 100.0, 25 * frame_samples - 1, 3);
  }
  EXPECT_EQ(worker_wait(&tts.worker, 30000), 0);
}

}  // namespace

// Eight threads, the most the worker accepts, load and speak under the address-space cap even
// where malloc may make 64 arenas (a box of 8 cores or more), which the environment asks of glibc
// here whatever this machine has. Nine end at once with status 2, before the model loads. Both
// need the cap in force, which qemu-user does not apply.
TEST(MatchaWorkerRealEngine, MostThreadsLoadUnderTheCapAndOneMoreEndsWithStatusTwo) {
  if (workers_emulated()) {
    GTEST_SKIP() << "the address-space cap is not enforced under qemu-user";
  }
  {
    worker_launch launch = tts_launch(MATCHA_WORKER_PATH, tiny(), 8);
    launch.environment.push_back("GLIBC_TUNABLES=glibc.malloc.arena_max=64");
    tts_under_test tts;
    ASSERT_TRUE(worker_start(&tts.worker, launch));
    ASSERT_TRUE(tts_read_sample_rate(&tts.worker, &tts.sample_rate));
    std::vector<int16_t> pcm;
    ASSERT_TRUE(speak(&tts, "314", 100, &pcm));
    EXPECT_EQ(pcm.size(), 22880u);
    const worker_outcome outcome = worker_finish(&tts.worker, 30000);
    EXPECT_EQ(outcome.status, 0);
  }
  worker_process worker;
  ASSERT_TRUE(worker_start(&worker, tts_launch(MATCHA_WORKER_PATH, tiny(), 9)));
  const worker_outcome outcome = worker_finish(&worker, 10000);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
}
