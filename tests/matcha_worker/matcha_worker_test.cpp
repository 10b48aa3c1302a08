// matcha_worker as the host sees it: request bytes in, reply bytes and exit
// status out, with the fake sherpa-onnx library recording what reached it, the
// platform shim recording the guard and limits, and the real library on the
// tiny tone-language models.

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
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worker_process.h"

namespace {

// The seven arguments the worker requires, in the order it reads them. Tests change the thread
// count through index 5, so a new argument ahead of it would shift that index in them as well.
const char *const default_arguments[] = {"acoustic.onnx", "vocoder.onnx", "lexicon.txt",
                                         "tokens.txt",    "rules.fst",    "2",
                                         "espeak-ng-data"};

// Copies the value's memory as it stands, so the bytes are little-endian on a little-endian host:
// 3 becomes 03 00 00 00.
std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  memcpy(&bytes[0], &value, 4);
  return bytes;
}

// The announced length is separate from the text so that the two can disagree: request(10, 100,
// "123") promises ten bytes and carries three.
std::string request(uint32_t text_length, uint32_t scale_percent, const std::string &text) {
  return le32(text_length) + le32(scale_percent) + text;
}

// The well-formed variant: the length is the text's size in bytes, with NULs and multi-byte
// characters counted as they are.
std::string request(const std::string &text, uint32_t scale_percent = 100) {
  return request(static_cast<uint32_t>(text.size()), scale_percent, text);
}

// The prefix counts bytes, not samples: two samples give a prefix of 4 and a reply of 8 bytes in
// all.
std::string reply(const std::vector<int16_t> &samples) {
  std::string bytes = le32(static_cast<uint32_t>(2 * samples.size()));
  bytes.append(reinterpret_cast<const char *>(samples.data()), 2 * samples.size());
  return bytes;
}

std::string reply_of(size_t count, int16_t sample) {
  return reply(std::vector<int16_t>(count, sample));
}

// The start-up message is the bare rate, without a length before it. The cast keeps the bit
// pattern, so the negative rate of one stream case can be expected too.
std::string startup(int32_t sample_rate) {
  return le32(static_cast<uint32_t>(sample_rate));
}

// A file that cannot be opened reads as an empty string. Tests rely on this where the worker never
// gets as far as creating a log.
std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The process id keeps test programs running side by side apart, and the counter keeps apart the
// paths made within one of them.
std::string unique_path(const std::string &stem) {
  static int made = 0;
  return ::testing::TempDir() + "matcha_worker_" + std::to_string(getpid()) + "_" +
         std::to_string(++made) + "_" + stem;
}

// One call of the fake library: its line and the "  key=value" lines after it.
struct logged_call {
  // The whole first line, that is the call's name and the key=value pairs printed after it, as in
  // "SherpaOnnxDestroyOfflineTts tts=1".
  std::string line;
  // Filled from the indented lines. Reading an absent key with [] adds it with an empty value, so
  // a member that was not logged fails a text comparison rather than stopping the test.
  std::map<std::string, std::string> members;
};

// Turns the log into calls in the order they were written. The platform shim's lines have the same
// form, so a log shared by shim and library parses with the same code.
std::vector<logged_call> parse_log(const std::string &text) {
  std::vector<logged_call> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 looks only at the start of the line, which makes it a prefix test. An
    // indented line with no call before it is kept as a call of its own, because there is nothing
    // to attach it to.
    if (line.rfind("  ", 0) == 0 && !calls.empty()) {
      // Splits at the first equals sign, so a value may contain more of them. For "
      // model.debug=0" the sign is at 13, the key is the 11 characters from 2, and the value is
      // "0".
      size_t equals = line.find('=');
      calls.back().members[line.substr(2, equals - 2)] = line.substr(equals + 1);
    } else {
      calls.push_back({line, {}});
    }
  }
  return calls;
}

// Matches by prefix, so a name that begins a longer one selects both:
// "SherpaOnnxDestroyOfflineTts" would also take the calls that destroy generated audio. The calls
// are copied, so the result may outlive a temporary log.
std::vector<logged_call> calls_named(const std::vector<logged_call> &calls, const char *name) {
  std::vector<logged_call> named;
  for (const logged_call &call : calls) {
    if (call.line.rfind(name, 0) == 0) named.push_back(call);
  }
  return named;
}

// The call names alone, in order.
std::vector<std::string> call_names(const std::vector<logged_call> &calls) {
  std::vector<std::string> names;
  // For a line without a blank, find gives npos and substr returns the whole line, which is then
  // the name.
  for (const logged_call &call : calls) names.push_back(call.line.substr(0, call.line.find(' ')));
  return names;
}

// strtof reads decimal and hexadecimal notation alike; text that is no number, an empty one
// included, reads as 0.
float logged_float(const std::string &value) {
  return strtof(value.c_str(), nullptr);
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that a byte above 0x7f shifts to an index from 8 to 15 and
  // not to a negative one. The text "31" comes out as "3331".
  for (unsigned char byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

// The 64-bit FNV-1a hash: xor with the byte first, then multiply, with the product wrapping modulo
// 2^64. It has to agree with the text_fnv1a value the fake logs, down to the zero padding to 16
// digits; the buffer has one place more for the NUL.
std::string fnv1a(const std::string &bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// What the worker showed to its host, next to what the library saw of the same run.
struct fake_run {
  worker_outcome outcome;
  std::vector<logged_call> calls;
};

// Runs the worker against the fake library. GoogleTest makes a new fixture object for each test,
// so each has a log path of its own, and run() may be called repeatedly within a test.
class MatchaWorkerOnFake : public ::testing::Test {
 protected:
  worker_launch launch_with(const std::vector<std::string> &settings,
                            const std::vector<std::string> &arguments) {
    worker_launch launch;
    launch.program = MATCHA_WORKER_PATH;
    launch.arguments = arguments;
    // The library path makes the dynamic loader find the fake in place of the real library. The
    // caller's settings are added after these two and steer the fake through its own variables.
    launch.environment = {"LD_LIBRARY_PATH=" FAKE_SHERPA_DIR, "FAKE_SHERPA_LOG=" + log_path_};
    for (const std::string &setting : settings) launch.environment.push_back(setting);
    return launch;
  }

  fake_run run(const std::vector<std::string> &settings, const std::string &input,
               const std::vector<std::string> &arguments = std::vector<std::string>(
                   std::begin(default_arguments), std::end(default_arguments))) {
    // Removes the log of the previous run on this path. Without it, a run that makes no library
    // call would be judged by the calls of the run before.
    unlink(log_path_.c_str());
    fake_run result;
    result.outcome = run_worker(launch_with(settings, arguments), input);
    result.calls = parse_log(read_file(log_path_));
    return result;
  }

  void TearDown() override { unlink(log_path_.c_str()); }

  std::string log_path_ = unique_path("fake.log");
};

// Request streams and what comes back, for every way a request can be
// well-formed, malformed or cut short. Sample rate 16000 and samples of 0.5
// (16383) unless a case says otherwise.
struct stream_case {
  const char *name;
  // Environment settings for the fake; an empty list leaves it at its defaults.
  std::vector<std::string> settings;
  std::string input;
  // Everything on standard output, beginning with the start-up message, which is there even when
  // no request is answered.
  std::string expected_output;
  int expected_status;
  // Counts the calls made, the failing one included, so it can be one more than the number of
  // replies.
  int expected_generations;
};

// A malformed or cut request ends the worker with status 0 and nothing after it is read, which is
// why several inputs carry a valid request behind the bad one. Audio the worker refuses ends it
// with status 5 instead, after the earlier replies.
std::vector<stream_case> stream_cases() {
  const std::string rate = startup(16000);
  // A sample of 0.5 is 0.5 x 32767 = 16383.5, cut to 16383.
  const std::string one = reply_of(1, 16383);
  // The length limit is 60 times the start-up rate: 960000 samples at 16000 and 1323000 at 22050.
  // At 35791395 the product is 2147483700, just above the int32 maximum of 2147483647, so it must
  // be computed in a wider type. 1073741824 samples take 2^31 bytes, one more than an int32 count
  // can hold, and are refused although they are within 60 s.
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

TEST_F(MatchaWorkerOnFake, RequestStreamsGiveExactRepliesAndStatuses) {
  for (const stream_case &c : stream_cases()) {
    SCOPED_TRACE(c.name);
    fake_run result = run(c.settings, c.input);
    EXPECT_TRUE(result.outcome.exited);
    EXPECT_EQ(result.outcome.status, c.expected_status);
    // The sizes are compared by value and the contents only as true or false, because the longest
    // replies here run to millions of bytes and a failing EXPECT_EQ would print them.
    EXPECT_EQ(result.outcome.out.size(), c.expected_output.size());
    EXPECT_TRUE(result.outcome.out == c.expected_output);
    // Shows that the worker stopped where it should: a second request behind a refused one must
    // not reach the library.
    EXPECT_EQ(calls_named(result.calls, "SherpaOnnxOfflineTtsGenerateWithConfig").size(),
              static_cast<size_t>(c.expected_generations));
  }
}

TEST_F(MatchaWorkerOnFake, TextReachesTheLibraryUpToTheFirstNul) {
  struct text_case {
    const char *name;
    std::string sent;
    std::string seen;
  };
  // The longest text a request may carry. The digits repeat with a period of ten, so a lost or
  // displaced byte changes the hash.
  const std::string long_text = [] {
    std::string text;
    for (int i = 0; i < 8192; ++i) text.push_back(static_cast<char>('0' + i % 10));
    return text;
  }();
  // Texts with a NUL need the constructor that takes a length, as the other one would stop at the
  // NUL. Their literals are split because "\04" would be read as a single octal escape rather than
  // a NUL and the digit 4.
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
    // Even the text that is empty after its leading NUL is passed on and answered; the worker
    // itself does not refuse it.
    EXPECT_TRUE(result.outcome.out == startup(16000) + reply_of(1, 16383));
    std::vector<logged_call> generations =
        calls_named(result.calls, "SherpaOnnxOfflineTtsGenerateWithConfig");
    ASSERT_EQ(generations.size(), 1u);
    // The blanks on both sides make the number match as a whole, so that 3 is not found inside 31.
    EXPECT_NE(generations[0].line.find(" text_bytes=" + std::to_string(c.seen.size()) + " "),
              std::string::npos);
    // The hash covers the full text, whereas the member checked below holds the first 256 bytes
    // only.
    EXPECT_NE(generations[0].line.find(" text_fnv1a=" + fnv1a(c.seen) + " "), std::string::npos);
    EXPECT_EQ(generations[0].members["text"], hex(c.seen.substr(0, 256)));
  }
}

// A text that announces fewer bytes than follow leaves the rest to be read as
// the next request.
TEST_F(MatchaWorkerOnFake, OnlyTheAnnouncedTextBytesBelongToARequest) {
  // The announced length of 2 takes exactly "31"; the worker must not take bytes it has read ahead
  // for part of this text, but begin the next request with them.
  fake_run result = run({}, request(2, 100, "31") + request("4"));
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<logged_call> generations =
      calls_named(result.calls, "SherpaOnnxOfflineTtsGenerateWithConfig");
  ASSERT_EQ(generations.size(), 2u);
  EXPECT_EQ(generations[0].members["text"], hex("31"));
  EXPECT_EQ(generations[1].members["text"], hex("4"));
}

TEST_F(MatchaWorkerOnFake, SamplesConvertByTheRule) {
  struct conversion_case {
    // Kept as text because it goes to the fake in an environment variable; hexadecimal notation
    // names one exact float.
    const char *value;
    int16_t expected;
  };
  // Finite values are held to the range -1 to 1, multiplied by 32767 and cut toward zero: 0.1
  // gives 3276.7 and so 3276. Infinities and NaN become 0, while 1e30 is finite and becomes 32767.
  // Around the smallest audible step, 0x1.0004p-15 lands just above 1 and gives 1, and
  // 0x1.0001p-15 stays just below it and gives 0.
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
  std::string values;
  std::vector<int16_t> expected;
  for (const conversion_case &c : cases) {
    // Joins the values with commas, so one request converts the whole table and sample i belongs
    // to case i.
    values += (values.empty() ? "" : ",") + std::string(c.value);
    expected.push_back(c.expected);
  }
  fake_run result = run({"FAKE_SHERPA_TTS_COUNTS=" + std::to_string(cases.size()),
                         "FAKE_SHERPA_TTS_VALUES=" + values},
                        request("7"));
  EXPECT_EQ(result.outcome.status, 0);
  // Eight bytes come first, four of rate and four of byte count. The test must stop here on a
  // wrong size, since the loop reads at computed offsets.
  ASSERT_EQ(result.outcome.out.size(), 8 + 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    int16_t sample;
    // Copied out rather than read through a cast pointer, because the buffer holds characters and
    // not int16_t objects.
    memcpy(&sample, result.outcome.out.data() + 8 + 2 * i, 2);
    EXPECT_EQ(sample, cases[i].expected) << cases[i].value;
  }
}

// A reply longer than one conversion piece carries every sample in order
// across the piece boundaries.
TEST_F(MatchaWorkerOnFake, LongRepliesKeepSampleOrderAcrossPieces) {
  fake_run result =
      run({"FAKE_SHERPA_TTS_COUNTS=12289", "FAKE_SHERPA_TTS_VALUES=0.1,0.5,-1.5"}, request("7"));
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<int16_t> expected;
  const int16_t cycle[] = {3276, 16383, -32767};
  // The cycle of three does not line up with pieces whose size is a power of two, so a repeated or
  // swapped piece would show. 12289 is 3 x 4096 + 1, so the last sample is again the first value,
  // 3276.
  for (int i = 0; i < 12289; ++i) expected.push_back(cycle[i % 3]);
  EXPECT_TRUE(result.outcome.out == startup(16000) + reply(expected));
}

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
  // The requests travel back to back in one input, which also shows that one request's percentage
  // does not carry over to the next.
  std::string input;
  for (const percent_case &c : cases) input += request("7", c.percent);
  fake_run result = run({}, input);
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<logged_call> generations =
      calls_named(result.calls, "SherpaOnnxOfflineTtsGenerateWithConfig");
  ASSERT_EQ(generations.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].percent);
    std::map<std::string, std::string> &members = generations[i].members;
    float silence_scale = logged_float(members["silence_scale"]);
    // Equality of bits, not of value within a tolerance: the division of the percentage has to
    // give the same float as the literal, 0.99f for 99.
    EXPECT_EQ(memcmp(&silence_scale, &cases[i].silence_scale, sizeof(float)), 0)
        << members["silence_scale"];
    EXPECT_EQ(logged_float(members["speed"]), 1.0f);
    EXPECT_EQ(members["other_nonzero_bytes"], "0");
    EXPECT_NE(generations[i].line.find(" callback=null arg=null"), std::string::npos);
  }
}

TEST_F(MatchaWorkerOnFake, SynthesizerConfigurationIsFilledFromTheArguments) {
  // Values unlike the defaults, and different from one another, so that two swapped arguments
  // would be noticed.
  fake_run result = run(
      {}, "",
      {"a.onnx", "v.onnx", "lexicon.txt", "tokens.txt", "r1.fst,r2.fst", "3", "espeak-ng-data"});
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<logged_call> creates = calls_named(result.calls, "SherpaOnnxCreateOfflineTts");
  ASSERT_EQ(creates.size(), 1u);
  std::map<std::string, std::string> &members = creates[0].members;
  EXPECT_EQ(members["model.matcha.acoustic_model"], "\"a.onnx\"");
  EXPECT_EQ(members["model.matcha.vocoder"], "\"v.onnx\"");
  EXPECT_EQ(members["model.matcha.lexicon"], "\"lexicon.txt\"");
  EXPECT_EQ(members["model.matcha.tokens"], "\"tokens.txt\"");
  EXPECT_EQ(members["model.matcha.data_dir"], "\"espeak-ng-data\"");
  // This scale and the one below are constants of the worker; no argument can change them.
  EXPECT_EQ(logged_float(members["model.matcha.noise_scale"]), 0.667f);
  EXPECT_EQ(logged_float(members["model.matcha.length_scale"]), 1.0f);
  EXPECT_EQ(members["model.matcha.dict_dir"], "null");
  EXPECT_EQ(members["model.num_threads"], "3");
  EXPECT_EQ(members["model.debug"], "0");
  EXPECT_EQ(members["model.provider"], "\"cpu\"");
  EXPECT_EQ(members["rule_fsts"], "\"r1.fst,r2.fst\"");
  EXPECT_EQ(members["max_num_sentences"], "1");
  EXPECT_EQ(members["rule_fars"], "null");
  EXPECT_EQ(logged_float(members["silence_scale"]), 1.0f);
  EXPECT_EQ(members["other_nonzero_bytes"], "0");
}

TEST_F(MatchaWorkerOnFake, EmptyArgumentsReachTheLibraryAsEmptyStrings) {
  // The input is empty as well, so the run ends at once with status 0 after creating the
  // synthesizer.
  fake_run result = run({}, "", {"", "", "", "", "", "", ""});
  EXPECT_EQ(result.outcome.status, 0);
  std::vector<logged_call> creates = calls_named(result.calls, "SherpaOnnxCreateOfflineTts");
  ASSERT_EQ(creates.size(), 1u);
  std::map<std::string, std::string> &members = creates[0].members;
  for (const char *path :
       {"model.matcha.acoustic_model", "model.matcha.vocoder", "model.matcha.lexicon",
        "model.matcha.tokens", "model.matcha.data_dir", "rule_fsts"}) {
    EXPECT_EQ(members[path], "\"\"") << path;
  }
  EXPECT_EQ(members["model.num_threads"], "0");
}

// The count is read by strtol in base 10 and truncated to 32 bits; that value, not the text, is
// held to the maximum of 8. Counts of 0 and below go to the library unchanged.
TEST_F(MatchaWorkerOnFake, ThreadCountIsTheTruncatedStrtolValueAtMostEight) {
  struct thread_case {
    const char *argument;
    const char *logged;  // null: refused with status 2 before the model loads
  };
  // Both ends of the 32-bit range are covered: -2147483648 fits and passes unchanged, while one
  // less wraps round to the largest positive value and is refused. -4294967294 is -2^32 + 2 and
  // arrives as 2.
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
    arguments[5] = c.argument;
    // A request is sent in the refused cases too, so that an empty output means it was not
    // answered.
    fake_run result = run({}, request("7"), arguments);
    std::vector<logged_call> creates = calls_named(result.calls, "SherpaOnnxCreateOfflineTts");
    if (c.logged == nullptr) {
      EXPECT_TRUE(result.outcome.exited);
      EXPECT_EQ(result.outcome.status, 2);
      EXPECT_EQ(result.outcome.out, "");
      EXPECT_TRUE(creates.empty());
      continue;
    }
    EXPECT_EQ(result.outcome.status, 0);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].members["model.num_threads"], c.logged);
  }
}

TEST_F(MatchaWorkerOnFake, WrongArgumentCountEndsWithStatus2BeforeAnythingElse) {
  // The unsigned counts 6 and 8 are the neighbours of the required seven.
  for (size_t count : {0u, 1u, 6u, 8u, 9u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> arguments(count, "x");
    fake_run result = run({}, request("7"), arguments);
    EXPECT_TRUE(result.outcome.exited);
    EXPECT_EQ(result.outcome.status, 2);
    EXPECT_EQ(result.outcome.out, "");
    EXPECT_EQ(result.outcome.err, "");
    EXPECT_TRUE(result.calls.empty());
  }
}

TEST_F(MatchaWorkerOnFake, NoSynthesizerEndsWithStatus4AndNoOutput) {
  fake_run result = run({"FAKE_SHERPA_NULL=create"}, request("7"));
  EXPECT_TRUE(result.outcome.exited);
  EXPECT_EQ(result.outcome.status, 4);
  EXPECT_EQ(result.outcome.out, "");
  // A single call: the worker asks nothing of a synthesizer it did not get and writes no start-up
  // message.
  EXPECT_EQ(call_names(result.calls), std::vector<std::string>{"SherpaOnnxCreateOfflineTts"});
}

TEST_F(MatchaWorkerOnFake, CallsComeInOrderAndEveryObjectIsReleasedAtTheOrderlyEnd) {
  fake_run result = run({}, request("1") + request("2"));
  EXPECT_EQ(result.outcome.status, 0);
  EXPECT_EQ(result.outcome.err, "");
  std::vector<std::string> expected = {
      "SherpaOnnxCreateOfflineTts",
      "SherpaOnnxOfflineTtsSampleRate",
      "SherpaOnnxOfflineTtsGenerateWithConfig",
      "SherpaOnnxDestroyOfflineTtsGeneratedAudio",
      "SherpaOnnxOfflineTtsGenerateWithConfig",
      "SherpaOnnxDestroyOfflineTtsGeneratedAudio",
      "SherpaOnnxDestroyOfflineTts",
  };
  ASSERT_EQ(call_names(result.calls), expected);
  // Each audio is released by its own handle, the synthesizer last.
  for (size_t generation : {2u, 4u}) {
    std::string audio = result.calls[generation].members["audio"];
    EXPECT_EQ(
        result.calls[generation + 1].line,
        "SherpaOnnxDestroyOfflineTtsGeneratedAudio audio=" + audio.substr(0, audio.find(' ')));
  }
  EXPECT_EQ(result.calls[6].line, "SherpaOnnxDestroyOfflineTts tts=1");
}

TEST_F(MatchaWorkerOnFake, FailuresEndAtOnceWithoutReleasing) {
  // The fake's counts setting takes null for no audio at all, next to plain sample counts.
  for (const char *counts : {"null", "0", "960001"}) {
    SCOPED_TRACE(counts);
    fake_run result = run({std::string("FAKE_SHERPA_TTS_COUNTS=") + counts}, request("7"));
    EXPECT_EQ(result.outcome.status, 5);
    std::vector<std::string> names = call_names(result.calls);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "SherpaOnnxOfflineTtsGenerateWithConfig");
  }
}

// Runs the worker with its standard input from a file holding `input` and
// its standard output on `output_path`.
worker_outcome run_on_files(worker_launch launch, const std::string &input,
                            const std::string &output_path) {
  // The launch was taken by value, so setting the paths here leaves the caller's copy alone.
  launch.input_path = unique_path("input");
  launch.output_path = output_path;
  launch.error_path = "/dev/null";
  {
    // The inner block closes the stream, and so writes out its buffer, before the worker opens the
    // file.
    std::ofstream file(launch.input_path, std::ios::binary);
    file << input;
  }
  worker_outcome outcome;
  worker_process worker;
  // The input file may be removed only after worker_finish has returned. When the worker does not
  // start, the untouched default outcome goes back and the caller has to check it.
  if (worker_start(&worker, launch)) outcome = worker_finish(&worker);
  unlink(launch.input_path.c_str());
  return outcome;
}

// A reply larger than the stdio buffer has to reach the device while the
// reply is being written, so the short write shows up as status 6.
TEST_F(MatchaWorkerOnFake, OutputThatCannotTakeTheReplyEndsWithStatus6) {
  unlink(log_path_.c_str());
  // 20000 samples make a reply of 40004 bytes. These tests start the worker without run(), so they
  // clear the log themselves.
  worker_launch launch = launch_with(
      {"FAKE_SHERPA_TTS_COUNTS=20000"},
      std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments)));
  // Linux fails writes to /dev/full with "no space left", which stands for a device that cannot
  // take the output.
  worker_outcome outcome = run_on_files(launch, request("7") + request("7"), "/dev/full");
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 6);
  std::vector<std::string> names = call_names(parse_log(read_file(log_path_)));
  ASSERT_FALSE(names.empty());
  // The failed write ends the worker before the audio is released.
  EXPECT_EQ(names.back(), "SherpaOnnxOfflineTtsGenerateWithConfig");
}

// On a regular file the output is the same byte stream as on a pipe, and it
// is complete whatever the later requests do.
TEST_F(MatchaWorkerOnFake, RepliesBeforeAFailureAreCompleteOnAFile) {
  unlink(log_path_.c_str());
  std::string output_path = unique_path("output");
  // The first request gets 4097 samples and the second no audio, so the file must hold 4 + 4 +
  // 8194 bytes although the worker ends with status 5.
  worker_launch launch = launch_with(
      {"FAKE_SHERPA_TTS_COUNTS=4097,null"},
      std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments)));
  worker_outcome outcome = run_on_files(launch, request("7") + request("7"), output_path);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 5);
  EXPECT_TRUE(read_file(output_path) == startup(16000) + reply_of(4097, 16383));
  unlink(output_path.c_str());
}

// Each audio is released only after its reply has reached the output.
TEST_F(MatchaWorkerOnFake, RepliesAreFlushedBeforeTheirAudioIsReleased) {
  unlink(log_path_.c_str());
  std::string output_path = unique_path("output");
  worker_launch launch = launch_with(
      {"FAKE_SHERPA_TTS_COUNTS=3,4097"},
      std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments)));
  worker_outcome outcome = run_on_files(launch, request("7") + request("7"), output_path);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  std::vector<logged_call> releases =
      calls_named(parse_log(read_file(log_path_)), "SherpaOnnxDestroyOfflineTtsGeneratedAudio");
  ASSERT_EQ(releases.size(), 2u);
  // A file has a position that advances only with bytes really written, so a reply still waiting
  // in the stdio buffer would be missing from it. The first release must find 14 bytes: the rate,
  // the count and three samples.
  EXPECT_EQ(releases[0].members["stdout_offset"], std::to_string(4 + 4 + 2 * 3));
  // The second reply adds its count and 8194 bytes of samples to the 14, which makes 8212.
  EXPECT_EQ(releases[1].members["stdout_offset"], std::to_string(4 + 4 + 2 * 3 + 4 + 2 * 4097));
  unlink(output_path.c_str());
}

// Adds the platform shim to the runs on the fake, to see which system calls the worker makes, with
// what values and in what order.
class MatchaWorkerGuard : public MatchaWorkerOnFake {
 protected:
  worker_launch shimmed_launch(const std::vector<std::string> &settings,
                               const std::vector<std::string> &arguments) {
    worker_launch launch = launch_with(settings, arguments);
    // Preloading puts the shim ahead of the C library, so the worker's calls to the functions it
    // defines go through it.
    launch.environment.push_back("LD_PRELOAD=" PLATFORM_SHIM_PATH);
    // Both logs in one file, so that the guard and limits show up in order with the library calls.
    launch.environment.push_back("PLATFORM_SHIM_LOG=" + log_path_);
    return launch;
  }

  // A copy that belongs to the test, which may change or shorten it before the launch.
  std::vector<std::string> arguments_ =
      std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments));
};

TEST_F(MatchaWorkerGuard, GuardAndLimitsComeBeforeTheModelLoads) {
  unlink(log_path_.c_str());
  worker_outcome outcome = run_worker(shimmed_launch({}, arguments_), "");
  EXPECT_EQ(outcome.status, 0);
  std::vector<logged_call> calls = parse_log(read_file(log_path_));
  // More calls follow the first six, such as the sample rate query, so only a lower bound is
  // asked; it has to hold before the indexing below.
  ASSERT_GE(calls.size(), 6u);
  std::string parent = std::to_string(getpid());
  EXPECT_EQ(calls[0].line, "getppid -> " + parent);
  // Asks the kernel to send SIGTERM to the worker when its parent ends.
  EXPECT_EQ(calls[1].line, "prctl option=" + std::to_string(PR_SET_PDEATHSIG) +
                               " arg2=" + std::to_string(SIGTERM) + " -> 0");
  // The parent is asked for again because it may have ended before the prctl call took effect, in
  // which case no signal would come. A changed answer reveals that.
  EXPECT_EQ(calls[2].line, "getppid -> " + parent);
  EXPECT_EQ(calls[3].line,
            "setrlimit resource=" + std::to_string(RLIMIT_CORE) + " soft=0 hard=0 -> 0");
  // 1572864000 bytes are 1500 MiB. Soft and hard limit are equal, so an unprivileged worker cannot
  // raise the cap again.
  EXPECT_EQ(calls[4].line, "setrlimit resource=" + std::to_string(RLIMIT_AS) +
                               " soft=1572864000 hard=1572864000 -> 0");
  // The limits have to be in force first if the loading of the model is to fall under them.
  EXPECT_EQ(calls[5].line, "SherpaOnnxCreateOfflineTts");
}

TEST_F(MatchaWorkerGuard, ParentGoneDuringTheGuardEndsWithStatus3) {
  unlink(log_path_.c_str());
  worker_outcome outcome =
      run_worker(shimmed_launch({"PLATFORM_SHIM_PARENT_GONE=1"}, arguments_), request("7"));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.out, "");
  std::vector<std::string> names = call_names(parse_log(read_file(log_path_)));
  // The worker stops at the second getppid; neither the limits nor the library are touched.
  EXPECT_EQ(names, (std::vector<std::string>{"getppid", "prctl", "getppid"}));
}

// Like asr_worker's own check, the thread maximum comes after the guard and the limits.
TEST_F(MatchaWorkerGuard, TooManyThreadsEndWithStatus2AfterTheGuardAndLimits) {
  unlink(log_path_.c_str());
  arguments_[5] = "9";
  worker_outcome outcome = run_worker(shimmed_launch({}, arguments_), request("7"));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  std::vector<std::string> names = call_names(parse_log(read_file(log_path_)));
  // Both limits were set, and no library call follows them.
  EXPECT_EQ(names,
            (std::vector<std::string>{"getppid", "prctl", "getppid", "setrlimit", "setrlimit"}));
}

TEST_F(MatchaWorkerGuard, WrongArgumentCountTouchesNothing) {
  unlink(log_path_.c_str());
  arguments_.pop_back();
  worker_outcome outcome = run_worker(shimmed_launch({}, arguments_), request("7"));
  EXPECT_EQ(outcome.status, 2);
  // Reads as empty whether the log was never created or has nothing in it; both mean that the
  // guard did not run.
  EXPECT_EQ(read_file(log_path_), "");
}

// Repeats read because a pipe may deliver fewer bytes than asked for. End of input and an error
// both give false, and the bytes that came before then stay in the buffer.
bool read_exactly(int descriptor, void *buffer, size_t size) {
  char *next = static_cast<char *>(buffer);
  while (size > 0) {
    ssize_t got = read(descriptor, next, size);
    if (got <= 0) return false;
    next += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The soft limit, hard limit and unit of one line of /proc/<pid>/limits.
std::string limit_values(const std::string &limits, const std::string &name) {
  // The name contains blanks itself, so the line cannot simply be split into columns; the fields
  // are taken from what follows the name.
  size_t line = limits.find(name + " ");
  if (line == std::string::npos) return "";
  // The length is the distance from the name's end to the line's end, which keeps the next limit's
  // line out.
  std::istringstream fields(
      limits.substr(line + name.size(), limits.find('\n', line) - line - name.size()));
  std::string soft, hard, unit;
  // Extraction skips the padding between the columns, so a row of zeros comes back as "0 0 bytes".
  fields >> soft >> hard >> unit;
  return soft + " " + hard + " " + unit;
}

// The limits as the kernel holds them for the running worker.
TEST_F(MatchaWorkerOnFake, RunningWorkerHasItsLimitsInForce) {
  worker_process child;
  ASSERT_TRUE(
      worker_start(&child, launch_with({}, std::vector<std::string>(std::begin(default_arguments),
                                                                    std::end(default_arguments)))));
  int32_t sample_rate = 0;
  // The rate arrives after the limits have been set, and the worker then waits for a request, so
  // it is certain to be running when its limits are read.
  ASSERT_TRUE(worker_read(&child, &sample_rate, 4, 60000));
  EXPECT_EQ(sample_rate, 16000);
  // Has to come before worker_finish, after which the process and its /proc entry are gone.
  std::string limits = read_file("/proc/" + std::to_string(child.pid) + "/limits");
  EXPECT_EQ(limit_values(limits, "Max core file size"), "0 0 bytes") << limits;
  worker_outcome outcome = worker_finish(&child);
  EXPECT_EQ(outcome.status, 0);
  // The skip stands after the other checks so that they still count under emulation.
  if (workers_emulated()) {
    GTEST_SKIP() << "address-space limit not checked: the worker runs under qemu-user, "
                    "which does not enforce RLIMIT_AS";
  }
  EXPECT_EQ(limit_values(limits, "Max address space"), "1572864000 1572864000 bytes") << limits;
}

// Started as a host must start it, with SIGPIPE at its default action, a worker whose output the
// host closes in the middle of a long reply ends by SIGPIPE in that write, and does not hang.
TEST_F(MatchaWorkerOnFake, OutputClosedDuringAReplyEndsTheWorkerBySigpipe) {
  worker_process child;
  ASSERT_TRUE(
      worker_start(&child, launch_with({"FAKE_SHERPA_TTS_COUNTS=480000"},
                                       std::vector<std::string>(std::begin(default_arguments),
                                                                std::end(default_arguments)))));
  int32_t sample_rate = 0;
  // The rate must be taken off the pipe first, or the next read would begin with it and not with
  // the reply.
  ASSERT_TRUE(worker_read(&child, &sample_rate, 4, 60000));
  const std::string long_request = request("7");
  ASSERT_TRUE(worker_write(&child, long_request.data(), long_request.size()));
  // Part of the 960004-byte reply, so that the worker is still writing the rest.
  char start_of_reply[4096];
  // Having bytes of the reply in hand proves that the write has begun. The rest is far more than a
  // Linux pipe holds by default, so the worker is stuck in the write until the pipe is closed.
  ASSERT_TRUE(worker_read(&child, start_of_reply, sizeof start_of_reply, 60000));
  close(child.output);
  // Marks the descriptor as closed, so that worker_finish does not use a number that no longer
  // belongs to this pipe.
  child.output = -1;
  worker_outcome outcome = worker_finish(&child, 20000);
  EXPECT_FALSE(outcome.timed_out);
  // A worker that ignored SIGPIPE would see a failed write and exit with a status; here it has to
  // be ended by the signal itself.
  EXPECT_FALSE(outcome.exited) << "status " << outcome.status;
  EXPECT_EQ(outcome.signal, SIGPIPE);
}

// The worker dies by SIGTERM when the process that started it ends. This
// test takes in the orphaned worker (child subreaper) to see how it ended, and
// keeps the worker's input open itself, so that the end of input cannot race
// the signal.
TEST_F(MatchaWorkerOnFake, WorkerEndsWithItsParent) {
  worker_launch launch = launch_as_started(launch_with(
      {}, std::vector<std::string>(std::begin(default_arguments), std::end(default_arguments))));
  // Prepared before the fork, so that the new process only has to arrange its descriptors and call
  // execve, with no memory allocation in between.
  exec_vectors vectors = exec_vectors_of(launch);

  // qemu-user (7.2) refuses PR_SET_CHILD_SUBREAPER; under it the test cannot
  // take in the orphan and only sees it end while its input is still open.
  bool adopted = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  if (!workers_emulated()) {
    ASSERT_TRUE(adopted);
  }
  int input[2], output[2], worker_pid_pipe[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(worker_pid_pipe), 0);
  // Three generations: this test, a parent that exists only to be killed, and the worker as that
  // parent's child.
  pid_t parent = fork();
  if (parent == 0) {
    pid_t worker = fork();
    if (worker == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      // The pipe ends are on 0 and 1 by now, so the originals go. A worker that kept input[1]
      // would hold its own input open and could never see it end.
      for (int descriptor : {input[0], input[1], output[0], output[1], worker_pid_pipe[0],
                             worker_pid_pipe[1], null}) {
        close(descriptor);
      }
      execve(vectors.argv[0], vectors.argv.data(), vectors.envp.data());
      // Reached only when execve fails. _exit leaves without running the exit handlers and buffers
      // copied from the test program.
      _exit(127);
    }
    // The test cannot learn the grandchild's id from fork, so the parent sends it through a pipe.
    ssize_t written = write(worker_pid_pipe[1], &worker, sizeof worker);
    (void)written;
    // Keeps the parent alive until it is killed, as pause returns whenever a signal has been
    // handled.
    for (;;) pause();
  }
  // Closing the ends this process does not use lets end of file show: with output[1] open here,
  // reading output[0] would never report that the worker is gone, and a parent that failed early
  // would leave the read of the id waiting.
  close(input[0]);
  close(output[1]);
  close(worker_pid_pipe[1]);
  pid_t worker = -1;
  bool got_pid = read_exactly(worker_pid_pipe[0], &worker, sizeof worker);
  close(worker_pid_pipe[0]);
  // The start-up message comes after the guard is armed.
  int32_t sample_rate = 0;
  // Killing the parent before this message could hit the worker while its guard is not yet set,
  // and it would then end in another way.
  bool ready = got_pid && read_exactly(output[0], &sample_rate, 4);
  kill(parent, SIGKILL);
  int status = 0;
  // The killed parent is collected before any assertion can leave the test, so a failure does not
  // leave it behind.
  waitpid(parent, &status, 0);
  ASSERT_TRUE(got_pid);
  EXPECT_TRUE(ready);
  if (!adopted) {
    struct pollfd ended = {output[0], POLLIN, 0};
    char byte;
    // poll also wakes on a hang-up, and a read of 0 bytes is then end of file: the last holder of
    // the write end, the worker, has ended. Its input is still open here, so that cannot be the
    // cause.
    EXPECT_TRUE(poll(&ended, 1, 60000) == 1 && read(output[0], &byte, 1) == 0);
    close(input[1]);
    close(output[0]);
    GTEST_SKIP() << "the worker ended with its parent, but under qemu-user its status cannot "
                    "be seen (no PR_SET_CHILD_SUBREAPER)";
  }
  // The worker is this process's child by adoption only. The call waits until the worker has ended
  // and then takes its status.
  ASSERT_EQ(waitpid(worker, &status, 0), worker);
  // The attribute belongs to the whole test process, so it is taken back before other tests run.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  // Closed only now: an earlier close would offer the worker an end of input and thereby an
  // orderly exit with status 0.
  close(input[1]);
  close(output[0]);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The signal number has a meaning only if the check above holds, that is if a signal ended the
  // worker.
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
