// matcha_worker's requests and replies on the fake sherpa-onnx library: every way a request stream
// can be well-formed, malformed or cut short, the text and samples as they cross, and replies on
// outputs that fail.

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

// Request streams and what comes back, for every way a request can be
// well-formed, malformed or cut short. Sample rate 16000 and samples of 0.5
// (16383) unless a case says otherwise.
struct stream_case {
  const char *name;
  // Environment entries for the fake, which launch_with appends to its own.
  std::vector<std::string> settings;
  std::string input;
  std::string expected_output;
  // A malformed or cut request ends the worker with 0, just like the end of input; 5 stands for
  // audio that it refuses.
  int expected_status;
  // Counts calls, not replies: 0 means that the request was refused before synthesis, while 1
  // beside an output of only the rate means that the audio was refused after it.
  int expected_generations;
};

// Where a valid request follows a bad one, the expected output holds no reply to it: the worker
// stops at the first bad request, since it cannot tell where the next one would begin.
std::vector<stream_case> stream_cases() {
  const std::string rate = startup(16000);
  // Six bytes: a byte count of 2, then the sample.
  const std::string one = reply_of(1, 16383);
  // Limits are tried on both sides: text length 8192 passes and 8193 does not, percent 200 passes
  // and 201 does not. The longest audio is 60 x rate samples, so 960000 at 16000 and 1323000 at
  // 22050. For the 32-bit cases, 60 x 35791395 is 2147483700, just above the int32 maximum of
  // 2147483647, and 2 x 1073741824 is 2147483648, one above it. In a list of counts each request
  // takes the next entry, while the values start over with each audio.
  return {
      {"input closed at once", {}, "", rate, 0, 0},
      {"two bytes of a length", {}, std::string("\x05\x00", 2), rate, 0, 0},
      {"length without percent", {}, le32(3), rate, 0, 0},
      {"length and two bytes of percent", {}, le32(3) + std::string("\x64\x00", 2), rate, 0, 0},
      {"text length 0, valid request after it", {}, le32(0) + request("1"), rate, 0, 0},
      {"text length 8193",
       {},
       request(8193, 100, std::string(8193, '7')) + request("1"),
       rate,
       0,
       0},
      {"text length top bit set", {}, request(0x80000001u, 100, "1"), rate, 0, 0},
      {"text length 8192", {}, request(std::string(8192, '7')), rate + one, 0, 1},
      {"text length 1", {}, request("7"), rate + one, 0, 1},
      {"percent 0", {}, request("7", 0), rate + one, 0, 1},
      {"percent 200", {}, request("7", 200), rate + one, 0, 1},
      {"percent 201", {}, request("7", 201) + request("7"), rate, 0, 0},
      {"percent top bit set", {}, request("7", 0x80000000u) + request("7"), rate, 0, 0},
      {"percent 200 with top bit set", {}, request("7", 0x800000c8u), rate, 0, 0},
      {"percent all ones", {}, request("7", 0xffffffffu), rate, 0, 0},
      {"text shorter than announced", {}, request(10, 100, "123"), rate, 0, 0},
      {"text one byte short", {}, request(4, 100, "123"), rate, 0, 0},
      {"reply, then a cut request", {}, request("7") + request(4, 100, "12"), rate + one, 0, 1},
      {"two requests back to back",
       {"FAKE_SHERPA_TTS_COUNTS=2,3", "FAKE_SHERPA_TTS_VALUES=0.5,-0.5"},
       request("12") + request("345", 50),
       rate + reply({16383, -16383}) + reply({16383, -16383, 16383}),
       0,
       2},
      {"4097 samples",
       {"FAKE_SHERPA_TTS_COUNTS=4097"},
       request("7"),
       rate + reply_of(4097, 16383),
       0,
       1},
      {"8192 samples",
       {"FAKE_SHERPA_TTS_COUNTS=8192"},
       request("7"),
       rate + reply_of(8192, 16383),
       0,
       1},
      {"exactly 60 s",
       {"FAKE_SHERPA_TTS_COUNTS=960000"},
       request("7"),
       rate + reply_of(960000, 16383),
       0,
       1},
      {"one sample more than 60 s",
       {"FAKE_SHERPA_TTS_COUNTS=960001"},
       request("7") + request("7"),
       rate,
       5,
       1},
      // The limit comes from the start-up rate, not from the audio's own member.
      {"60 s by the audio's own rate only",
       {"FAKE_SHERPA_TTS_COUNTS=960001", "FAKE_SHERPA_TTS_AUDIO_SAMPLE_RATE=32000"},
       request("7"),
       rate,
       5,
       1},
      {"60 s at 22050 per second",
       {"FAKE_SHERPA_TTS_SAMPLE_RATE=22050", "FAKE_SHERPA_TTS_COUNTS=1323000"},
       request("7"),
       startup(22050) + reply_of(1323000, 16383),
       0,
       1},
      {"one sample more than 60 s at 22050 per second",
       {"FAKE_SHERPA_TTS_SAMPLE_RATE=22050", "FAKE_SHERPA_TTS_COUNTS=1323001"},
       request("7"),
       startup(22050),
       5,
       1},
      {"no audio", {"FAKE_SHERPA_NULL=result"}, request("7") + request("7"), rate, 5, 1},
      {"no audio on the second request",
       {"FAKE_SHERPA_TTS_COUNTS=1,null"},
       request("7") + request("7") + request("7"),
       rate + one,
       5,
       2},
      {"zero samples", {"FAKE_SHERPA_TTS_COUNTS=0"}, request("7"), rate, 5, 1},
      {"negative sample count", {"FAKE_SHERPA_TTS_COUNTS=-1"}, request("7"), rate, 5, 1},
      {"sample rate 0", {"FAKE_SHERPA_TTS_SAMPLE_RATE=0"}, request("7"), startup(0), 5, 1},
      {"negative sample rate",
       {"FAKE_SHERPA_TTS_SAMPLE_RATE=-16000"},
       request("7"),
       startup(-16000),
       5,
       1},
      // 60 x rate no longer fits 32 bits; one sample is still well within it.
      {"60 s beyond 32 bits",
       {"FAKE_SHERPA_TTS_SAMPLE_RATE=35791395"},
       request("7"),
       startup(35791395) + one,
       0,
       1},
      // Within 60 s at this rate, but 2 x N does not fit the int32 byte count.
      // The fake gives such audio no sample memory: reading it would crash.
      {"byte count beyond int32",
       {"FAKE_SHERPA_TTS_SAMPLE_RATE=2147483647", "FAKE_SHERPA_TTS_COUNTS=1073741824"},
       request("7"),
       startup(2147483647),
       5,
       1},
  };
}

// Each case gets a fresh worker and a cleared log, so no state passes from one case to the next.
TEST_F(MatchaWorkerOnFake, RequestStreamsGiveExactRepliesAndStatuses) {
  for (const stream_case &c : stream_cases()) {
    SCOPED_TRACE(c.name);
    fake_run result = run(c.settings, c.input);
    EXPECT_TRUE(result.outcome.exited);
    EXPECT_EQ(result.outcome.status, c.expected_status);
    // The sizes are compared apart from the contents because EXPECT_TRUE below reports only that
    // the bytes differ; EXPECT_EQ on strings of up to 2.6 MB would flood the report.
    EXPECT_EQ(result.outcome.out.size(), c.expected_output.size());
    EXPECT_TRUE(result.outcome.out == c.expected_output);
    EXPECT_EQ(fake_calls_named(result.calls, "SherpaOnnxOfflineTtsGenerateWithConfig").size(),
              static_cast<size_t>(c.expected_generations));
  }
}

// The announced length counts NUL bytes, so the worker consumes the full text from its input
// although the library sees a shorter one. With a NUL first the library gets an empty text, and
// the request is still answered.
TEST_F(MatchaWorkerOnFake, TextReachesTheLibraryUpToTheFirstNul) {
  struct text_case {
    const char *name;
    std::string sent;
    std::string seen;
  };
  // The running digits make a lost or shifted byte change the hash, which a text of one repeated
  // digit would not show for a shift.
  const std::string long_text = [] {
    std::string text;
    for (int i = 0; i < 8192; ++i) text.push_back(static_cast<char>('0' + i % 10));
    return text;
  }();
  // The literals are split after \0 because an octal escape takes up to three digits: "\0314"
  // would be the byte \031 and a 4. The explicit length 4 is needed because a string built from a
  // bare pointer stops at the first NUL.
  const std::vector<text_case> cases = {
      {"plain", "314", "314"},
      {"bytes above 0x7f unchanged", "\xd9\xa3 3\n\t", "\xd9\xa3 3\n\t"},
      {"NUL in the middle",
       std::string("31\0"
                   "4",
                   4),
       "31"},
      {"NUL first",
       std::string("\0"
                   "314",
                   4),
       ""},
      {"NUL last", std::string("314\0", 4), "314"},
      {"8192 bytes", long_text, long_text},
  };
  for (const text_case &c : cases) {
    SCOPED_TRACE(c.name);
    fake_run result = run({}, request(c.sent));
    EXPECT_EQ(result.outcome.status, 0);
    EXPECT_TRUE(result.outcome.out == startup(16000) + reply_of(1, 16383));
    std::vector<fake_call> generations =
        fake_calls_named(result.calls, "SherpaOnnxOfflineTtsGenerateWithConfig");
    ASSERT_EQ(generations.size(), 1u);
    // The spaces around the field keep a size of 3 from matching 31 or 314.
    EXPECT_NE(generations[0].line.find(" text_bytes=" + std::to_string(c.seen.size()) + " "),
              std::string::npos);
    // The hash covers the whole text, while the member compared below holds only its first 256
    // bytes; the 8192-byte case needs both.
    EXPECT_NE(generations[0].line.find(" text_fnv1a=" + fnv1a(c.seen) + " "), std::string::npos);
    EXPECT_EQ(generations[0].members["text"], hex(c.seen.substr(0, 256)));
  }
}

// A text that announces fewer bytes than follow leaves the rest to be read as
// the next request.
TEST_F(MatchaWorkerOnFake, OnlyTheAnnouncedTextBytesBelongToARequest) {
  // The first request is 10 bytes long. A worker that took even one byte more as text would break
  // the header of the second.
  fake_run result = run({}, request(2, 100, "31") + request("4"));
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<fake_call> generations =
      fake_calls_named(result.calls, "SherpaOnnxOfflineTtsGenerateWithConfig");
  ASSERT_EQ(generations.size(), 2u);
  EXPECT_EQ(generations[0].members["text"], hex("31"));
  EXPECT_EQ(generations[1].members["text"], hex("4"));
}

// The cases fix the rule: a value that is not finite gives 0, others are clamped to -1..1,
// multiplied by 32767 and cut toward zero. The result therefore stays within -32767..32767, and
// -32768 does not occur.
TEST_F(MatchaWorkerOnFake, SamplesConvertByTheRule) {
  struct conversion_case {
    // Kept as text because it goes to the fake through the environment; hexadecimal floats name
    // the exact neighbours of a boundary.
    const char *value;
    int16_t expected;
  };
  // 0.1 x 32767 is 3276.7 and gives 3276, where rounding would give 3277. The float just below 1
  // gives 32766. Near one step, 0x1.0004p-15 comes to slightly more than 1 and gives 1, while
  // 0x1.0001p-15 stays slightly below and gives 0. 1e30 is finite and so clamps to 32767, unlike
  // inf.
  const std::vector<conversion_case> cases = {
      {"1.5", 32767},
      {"-1.5", -32767},
      {"inf", 0},
      {"-inf", 0},
      {"nan", 0},
      {"-nan", 0},
      {"1.0", 32767},
      {"-1.0", -32767},
      {"0.5", 16383},
      {"-0.5", -16383},
      {"0.1", 3276},
      {"-0.1", -3276},
      {"0x1.fffffep-1", 32766},
      {"-0x1.fffffep-1", -32766},
      {"0x1.000002p+0", 32767},
      {"-0x1.000002p+0", -32767},
      {"1e30", 32767},
      {"-1e30", -32767},
      {"0", 0},
      {"-0", 0},
      {"0x1p-149", 0},
      {"0x1.0004p-15", 1},
      {"0x1.0001p-15", 0},
      {"3e-5", 0},
      {"-3e-5", 0},
  };
  // All values travel in one audio, one sample per case, so a single run covers the table and
  // sample i belongs to case i.
  std::string values;
  std::vector<int16_t> expected;
  for (const conversion_case &c : cases) {
    values += (values.empty() ? "" : ",") + std::string(c.value);
    expected.push_back(c.expected);
  }
  fake_run result = run({"FAKE_SHERPA_TTS_COUNTS=" + std::to_string(cases.size()),
                         "FAKE_SHERPA_TTS_VALUES=" + values},
                        request("7"));
  EXPECT_EQ(result.outcome.status, 0);
  // The 8 bytes are the start-up rate and the reply's byte count. The check must stop the test on
  // a mismatch, since the loop below reads at offsets up to this size.
  ASSERT_EQ(result.outcome.out.size(), 8 + 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    int16_t sample;
    memcpy(&sample, result.outcome.out.data() + 8 + 2 * i, 2);
    EXPECT_EQ(sample, cases[i].expected) << cases[i].value;
  }
}

// A reply longer than one conversion piece carries every sample in order
// across the piece boundaries.
TEST_F(MatchaWorkerOnFake, LongRepliesKeepSampleOrderAcrossPieces) {
  // 12289 is 3 x 4096 + 1. The cycle of three values does not divide any power of two, so a block
  // of such a size that was dropped, repeated or swapped would put the cycle out of step.
  fake_run result =
      run({"FAKE_SHERPA_TTS_COUNTS=12289", "FAKE_SHERPA_TTS_VALUES=0.1,0.5,-1.5"}, request("7"));
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<int16_t> expected;
  // The converted forms of 0.1, 0.5 and -1.5, the last one clamped.
  const int16_t cycle[] = {3276, 16383, -32767};
  for (int i = 0; i < 12289; ++i) expected.push_back(cycle[i % 3]);
  EXPECT_TRUE(result.outcome.out == startup(16000) + reply(expected));
}

// An output that takes nothing fails at the first write, the start-up message:
// status 6, before any request is read.
TEST_F(MatchaWorkerOnFake, OutputThatCannotTakeTheStartupMessageEndsWithStatus6) {
  // The tests that use run_on_files bypass run(), so they clear the log themselves.
  unlink(log_path_.c_str());
  worker_launch launch = launch_with(
      {"FAKE_SHERPA_TTS_COUNTS=20000"},
      std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments)));
  // Writes to /dev/full fail with ENOSPC. Two valid requests lie ready in the input, so the worker
  // does not stop for want of work.
  worker_outcome outcome = run_on_files(launch, request("7") + request("7"), "/dev/full");
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 6);
  std::vector<std::string> names = fake_call_names(fake_calls_of(read_file(log_path_)));
  ASSERT_FALSE(names.empty());
  // The rate query is the last call logged, so neither request reached the library's generation.
  EXPECT_EQ(names.back(), "SherpaOnnxOfflineTtsSampleRate");
}

// On a regular file the output is the same byte stream as on a pipe, and it
// is complete whatever the later requests do.
TEST_F(MatchaWorkerOnFake, RepliesBeforeAFailureAreCompleteOnAFile) {
  unlink(log_path_.c_str());
  std::string output_path = unique_path("output");
  // The first request gets 4097 samples and the second no audio, which ends the worker with status
  // 5 after one full reply.
  worker_launch launch = launch_with(
      {"FAKE_SHERPA_TTS_COUNTS=4097,null"},
      std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments)));
  worker_outcome outcome = run_on_files(launch, request("7") + request("7"), output_path);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 5);
  // 4 + 4 + 2 x 4097 = 8202 bytes: the refused request adds nothing, not even a byte count.
  EXPECT_TRUE(read_file(output_path) == startup(16000) + reply_of(4097, 16383));
  unlink(output_path.c_str());
}

// Each audio is released only after its reply has reached the output.
TEST_F(MatchaWorkerOnFake, RepliesAreFlushedBeforeTheirAudioIsReleased) {
  unlink(log_path_.c_str());
  std::string output_path = unique_path("output");
  // One reply is tiny and one larger than 8 KiB, so a short reply left waiting in a buffer would
  // show as well as a long one.
  worker_launch launch = launch_with(
      {"FAKE_SHERPA_TTS_COUNTS=3,4097"},
      std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments)));
  // The output must be a regular file, since a pipe has no offset for the fake to log.
  worker_outcome outcome = run_on_files(launch, request("7") + request("7"), output_path);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  std::vector<fake_call> releases = fake_calls_named(fake_calls_of(read_file(log_path_)),
                                                     "SherpaOnnxDestroyOfflineTtsGeneratedAudio");
  ASSERT_EQ(releases.size(), 2u);
  // The offset at the first release is 14: the rate, the byte count and three samples. A smaller
  // number would mean that part of the reply was still unwritten.
  EXPECT_EQ(releases[0].members["stdout_offset"], std::to_string(4 + 4 + 2 * 3));
  // The second reply adds 4 + 8194 bytes, which makes 8212.
  EXPECT_EQ(releases[1].members["stdout_offset"], std::to_string(4 + 4 + 2 * 3 + 4 + 2 * 4097));
  unlink(output_path.c_str());
}

}  // namespace
