// Start-up of asr_worker on the fake sherpa-onnx library: command line, tuning
// variables, the configuration records handed to the library and the ready line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "asr_worker_harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The release the build was made against (the fake reports it), as a regular expression.
std::string built_version_pattern() {
  // The result goes into patterns for MatchesRegex, where a bare dot would match any character.
  // Escaping turns a version such as 1.2.3 into 1\.2\.3. Other characters are copied as they are,
  // so they must mean themselves in a regular expression.
  std::string pattern;
  for (const char *c = SHERPA_ONNX_BUILT; *c; ++c) {
    if (*c == '.') pattern += '\\';
    pattern += *c;
  }
  return pattern;
}

// MatchesRegex must match the whole of standard output, so the closing newline in the pattern also
// proves that nothing follows the ready line. hotwords_score is the text as printed, not a number,
// which lets a caller tell "-0" from "0".
std::string streaming_ready_pattern(int max_active_paths, const std::string &hotwords_score) {
  return "\\{\"ready\":true,\"streaming\":true,\"load_seconds\":[0-9]+\\.[0-9]{6},\"version\":\"" +
         built_version_pattern() + "\",\"max_active_paths\":" + std::to_string(max_active_paths) +
         ",\"hotwords_score\":" + hotwords_score + "\\}\n";
}

// Has no tuning members: an offline worker that printed max_active_paths or hotwords_score would
// fail the match.
std::string offline_ready_pattern() {
  return "\\{\"ready\":true,\"streaming\":false,\"load_seconds\":[0-9]+\\.[0-9]{6},\"version\":\"" +
         built_version_pattern() + "\"\\}\n";
}

std::string member_value(const std::vector<std::string> &members, const std::string &path) {
  for (const std::string &member : members) {
    // The "=" is part of the comparison, so a path that is merely the beginning of a longer member
    // name does not match. A member shorter than the path compares unequal.
    if (member.compare(0, path.size() + 1, path + "=") == 0) return member.substr(path.size() + 1);
  }
  // Differs from "null", which the record prints for an unset pointer, so a member missing from
  // the log is not mistaken for one left unset.
  return "(absent)";
}

// A start-up that fails ends with its status and leaves no trace on the pipes.
void expect_silent_failure(const worker_outcome &outcome, int status) {
  EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, status);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

using AsrWorkerStartup = AsrWorkerTest;

// Counts 0 to 7 cut the valid arguments short, while 9 and 10 pad them with "extra". The arguments
// that remain are good ones, so the count alone is the reason for status 2.
TEST_F(AsrWorkerStartup, AnyArgumentCountButEightEndsWithStatusTwoBeforeAnythingElse) {
  std::vector<std::string> eight = arguments_for("zipformer");
  for (size_t count = 0; count <= 10; ++count) {
    if (count == 8) continue;
    SCOPED_TRACE("arguments: " + std::to_string(count));
    std::vector<std::string> arguments = eight;
    arguments.resize(count, "extra");
    worker_launch launch = fake_launch(arguments);
    // The preloaded shim gets log_path as its log, so the empty log expected below speaks for the
    // shim as well as for the fake library.
    launch.environment.push_back(std::string("LD_PRELOAD=") + platform_shim_library);
    launch.environment.push_back("PLATFORM_SHIM_LOG=" + log_path);
    expect_silent_failure(run_worker(launch, reset_message()), 2);
    EXPECT_THAT(log_lines(), IsEmpty());
  }
  // The control run: the same eight arguments do start the worker. With both tuning variables
  // unset it reports the defaults, 4 paths and score 2, and empty input ends it with status 0.
  worker_outcome outcome = run_worker(fake_launch(eight), "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.out, ::testing::MatchesRegex(streaming_ready_pattern(4, "2")));
}

struct thread_case {
  const char *argument;
  int threads;  // 0: refused with status 2
};

// Trailing characters are tolerated here, so "2x" gives 2 threads, unlike the tuning variables,
// which must convert in full. Leading white space and a plus sign are accepted too.
TEST_F(AsrWorkerStartup, ThreadCountReadsLeadingDigitsAndMustBeOneToFour) {
  // The large values catch a conversion that is cut to 32 bits before the range check: 4294967300
  // is 2^32 + 4 and would become 4, and -4294967295 is 1 - 2^32 and would become 1. Both would
  // then pass as valid counts.
  const thread_case cases[] = {
      {"1", 1},           {"4", 4},
      {"2x", 2},          {" 3", 3},
      {"+2", 2},          {"\t4", 4},
      {"0", 0},           {"5", 0},
      {"-1", 0},          {"", 0},
      {"abc", 0},         {"x1", 0},
      {"4294967297", 0},  // glibc's atoi would read this as 1
      {"4294967300", 0},  {"99999999999999999999", 0},
      {"-4294967295", 0},
  };
  // One streaming and one offline kind, since each fills a record of its own and the count must
  // reach model_config.num_threads in both.
  for (const std::string kind : {"zipformer", "sensevoice"}) {
    for (const thread_case &test : cases) {
      SCOPED_TRACE(kind + " threads \"" + test.argument + "\"");
      std::vector<std::string> arguments = arguments_for(kind);
      arguments[5] = test.argument;
      worker_outcome outcome = run_worker(fake_launch(arguments), "");
      if (test.threads == 0) {
        expect_silent_failure(outcome, 2);
        EXPECT_THAT(log_lines(), IsEmpty());
      } else {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(member_value(record_members(), "model_config.num_threads"),
                  std::to_string(test.threads));
      }
      // The cases share one log path, so the log is removed after each run; otherwise a refused
      // case could find the calls of the case before it.
      unlink(log_path.c_str());
    }
  }
}

// The kind must match exactly: other capitals, a trailing space, a shortened name and an added
// digit are all refused. The other seven arguments stay valid for sensevoice, so the kind is the
// one thing wrong.
TEST_F(AsrWorkerStartup, UnknownKindEndsWithStatusTwoWithoutCreatingAnything) {
  for (const char *kind : {"Zipformer", "ZIPFORMER", "zipformer ", "SenseVoice", "sensevoice2",
                           "fire_red", "fire-red-ctc", "FIRE_RED_CTC", "", "paraformer"}) {
    SCOPED_TRACE(std::string("kind \"") + kind + "\"");
    std::vector<std::string> arguments = arguments_for("sensevoice");
    arguments[0] = kind;
    expect_silent_failure(run_worker(fake_launch(arguments), reset_message()), 2);
    EXPECT_THAT(log_lines(), IsEmpty());
  }
}

// When status is 2 the reported fields are not read and hold fillers. reported_score is the text
// expected on the ready line, which may differ from the text given: "1e1" is reported as 10.
struct environment_case {
  const char *max_active_paths;  // null: unset
  const char *hotwords_score;    // null: unset
  int status;
  int reported_paths;
  const char *reported_score;
};

// Accepted are 1 to 16 paths and scores from 0 to 10, ends included. A variable that is set but
// empty is refused, while an unset one takes its default. "inf" and "nan" are refused although
// strtof can convert them, and "0x10" shows that paths are not read as hexadecimal. In the last
// two rows one valid variable does not make up for a bad one.
TEST_F(AsrWorkerStartup, TuningVariablesMustConvertInFullAndLieInRange) {
  const environment_case cases[] = {
      {nullptr, nullptr, 0, 4, "2"},
      {"1", nullptr, 0, 1, "2"},
      {"16", nullptr, 0, 16, "2"},
      {" 8", nullptr, 0, 8, "2"},
      {"+8", nullptr, 0, 8, "2"},
      {"", nullptr, 2, 0, ""},
      {"0", nullptr, 2, 0, ""},
      {"17", nullptr, 2, 0, ""},
      {"8 ", nullptr, 2, 0, ""},
      {"4.0", nullptr, 2, 0, ""},
      {"0x10", nullptr, 2, 0, ""},
      {"-4", nullptr, 2, 0, ""},
      {" ", nullptr, 2, 0, ""},
      {"4294967300", nullptr, 2, 0, ""},
      {"99999999999999999999", nullptr, 2, 0, ""},
      {nullptr, "10", 0, 4, "10"},
      {nullptr, "1e1", 0, 4, "10"},
      {nullptr, "0", 0, 4, "0"},
      {nullptr, "-0", 0, 4, "-0"},
      {nullptr, "0.25", 0, 4, "0.25"},
      {nullptr, " 3.5", 0, 4, "3.5"},
      {nullptr, "1.2345678", 0, 4, "1.23457"},
      {nullptr, "10.5", 2, 0, ""},
      {nullptr, "-1", 2, 0, ""},
      {nullptr, "inf", 2, 0, ""},
      {nullptr, "nan", 2, 0, ""},
      {nullptr, "", 2, 0, ""},
      {nullptr, "2 ", 2, 0, ""},
      {nullptr, "2x", 2, 0, ""},
      {"12", "7.5", 0, 12, "7.5"},
      {"0", "7.5", 2, 0, ""},
      {"12", "11", 2, 0, ""},
  };
  for (const environment_case &test : cases) {
    std::string max_active_paths = test.max_active_paths ? test.max_active_paths : "(unset)";
    std::string hotwords_score = test.hotwords_score ? test.hotwords_score : "(unset)";
    SCOPED_TRACE("paths \"" + max_active_paths + "\" score \"" + hotwords_score + "\"");
    std::vector<std::string> environment;
    // Added only when the case has a value, because an empty value and an unset variable must give
    // different results.
    if (test.max_active_paths)
      environment.push_back("VOICE_ASR_MAX_ACTIVE_PATHS=" + max_active_paths);
    if (test.hotwords_score) environment.push_back("VOICE_ASR_HOTWORDS_SCORE=" + hotwords_score);
    std::vector<std::string> arguments = arguments_for("zipformer");
    // The score reaches the record only together with a hotwords file, as the test of the empty
    // hotwords argument shows, so the record checks below need one here.
    arguments[6] = "modified_beam_search";
    arguments[7] = "hotwords.txt";
    worker_outcome outcome = run_worker(fake_launch(arguments, environment), "");
    if (test.status != 0) {
      expect_silent_failure(outcome, test.status);
      EXPECT_THAT(log_lines(), IsEmpty());
    } else {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_THAT(outcome.out, ::testing::MatchesRegex(streaming_ready_pattern(
                                   test.reported_paths, test.reported_score)));
      std::vector<std::string> members = record_members();
      EXPECT_EQ(member_value(members, "max_active_paths"), std::to_string(test.reported_paths));
      // The library gets the score at full precision; the ready line rounds it.
      float score = std::stof(member_value(members, "hotwords_score"));
      // Converts the same text the worker was given, so 1.2345678 is compared as a full float and
      // not as the 1.23457 of the ready line.
      float given = test.hotwords_score ? std::strtof(test.hotwords_score, nullptr) : 2.0f;
      EXPECT_EQ(score, given);
      // Needed for the "-0" case: -0.0 equals 0.0, so the comparison above would not notice a lost
      // sign.
      EXPECT_EQ(std::signbit(score), std::signbit(given));
    }
    unlink(log_path.c_str());
  }
}

TEST_F(AsrWorkerStartup, OfflineKindsIgnoreTheTuningVariables) {
  for (const std::string kind : {"sensevoice", "fire_red_ctc"}) {
    SCOPED_TRACE(kind);
    // The decoder, joiner, decoding method and hotwords positions hold nonsense, and both
    // variables have values that end a zipformer start with status 2. An offline kind must start
    // regardless.
    std::vector<std::string> arguments = {kind,         "model.onnx", "#",   "?",
                                          "tokens.txt", "3",          "x y", "no such hotwords"};
    worker_outcome outcome = run_worker(
        fake_launch(arguments, {"VOICE_ASR_MAX_ACTIVE_PATHS=0x10", "VOICE_ASR_HOTWORDS_SCORE=nan"}),
        "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.out, ::testing::MatchesRegex(offline_ready_pattern()));
    // Zero rather than the streaming default of 4 shows that no tuning value was put into the
    // offline record.
    EXPECT_EQ(member_value(record_members(), "max_active_paths"), "0");
    unlink(log_path.c_str());
  }
}

TEST_F(AsrWorkerStartup, ReadyLineCarriesTheVersionStringUnchanged) {
  worker_outcome outcome = run_worker(
      fake_launch("sensevoice",
                  {std::string("FAKE_SHERPA_VERSION=") + SHERPA_ONNX_BUILT + " (fake build) \\o/"}),
      "");
  EXPECT_EQ(outcome.status, 0);
  // The suffix is escaped by hand because built_version_pattern covers the release alone. Four
  // backslashes in this source are two in the expression, which match the single backslash in the
  // output.
  const std::string ready =
      "\\{\"ready\":true,\"streaming\":false,\"load_seconds\":[0-9]+\\.[0-9]{6},"
      "\"version\":\"" +
      built_version_pattern() + " \\(fake build\\) \\\\o/\"\\}\n";
  EXPECT_THAT(outcome.out, ::testing::MatchesRegex(ready));
  // ElementsAre fixes both order and number: the version is asked for before the recognizer is
  // created, and with empty input the recognizer is destroyed without any other call in between.
  EXPECT_THAT(calls(true),
              ElementsAre("SherpaOnnxGetVersionStr", "SherpaOnnxCreateOfflineRecognizer",
                          "SherpaOnnxDestroyOfflineRecognizer"));
}

TEST_F(AsrWorkerStartup, StreamingRecordHasTheTransducerAndNothingElse) {
  // Each path is different, so two swapped members would show up. The 3 threads here, like the 7
  // paths and score 3.5 below, also differ from the defaults.
  std::vector<std::string> arguments = {
      "zipformer",    "enc.onnx", "dec.onnx", "join.onnx", "tok.txt", "3", "modified_beam_search",
      "hot words.txt"};
  worker_outcome outcome = run_worker(
      fake_launch(arguments, {"VOICE_ASR_MAX_ACTIVE_PATHS=7", "VOICE_ASR_HOTWORDS_SCORE=3.5"}), "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.out, ::testing::MatchesRegex(streaming_ready_pattern(7, "3.5")));
  // The whole list must match in order, so an additional member fails the test as surely as a
  // wrong one. The last entry extends the check to bytes outside the members named.
  EXPECT_THAT(record_members(),
              ElementsAre("feat_config.sample_rate=16000", "feat_config.feature_dim=80",
                          "model_config.transducer.encoder=\"enc.onnx\"",
                          "model_config.transducer.decoder=\"dec.onnx\"",
                          "model_config.transducer.joiner=\"join.onnx\"",
                          "model_config.tokens=\"tok.txt\"", "model_config.num_threads=3",
                          "model_config.provider=\"cpu\"", "model_config.debug=0",
                          "model_config.model_type=null", "model_config.modeling_unit=\"cjkchar\"",
                          "decoding_method=\"modified_beam_search\"", "max_active_paths=7",
                          "enable_endpoint=0", "hotwords_file=\"hot words.txt\"",
                          "hotwords_score=3.5", "other_nonzero_bytes=0"));
}

// The score variable is still read and reported as 10, but without a hotwords file the record
// keeps a null pointer and a score of 0.
TEST_F(AsrWorkerStartup, EmptyHotwordsArgumentLeavesFileAndScoreUnsetButReportsTheScore) {
  std::vector<std::string> arguments = arguments_for("zipformer");
  arguments[7] = "";
  worker_outcome outcome = run_worker(fake_launch(arguments, {"VOICE_ASR_HOTWORDS_SCORE=1e1"}), "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.out, ::testing::MatchesRegex(streaming_ready_pattern(4, "10")));
  std::vector<std::string> members = record_members();
  EXPECT_EQ(member_value(members, "hotwords_file"), "null");
  EXPECT_EQ(member_value(members, "hotwords_score"), "0");
  EXPECT_EQ(member_value(members, "decoding_method"), "\"greedy_search\"");
  EXPECT_EQ(member_value(members, "other_nonzero_bytes"), "0");
}

// Both kinds share the members in common and differ in which model path is set; use_itn is 1 for
// sensevoice alone. Unlike in the streaming record, modeling_unit stays null.
TEST_F(AsrWorkerStartup, OfflineRecordsHaveTheirModelAndNothingElse) {
  const std::vector<std::string> common = {"feat_config.sample_rate=16000",
                                           "feat_config.feature_dim=80",
                                           "model_config.tokens=\"tok.txt\"",
                                           "model_config.num_threads=4",
                                           "model_config.debug=0",
                                           "model_config.provider=\"cpu\"",
                                           "model_config.model_type=null",
                                           "model_config.modeling_unit=null"};
  struct {
    const char *kind;
    std::vector<std::string> model;
  } cases[] = {
      {"sensevoice",
       {"model_config.sense_voice.model=\"model.onnx\"", "model_config.sense_voice.language=null",
        "model_config.sense_voice.use_itn=1", "model_config.fire_red_asr_ctc.model=null"}},
      {"fire_red_ctc",
       {"model_config.sense_voice.model=null", "model_config.sense_voice.language=null",
        "model_config.sense_voice.use_itn=0",
        "model_config.fire_red_asr_ctc.model=\"model.onnx\""}},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.kind);
    // The decoder, joiner, beam search and hotwords arguments are filled in on purpose. The
    // expected record still has greedy_search, a null hotwords file and zeros, so none of them may
    // leak into it.
    std::vector<std::string> arguments = {
        test.kind, "model.onnx",           "dec.onnx", "join.onnx", "tok.txt",
        "4",       "modified_beam_search", "hot.txt"};
    worker_outcome outcome = run_worker(fake_launch(arguments), "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.out, ::testing::MatchesRegex(offline_ready_pattern()));
    std::vector<std::string> expected = common;
    // ElementsAreArray compares by position, so the pieces must be joined in the order of the log:
    // common members, then the model, then decoding and hotwords.
    expected.insert(expected.end(), test.model.begin(), test.model.end());
    expected.insert(expected.end(),
                    {"decoding_method=\"greedy_search\"", "max_active_paths=0",
                     "hotwords_file=null", "hotwords_score=0", "other_nonzero_bytes=0"});
    EXPECT_THAT(record_members(), ElementsAreArray(expected));
    unlink(log_path.c_str());
  }
}

// The reset message is waiting on the input, yet neither a ready line nor a reply may appear when
// creation fails.
TEST_F(AsrWorkerStartup, RecognizerThatCannotBeCreatedEndsWithStatusFour) {
  for (const std::string kind : {"zipformer", "sensevoice", "fire_red_ctc"}) {
    SCOPED_TRACE(kind);
    worker_outcome outcome =
        run_worker(fake_launch(kind, {"FAKE_SHERPA_NULL=create"}), reset_message());
    expect_silent_failure(outcome, 4);
    std::vector<std::string> made = calls(true);
    // An assertion that stops the test, because the lines below index both entries. Exactly two
    // calls also means that nothing is destroyed after a failed creation.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0], "SherpaOnnxGetVersionStr");
    // One expression for both kinds of recognizer: "n" gives Online and "ff" gives Offline.
    EXPECT_THAT(made[1], ::testing::MatchesRegex("SherpaOnnxCreateO(n|ff)lineRecognizer"));
    unlink(log_path.c_str());
  }
}

}  // namespace
