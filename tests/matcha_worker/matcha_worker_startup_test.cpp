// matcha_worker's start and end on the fake sherpa-onnx library: the records it fills from its
// arguments and each request, its exit statuses, and the order in which it calls and releases.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matcha_worker_harness.h"

namespace {

// Percentages above 100 reach the library as 1.0: sherpa-onnx 1.13.4 reads
// past the end of its audio for any silence scale above that.
TEST_F(MatchaWorkerOnFake, GenerationConfigurationCarriesThePercentCappedAtOne) {
  struct percent_case {
    uint32_t percent;
    float silence_scale;
  };
  const std::vector<percent_case> cases = {
      {0, 0.0f},   {1, 0.01f},  {37, 0.37f}, {99, 0.99f}, {100, 1.0f},
      {101, 1.0f}, {150, 1.0f}, {199, 1.0f}, {200, 1.0f},
  };
  // One worker run serves the whole table, so the i-th generation in the log answers cases[i]; the
  // size assertion below must hold before the loop may index by it.
  std::string input;
  for (const percent_case &c : cases) input += request("7", c.percent);
  fake_run result = run({}, input);
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<fake_call> generations =
      fake_calls_named(result.calls, "SherpaOnnxOfflineTtsGenerateWithConfig");
  ASSERT_EQ(generations.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].percent);
    std::map<std::string, std::string> &members = generations[i].members;
    float silence_scale = logged_float(members["silence_scale"]);
    // Comparing the four bytes demands the very float of the literal: percent 37 must arrive as
    // 0.37f to the last bit, and 0 as positive zero, which == would not tell from -0.0f.
    EXPECT_EQ(memcmp(&silence_scale, &cases[i].silence_scale, sizeof(float)), 0)
        << members["silence_scale"];
    // The percentage acts on silence_scale alone; speed stays at 1 whatever the request asks.
    EXPECT_EQ(logged_float(members["speed"]), 1.0f);
    EXPECT_EQ(members["other_nonzero_bytes"], "0");
    EXPECT_NE(generations[i].line.find(" callback=null arg=null"), std::string::npos);
  }
}

TEST_F(MatchaWorkerOnFake, SynthesizerConfigurationIsFilledFromTheArguments) {
  // With no input the worker still creates its synthesizer, then meets the end of input and exits
  // 0, so the creation record can be checked without any request.
  fake_run result = run(
      {}, "",
      {"a.onnx", "v.onnx", "lexicon.txt", "tokens.txt", "r1.fst,r2.fst", "3", "espeak-ng-data"});
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<fake_call> creates = fake_calls_named(result.calls, "SherpaOnnxCreateOfflineTts");
  ASSERT_EQ(creates.size(), 1u);
  std::map<std::string, std::string> &members = creates[0].members;
  EXPECT_EQ(members["model.matcha.acoustic_model"], "\"a.onnx\"");
  EXPECT_EQ(members["model.matcha.vocoder"], "\"v.onnx\"");
  EXPECT_EQ(members["model.matcha.lexicon"], "\"lexicon.txt\"");
  EXPECT_EQ(members["model.matcha.tokens"], "\"tokens.txt\"");
  EXPECT_EQ(members["model.matcha.data_dir"], "\"espeak-ng-data\"");
  // The two scales, the provider and the sentence limit have no argument behind them: they are
  // fixed values of the worker, and a change there has to be repeated here.
  EXPECT_EQ(logged_float(members["model.matcha.noise_scale"]), 0.667f);
  EXPECT_EQ(logged_float(members["model.matcha.length_scale"]), 1.0f);
  // An unset pointer is logged as a bare null, while a string stands in quotes, so null and an
  // empty string stay distinct.
  EXPECT_EQ(members["model.matcha.dict_dir"], "null");
  EXPECT_EQ(members["model.num_threads"], "3");
  EXPECT_EQ(members["model.debug"], "0");
  EXPECT_EQ(members["model.provider"], "\"cpu\"");
  // The comma-separated list goes through as one string; the worker does not split it.
  EXPECT_EQ(members["rule_fsts"], "\"r1.fst,r2.fst\"");
  EXPECT_EQ(members["max_num_sentences"], "1");
  EXPECT_EQ(members["rule_fars"], "null");
  EXPECT_EQ(logged_float(members["silence_scale"]), 1.0f);
  EXPECT_EQ(members["other_nonzero_bytes"], "0");
}

TEST_F(MatchaWorkerOnFake, EmptyArgumentsReachTheLibraryAsEmptyStrings) {
  // Seven empty strings still satisfy the argument count, so the run gets past the status 2 check
  // and shows what empty values turn into.
  fake_run result = run({}, "", {"", "", "", "", "", "", ""});
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<fake_call> creates = fake_calls_named(result.calls, "SherpaOnnxCreateOfflineTts");
  ASSERT_EQ(creates.size(), 1u);
  std::map<std::string, std::string> &members = creates[0].members;
  for (const char *path :
       {"model.matcha.acoustic_model", "model.matcha.vocoder", "model.matcha.lexicon",
        "model.matcha.tokens", "model.matcha.data_dir", "rule_fsts"}) {
    EXPECT_EQ(members[path], "\"\"") << path;
  }
  // strtol finds no digits in an empty text and yields 0, which is below the maximum and so is
  // passed on.
  EXPECT_EQ(members["model.num_threads"], "0");
}

// The count is read by strtol in base 10 and truncated to 32 bits; that value, not the text, is
// held to the maximum of 8. Counts of 0 and below go to the library unchanged.
TEST_F(MatchaWorkerOnFake, ThreadCountIsTheTruncatedStrtolValueAtMostEight) {
  struct thread_case {
    const char *argument;
    const char *logged;  // null: refused with status 2 before the model loads
  };
  // The large values show the truncation with a 64-bit long: 4294967298 is 2^32 + 2 and becomes 2,
  // 4294967305 becomes 9 and is refused, and -2147483649 wraps to 2147483647 and is refused too.
  // "010" is decimal 10, not octal 8, and "0x10" stops at the x with 0.
  const std::vector<thread_case> cases = {
      {"0", "0"},
      {"-3", "-3"},
      {"abc", "0"},
      {"", "0"},
      {" 4", "4"},
      {"+7", "7"},
      {"4x", "4"},
      {"0x10", "0"},
      {"010", nullptr},
      {"8", "8"},
      {"9", nullptr},
      {"08", "8"},
      {"2147483647", nullptr},
      {"4294967298", "2"},
      {"-2147483649", nullptr},
      {"-2147483648", "-2147483648"},
      {"4294967305", nullptr},
      {"-4294967294", "2"},
  };
  for (const thread_case &c : cases) {
    SCOPED_TRACE(c.argument);
    std::vector<std::string> arguments(std::begin(default_arguments), std::end(default_arguments));
    // Index 5 is the thread count; the data directory follows it as the last argument.
    arguments[5] = c.argument;
    fake_run result = run({}, request("7"), arguments);
    std::vector<fake_call> creates = fake_calls_named(result.calls, "SherpaOnnxCreateOfflineTts");
    if (c.logged == nullptr) {
      EXPECT_TRUE(result.outcome.exited);
      EXPECT_EQ(result.outcome.status, 2);
      EXPECT_EQ(result.outcome.out, "");
      // An empty list shows that the refusal comes before the model is loaded, not merely before
      // the first reply.
      EXPECT_TRUE(creates.empty());
      continue;
    }
    EXPECT_EQ(result.outcome.status, 0);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].members["model.num_threads"], c.logged);
  }
}

TEST_F(MatchaWorkerOnFake, WrongArgumentCountEndsWithStatus2BeforeAnythingElse) {
  // Seven is the accepted count, so 6 and 8 test both sides of it.
  for (size_t count : {0u, 1u, 6u, 8u, 9u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> arguments(count, "x");
    fake_run result = run({}, request("7"), arguments);
    EXPECT_TRUE(result.outcome.exited);
    EXPECT_EQ(result.outcome.status, 2);
    EXPECT_EQ(result.outcome.out, "");
    EXPECT_EQ(result.outcome.err, "");
    // Not even the version query is made, although that is the first library call of a normal run.
    EXPECT_TRUE(result.calls.empty());
  }
}

TEST_F(MatchaWorkerOnFake, NoSynthesizerEndsWithStatus4AndNoOutput) {
  fake_run result = run({"FAKE_SHERPA_NULL=create"}, request("7"));
  EXPECT_TRUE(result.outcome.exited);
  EXPECT_EQ(result.outcome.status, 4);
  EXPECT_EQ(result.outcome.out, "");
  // The missing synthesizer is neither asked for its sample rate nor destroyed.
  EXPECT_EQ(fake_call_names(result.calls),
            (std::vector<std::string>{"SherpaOnnxGetVersionStr", "SherpaOnnxCreateOfflineTts"}));
}

TEST_F(MatchaWorkerOnFake, CallsComeInOrderAndEveryObjectIsReleasedAtTheOrderlyEnd) {
  fake_run result = run({}, request("1") + request("2"));
  EXPECT_EQ(result.outcome.status, 0);
  EXPECT_EQ(result.outcome.err, "");
  std::vector<std::string> expected = {
      "SherpaOnnxGetVersionStr",
      "SherpaOnnxCreateOfflineTts",
      "SherpaOnnxOfflineTtsSampleRate",
      "SherpaOnnxOfflineTtsGenerateWithConfig",
      "SherpaOnnxDestroyOfflineTtsGeneratedAudio",
      "SherpaOnnxOfflineTtsGenerateWithConfig",
      "SherpaOnnxDestroyOfflineTtsGeneratedAudio",
      "SherpaOnnxDestroyOfflineTts",
  };
  // This must be an assertion that stops the test, because the checks below index into the calls
  // by their position in this list.
  ASSERT_EQ(fake_call_names(result.calls), expected);
  // Each audio is released by its own handle, the synthesizer last.
  for (size_t generation : {3u, 5u}) {
    // The logged value begins with the audio's handle; the text up to the first blank is that
    // handle, and the destroy call right after the generation must name the same one.
    std::string audio = result.calls[generation].members["audio"];
    EXPECT_EQ(
        result.calls[generation + 1].line,
        "SherpaOnnxDestroyOfflineTtsGeneratedAudio audio=" + audio.substr(0, audio.find(' ')));
  }
  EXPECT_EQ(result.calls[7].line, "SherpaOnnxDestroyOfflineTts tts=1");
}

TEST_F(MatchaWorkerOnFake, FailuresEndAtOnceWithoutReleasing) {
  // No audio, empty audio, and one sample more than 60 s at 16000 per second (60 x 16000 = 960000)
  // are refused alike.
  for (const char *counts : {"null", "0", "960001"}) {
    SCOPED_TRACE(counts);
    fake_run result = run({std::string("FAKE_SHERPA_TTS_COUNTS=") + counts}, request("7"));
    EXPECT_EQ(result.outcome.status, 5);
    std::vector<std::string> names = fake_call_names(result.calls);
    ASSERT_FALSE(names.empty());
    // The generation being the last call means that neither the audio nor the synthesizer is
    // destroyed on this way out.
    EXPECT_EQ(names.back(), "SherpaOnnxOfflineTtsGenerateWithConfig");
  }
}

}  // namespace
