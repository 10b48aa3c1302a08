// The message loop of asr_worker on the fake sherpa-onnx library: framing,
// replies, exit statuses, and the calls it makes for each kind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asr_worker_harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The library's JSON goes into the reply unchanged, spaces and all.
const char fake_json[] = "{\"text\": \"fake words\", \"tokens\": [\"fake\", \" words\"]}";

// The kind of reply, not its text, so that one table serves streaming and offline kinds;
// expect_replies turns it into the expected line.
enum reply { reset_reply, chunk_reply, final_reply };

// One whole input with what it must produce: the replies after the ready line, which every case
// has and none lists, and the exit status.
struct framing_case {
  const char *name;
  std::string input;
  std::vector<reply> replies;
  int status;
};

std::string bytes(size_t count, char value = 'x') {
  return std::string(count, value);
}

std::vector<framing_case> framing_cases() {
  const std::string R = reset_message();
  const std::string E = end_message();
  const std::string one = chunk_message({1234});
  const std::string full = chunk_message(distinct_samples(16000));
  const std::string small = chunk_message(distinct_samples(50));
  // 100 is an acceptable length, so in the cases built on it the only thing wrong is where the
  // input stops.
  const std::string next_word = length_word(100);
  // The rules behind the statuses: input may end between messages or inside a length word (0). An
  // odd length, one above 32000 other than the reset word, or a chunk or end outside an utterance
  // gives 6. A payload shorter than its announced length gives 7. The case of 32002 after a chunk
  // sends no payload at all, so a worker that waited for the payload before judging the length
  // would not end with 6.
  return {
      {"no input", "", {}, 0},
      {"reset only", R, {reset_reply}, 0},
      {"empty utterance", R + E, {reset_reply, final_reply}, 0},
      {"one-sample chunk", R + one + E, {reset_reply, chunk_reply, final_reply}, 0},
      {"32000-byte chunk", R + full + E, {reset_reply, chunk_reply, final_reply}, 0},
      {"two utterances",
       R + small + E + R + full + small + E,
       {reset_reply, chunk_reply, final_reply, reset_reply, chunk_reply, chunk_reply, final_reply},
       0},
      {"two resets in a row",
       R + R + small + E,
       {reset_reply, reset_reply, chunk_reply, final_reply},
       0},
      {"input ends inside an utterance",
       R + small + small,
       {reset_reply, chunk_reply, chunk_reply},
       0},
      {"length 1", R + length_word(1) + "x", {reset_reply}, 6},
      {"length 3 before any reset", length_word(3) + bytes(3), {}, 6},
      {"length 31999", R + length_word(31999) + bytes(31999), {reset_reply}, 6},
      {"length 32002", R + length_word(32002) + bytes(32002), {reset_reply}, 6},
      {"length 4294967294", R + length_word(4294967294u) + bytes(64), {reset_reply}, 6},
      {"length 32002 after a chunk", R + small + length_word(32002), {reset_reply, chunk_reply}, 6},
      {"length word cut after 1 byte", R + next_word.substr(0, 1), {reset_reply}, 0},
      {"length word cut after 2 bytes", R + next_word.substr(0, 2), {reset_reply}, 0},
      {"length word cut after 3 bytes", R + next_word.substr(0, 3), {reset_reply}, 0},
      {"length word cut after a chunk",
       R + small + next_word.substr(0, 3),
       {reset_reply, chunk_reply},
       0},
      {"length word cut before any reset", R.substr(0, 2), {}, 0},
      {"payload cut short", R + next_word + bytes(99), {reset_reply}, 7},
      {"payload missing", R + next_word, {reset_reply}, 7},
      {"32000-byte payload cut short", R + length_word(32000) + bytes(31999), {reset_reply}, 7},
      {"chunk before any reset", small + E, {}, 6},
      {"end of utterance before any reset", E, {}, 6},
      {"reset, end, end", R + E + E, {reset_reply, final_reply}, 6},
      {"reset, chunk, end, chunk",
       R + small + E + small,
       {reset_reply, chunk_reply, final_reply},
       6},
  };
}

// A failed ASSERT here leaves only this function, so the calling loop still removes its files and
// goes on to the next case.
void expect_replies(const worker_outcome &outcome, const std::vector<reply> &replies,
                    bool streaming) {
  bool partial;
  std::vector<std::string> lines = lines_of(outcome.out, &partial);
  EXPECT_FALSE(partial) << "a reply without its newline";
  ASSERT_GE(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("{\"ready\":true,"));
  // The count must match exactly, the ready line being the extra one. This catches surplus replies
  // and keeps lines[i + 1] within range below.
  ASSERT_EQ(lines.size(), replies.size() + 1) << outcome.out;
  for (size_t i = 0; i < replies.size(); ++i) {
    const std::string &line = lines[i + 1];
    switch (replies[i]) {
      case reset_reply:
        EXPECT_TRUE(is_reset_line(line)) << line;
        break;
      case chunk_reply:
        // A streaming kind answers a chunk with the library's result so far; an offline kind has
        // decoded nothing yet and sends the placeholder.
        EXPECT_EQ(line, streaming ? result_line(fake_json) : placeholder_line);
        break;
      case final_reply:
        EXPECT_EQ(line, result_line(fake_json));
        break;
    }
  }
}

using AsrWorkerProtocol = AsrWorkerTest;

// A pipe may hand over a message in pieces of any size, so every case runs under several ways of
// splitting and must give the same replies and status. A worker that took one read for one whole
// message would fail here.
TEST_F(AsrWorkerProtocol, FramingGivesTheRepliesAndStatusOfEachCaseHoweverTheInputIsSplit) {
  struct feed_case {
    const char *name;
    worker_feed feed;
    size_t largest_input;
  };
  // The values of a feed are piece size, pause and seed. Three-byte pieces do not line up with the
  // four-byte length words, and the pauses let the worker see a word that is only partly there.
  const feed_case feeds[] = {
      {"one write", {0, 0, 0}, SIZE_MAX},
      {"1-byte writes", {1, 0, 0}, SIZE_MAX},
      {"writes of 1 to 97 bytes", {97, 0, 12345}, SIZE_MAX},
      {"3-byte writes with pauses", {3, 2000, 0}, 200},
  };
  for (const std::string kind : {"zipformer", "sensevoice"}) {
    for (const framing_case &test : framing_cases()) {
      for (const feed_case &feed : feeds) {
        // At 3 bytes every 2 ms, 200 bytes take about 0.13 s, while a 32000-byte chunk would take
        // over 21 s. A reset with two 50-sample chunks is 212 bytes and is left out as well.
        if (test.input.size() > feed.largest_input) continue;
        SCOPED_TRACE(kind + ", " + test.name + ", " + feed.name);
        worker_outcome outcome =
            run_worker(fake_launch(kind, {std::string("FAKE_SHERPA_JSON=") + fake_json}),
                       test.input, feed.feed);
        EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
        EXPECT_EQ(outcome.status, test.status);
        EXPECT_EQ(outcome.err, "");
        expect_replies(outcome, test.replies, kind == "zipformer");
        // The next run must start without this one's record; the folder itself stays until
        // TearDown.
        unlink(log_path.c_str());
        unlink(samples_path.c_str());
      }
    }
  }
}

// The host waits for each reply before it sends the next message, so a reply
// held back in a buffer would stall it for good.
TEST_F(AsrWorkerProtocol, EveryReplyArrivesBeforeTheNextMessageIsSent) {
  for (const std::string kind : {"zipformer", "fire_red_ctc"}) {
    SCOPED_TRACE(kind);
    worker_process child;
    ASSERT_TRUE(worker_start(&child, fake_launch(kind)));
    const std::string messages[] = {reset_message(),
                                    chunk_message(distinct_samples(16000)),
                                    chunk_message(distinct_samples(3)),
                                    end_message(),
                                    reset_message(),
                                    end_message()};
    std::string line;
    // The ready line has to be taken first. Left unread, it would pass for the reply to the first
    // message, and each later read would be satisfied by the reply before it, hiding one that is
    // held back.
    ASSERT_TRUE(worker_read_line(&child, &line, 10000)) << "no ready line";
    for (const std::string &message : messages) {
      ASSERT_TRUE(worker_write(&child, message.data(), message.size()));
      EXPECT_TRUE(worker_read_line(&child, &line, 10000)) << "no reply";
    }
    worker_outcome outcome = worker_finish(&child);
    EXPECT_EQ(outcome.status, 0);
    // The outcome holds only output that was not read before, so an empty string shows that each
    // message had one reply and that the end of input adds none.
    EXPECT_EQ(outcome.out, "");
  }
}

// With FAKE_SHERPA_READY=2 the fake reports ready twice after each feeding. The expected calls
// show the worker decoding until ready is 0, fetching the result and releasing it. At the end of
// the utterance it adds 8000 zero samples, half a second at 16000 Hz, declares the input finished
// and drains again. The stream is destroyed before the recognizer it was made from.
TEST_F(AsrWorkerProtocol, StreamingFeedsEachChunkDrainsItAndEndsWithASilenceTail) {
  std::string input =
      reset_message() + chunk_message({32767, -32768, 0, 1, -1, 16384}) + end_message();
  worker_outcome outcome = run_worker(fake_launch("zipformer", {"FAKE_SHERPA_READY=2"}), input);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(
      calls(),
      ElementsAre(
          "SherpaOnnxGetVersionStr", "SherpaOnnxCreateOnlineRecognizer",
          "SherpaOnnxCreateOnlineStream recognizer=1 stream=2",
          "SherpaOnnxOnlineStreamAcceptWaveform stream=2 sample_rate=16000 n=6",
          "SherpaOnnxIsOnlineStreamReady recognizer=1 stream=2 ready=1",
          "SherpaOnnxDecodeOnlineStream recognizer=1 stream=2",
          "SherpaOnnxIsOnlineStreamReady recognizer=1 stream=2 ready=1",
          "SherpaOnnxDecodeOnlineStream recognizer=1 stream=2",
          "SherpaOnnxIsOnlineStreamReady recognizer=1 stream=2 ready=0",
          "SherpaOnnxGetOnlineStreamResultAsJson recognizer=1 stream=2 json={\"text\":\"\"}",
          "SherpaOnnxDestroyOnlineStreamResultJson stream=2",
          "SherpaOnnxOnlineStreamAcceptWaveform stream=2 sample_rate=16000 n=8000",
          "SherpaOnnxOnlineStreamInputFinished stream=2",
          "SherpaOnnxIsOnlineStreamReady recognizer=1 stream=2 ready=1",
          "SherpaOnnxDecodeOnlineStream recognizer=1 stream=2",
          "SherpaOnnxIsOnlineStreamReady recognizer=1 stream=2 ready=1",
          "SherpaOnnxDecodeOnlineStream recognizer=1 stream=2",
          "SherpaOnnxIsOnlineStreamReady recognizer=1 stream=2 ready=0",
          "SherpaOnnxGetOnlineStreamResultAsJson recognizer=1 stream=2 json={\"text\":\"\"}",
          "SherpaOnnxDestroyOnlineStreamResultJson stream=2",
          "SherpaOnnxDestroyOnlineStream stream=2",
          "SherpaOnnxDestroyOnlineRecognizer recognizer=1"));
  std::vector<float> handed = handed_samples();
  // The samples file gathers all that was handed over: the 6 samples of the chunk, then the
  // silence tail.
  ASSERT_EQ(handed.size(), 6u + 8000u);
  // Samples are divided by 32768, so 32767 becomes 0.999969482421875 and -32768 exactly -1. The
  // divisor is a power of two and each int16_t fits a float, so the results are exact and need no
  // tolerance.
  EXPECT_EQ(handed[0], 0.999969482421875f);
  EXPECT_EQ(handed[1], -1.0f);
  EXPECT_EQ(handed[2], 0.0f);
  EXPECT_EQ(handed[3], 1.0f / 32768);
  EXPECT_EQ(handed[4], -1.0f / 32768);
  EXPECT_EQ(handed[5], 0.5f);
  // ASSERT stops at the first wrong sample instead of reporting up to 8000 of them.
  for (size_t i = 6; i < handed.size(); ++i) ASSERT_EQ(handed[i], 0.0f) << "sample " << i;
}

// The fake fills in how many samples and decoding steps the stream has had. With three steps per
// feeding the counts run 5 and 3, 16005 and 6, then 24005 and 9, the last including the 8000
// samples of silence. A worker that opened a new stream for each chunk would not reach these sums.
TEST_F(AsrWorkerProtocol, StreamingAnswersEveryChunkWithTheResultOfAllAudioSoFar) {
  std::string input = reset_message() + chunk_message(distinct_samples(5)) +
                      chunk_message(distinct_samples(16000)) + end_message();
  worker_outcome outcome = run_worker(
      fake_launch("zipformer", {"FAKE_SHERPA_READY=3",
                                "FAKE_SHERPA_JSON={\"samples\":@samples@,\"steps\":@decoded@}"}),
      input);
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> lines = lines_of(outcome.out);
  // Ready, reset, two chunks and the final result; the results start at index 2.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], result_line("{\"samples\":5,\"steps\":3}"));
  EXPECT_EQ(lines[3], result_line("{\"samples\":16005,\"steps\":6}"));
  EXPECT_EQ(lines[4], result_line("{\"samples\":24005,\"steps\":9}"));
}

// A short chunk may not complete a decoding step. The host still waits for its reply, so the
// worker must send the current result without having decoded anything.
TEST_F(AsrWorkerProtocol, StreamingAnswersAChunkEvenWhenNoDecodingStepIsReady) {
  std::string input = reset_message() + chunk_message(distinct_samples(10)) + end_message();
  worker_outcome outcome = run_worker(
      fake_launch("zipformer", {"FAKE_SHERPA_READY=0", "FAKE_SHERPA_JSON={\"text\":\"so far\"}"}),
      input);
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> lines = lines_of(outcome.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], result_line("{\"text\":\"so far\"}"));
  for (const std::string &call : calls(true)) EXPECT_NE(call, "SherpaOnnxDecodeOnlineStream");
}

// Chunks are only collected and each is answered with the placeholder. The end message makes the
// single hand-over of 1 + 16000 + 7 + 3000 = 19008 samples, followed by one decoding.
TEST_F(AsrWorkerProtocol, OfflineHandsTheWholeUtteranceOverAtItsEnd) {
  for (const std::string kind : {"sensevoice", "fire_red_ctc"}) {
    SCOPED_TRACE(kind);
    // Each piece has its own seed, so pieces that were swapped or repeated would show in the
    // comparison with the handed samples.
    std::vector<int16_t> pieces[] = {distinct_samples(1, 1), distinct_samples(16000, 2),
                                     distinct_samples(7, 3), distinct_samples(3000, 4)};
    std::string input = reset_message();
    std::vector<float> expected;
    for (const std::vector<int16_t> &piece : pieces) {
      input += chunk_message(piece);
      for (int16_t sample : piece) expected.push_back(sample / 32768.0f);
    }
    input += end_message();
    worker_outcome outcome = run_worker(
        fake_launch(kind, {"FAKE_SHERPA_JSON={\"samples\":@samples@,\"steps\":@decoded@}"}), input);
    EXPECT_EQ(outcome.status, 0);
    // The two wildcards stand for the ready line and the reset reply, whose contents are not the
    // subject here.
    EXPECT_THAT(lines_of(outcome.out),
                ElementsAre(::testing::_, ::testing::_, placeholder_line, placeholder_line,
                            placeholder_line, placeholder_line,
                            result_line("{\"samples\":19008,\"steps\":1}")));
    EXPECT_THAT(calls(), ElementsAre("SherpaOnnxGetVersionStr", "SherpaOnnxCreateOfflineRecognizer",
                                     "SherpaOnnxCreateOfflineStream recognizer=1 stream=2",
                                     "SherpaOnnxAcceptWaveformOffline stream=2 sample_rate=16000 "
                                     "n=19008",
                                     "SherpaOnnxDecodeOfflineStream recognizer=1 stream=2",
                                     "SherpaOnnxGetOfflineStreamResult stream=2 result=3 "
                                     "json={\"samples\":19008,\"steps\":1}",
                                     "SherpaOnnxDestroyOfflineRecognizerResult result=3",
                                     "SherpaOnnxDestroyOfflineStream stream=2",
                                     "SherpaOnnxDestroyOfflineRecognizer recognizer=1"));
    EXPECT_EQ(handed_samples(), expected);
    unlink(log_path.c_str());
    unlink(samples_path.c_str());
  }
}

// sherpa-onnx 1.13.4 fails on offline utterances of a few feature frames (a
// read past its buffer for SenseVoice, an abort for FireRedASR CTC), so shorter
// utterances are handed over padded with silence to 0.1 s.
TEST_F(AsrWorkerProtocol, ShortOfflineUtterancesArePaddedWithSilenceTo1600Samples) {
  struct padding_case {
    size_t samples;
    size_t handed;
  };
  // The cases sit on both sides of the limit: 1599 gains one zero, 1600 stays as it is, and 1601
  // is not rounded up to anything. An utterance without samples is still handed over, as 1600
  // zeros.
  const padding_case cases[] = {{0, 1600},    {1, 1600},    {399, 1600},   {1599, 1600},
                                {1600, 1600}, {1601, 1601}, {16000, 16000}};
  for (const std::string kind : {"sensevoice", "fire_red_ctc"}) {
    for (const padding_case &test : cases) {
      SCOPED_TRACE(kind + ", " + std::to_string(test.samples) + " samples");
      std::vector<int16_t> utterance = distinct_samples(test.samples);
      std::string input = reset_message();
      // An empty chunk would have length 0, which is the end message; the real end after it would
      // then come outside an utterance and give status 6.
      if (!utterance.empty()) input += chunk_message(utterance);
      input += end_message();
      worker_outcome outcome = run_worker(fake_launch(kind), input);
      EXPECT_EQ(outcome.status, 0);
      // Ready, reset and final result make three lines; a chunk adds its placeholder.
      EXPECT_EQ(lines_of(outcome.out).size(), utterance.empty() ? 3u : 4u);
      std::vector<float> expected(test.handed, 0.0f);
      for (size_t i = 0; i < utterance.size(); ++i) expected[i] = utterance[i] / 32768.0f;
      EXPECT_EQ(handed_samples(), expected);
      unlink(log_path.c_str());
      unlink(samples_path.c_str());
    }
  }
}

// The long utterance comes first so that 3000 samples that are not zero have passed through the
// worker. The two after it, one of 2 samples and one of none, must be padded with zeros and not
// with what was left behind.
TEST_F(AsrWorkerProtocol, PaddingIsSilenceEvenWhereAnEarlierUtteranceLeftSamples) {
  std::string input = reset_message() + chunk_message(distinct_samples(3000, 5)) + end_message() +
                      reset_message() + chunk_message({100, 200}) + end_message() +
                      reset_message() + end_message();
  worker_outcome outcome = run_worker(fake_launch("sensevoice"), input);
  EXPECT_EQ(outcome.status, 0);
  std::vector<float> handed = handed_samples();
  // The file holds all three utterances in a row: 3000 samples unpadded, then two padded to 1600.
  // The second therefore lies from 3000 to 4600 and the third from there to the end.
  ASSERT_EQ(handed.size(), 3000u + 1600u + 1600u);
  std::vector<float> second(handed.begin() + 3000, handed.begin() + 4600);
  std::vector<float> expected(1600, 0.0f);
  expected[0] = 100 / 32768.0f;
  expected[1] = 200 / 32768.0f;
  EXPECT_EQ(second, expected);
  std::vector<float> third(handed.begin() + 4600, handed.end());
  EXPECT_EQ(third, std::vector<float>(1600, 0.0f));
}

// The reset destroys stream 2 before anything was handed to it, and stream 3 receives only the
// 1700 samples that follow. 1700 is above the padding limit, so the handed samples must equal the
// second chunk exactly.
TEST_F(AsrWorkerProtocol, ResetInsideAnOfflineUtteranceDropsItsSamples) {
  std::string input = reset_message() + chunk_message(distinct_samples(2000, 1)) + reset_message() +
                      chunk_message(distinct_samples(1700, 2)) + end_message();
  worker_outcome outcome = run_worker(fake_launch("fire_red_ctc"), input);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(calls(), ElementsAre("SherpaOnnxGetVersionStr", "SherpaOnnxCreateOfflineRecognizer",
                                   "SherpaOnnxCreateOfflineStream recognizer=1 stream=2",
                                   "SherpaOnnxDestroyOfflineStream stream=2",
                                   "SherpaOnnxCreateOfflineStream recognizer=1 stream=3",
                                   "SherpaOnnxAcceptWaveformOffline stream=3 sample_rate=16000 "
                                   "n=1700",
                                   "SherpaOnnxDecodeOfflineStream recognizer=1 stream=3",
                                   "SherpaOnnxGetOfflineStreamResult stream=3 result=4 "
                                   "json={\"text\":\"\"}",
                                   "SherpaOnnxDestroyOfflineRecognizerResult result=4",
                                   "SherpaOnnxDestroyOfflineStream stream=3",
                                   "SherpaOnnxDestroyOfflineRecognizer recognizer=1"));
  std::vector<float> expected;
  for (int16_t sample : distinct_samples(1700, 2)) expected.push_back(sample / 32768.0f);
  EXPECT_EQ(handed_samples(), expected);
}

TEST_F(AsrWorkerProtocol, OfflineUtteranceHoldsAtMost640000Samples) {
  std::string forty_seconds = reset_message();
  std::vector<int16_t> second = distinct_samples(16000);
  // 40 chunks of 16000 samples make 640000, the most an utterance may hold; the string has no end
  // message, so that each case can decide how it goes on.
  for (int i = 0; i < 40; ++i) forty_seconds += chunk_message(second);
  struct cap_case {
    const char *name;
    std::string input;
    size_t placeholders;
    int status;
  };
  // The chunk that would pass the limit gets no placeholder, so one sample more still gives 40,
  // then status 9. In the last two cases 80 chunks are accepted because an end or a reset brings
  // the count back to zero.
  const cap_case cases[] = {
      {"exactly 640000", forty_seconds + end_message(), 40, 0},
      {"one sample more", forty_seconds + chunk_message({1}) + end_message(), 40, 9},
      {"a new utterance may hold as much again",
       forty_seconds + end_message() + forty_seconds + end_message(), 80, 0},
      {"a reset starts from nothing", forty_seconds + forty_seconds + end_message(), 80, 0},
  };
  for (const cap_case &test : cases) {
    SCOPED_TRACE(test.name);
    worker_outcome outcome =
        run_worker(fake_launch("sensevoice", {"FAKE_SHERPA_JSON={\"n\":@samples@}"}), test.input);
    EXPECT_EQ(outcome.status, test.status);
    size_t placeholders = 0;
    // Each comparison adds 0 or 1. The launch sets its own JSON because the fake's default result,
    // {"text":""}, would make the final reply equal to the placeholder and be counted too.
    for (const std::string &line : lines_of(outcome.out)) placeholders += line == placeholder_line;
    EXPECT_EQ(placeholders, test.placeholders);
    for (const std::string &call : calls()) {
      // 31 is the length of the name being compared, so the arguments after it do not matter.
      if (call.compare(0, 31, "SherpaOnnxAcceptWaveformOffline") == 0) {
        EXPECT_THAT(call, ::testing::EndsWith(" n=640000"));
      }
    }
    unlink(log_path.c_str());
    unlink(samples_path.c_str());
  }
}

TEST_F(AsrWorkerProtocol, StreamThatCannotBeCreatedEndsWithStatusFive) {
  for (const std::string kind : {"zipformer", "sensevoice"}) {
    SCOPED_TRACE(kind);
    worker_outcome outcome =
        run_worker(fake_launch(kind, {"FAKE_SHERPA_NULL=stream"}), reset_message() + end_message());
    EXPECT_EQ(outcome.status, 5);
    // Only the ready line is there: the reset is answered after its stream exists, so a failed
    // creation leaves it without a reply.
    EXPECT_EQ(lines_of(outcome.out).size(), 1u) << outcome.out;
    // The pattern fits the online and the offline call alike. As the last call it also shows that
    // the worker ends at once, without destroying the recognizer.
    EXPECT_THAT(calls().back(), ::testing::EndsWith("Stream recognizer=1 stream=0"));
    unlink(log_path.c_str());
  }
}

TEST_F(AsrWorkerProtocol, MissingResultEndsWithStatusEight) {
  struct missing_case {
    const char *kind;
    const char *null;
    size_t replies;  // after the ready line
  };
  // A streaming kind needs a result for the chunk already, so only the reset is answered. The
  // offline kinds also send the chunk's placeholder and fail at the end message.
  const missing_case cases[] = {{"zipformer", "result", 1},
                                {"sensevoice", "result", 2},
                                {"sensevoice", "json", 2},
                                {"fire_red_ctc", "json", 2}};
  for (const missing_case &test : cases) {
    SCOPED_TRACE(std::string(test.kind) + " without " + test.null);
    worker_outcome outcome =
        run_worker(fake_launch(test.kind, {std::string("FAKE_SHERPA_NULL=") + test.null}),
                   reset_message() + chunk_message(distinct_samples(2000)) + end_message());
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(lines_of(outcome.out).size(), 1 + test.replies) << outcome.out;
    EXPECT_EQ(outcome.err, "");
    unlink(log_path.c_str());
    unlink(samples_path.c_str());
  }
}

TEST_F(AsrWorkerProtocol, EndOfInputDestroysTheOpenStreamAndTheRecognizer) {
  struct end_case {
    const char *kind;
    std::vector<std::string> last_calls;
  };
  // The recognizer is handle 1 and the two resets make streams 2 and 3, so stream 3 is the one
  // open at the end of input. For sensevoice its creation is directly followed by its destruction,
  // since an offline chunk makes no library call.
  const end_case cases[] = {
      {"zipformer",
       {"SherpaOnnxDestroyOnlineStreamResultJson stream=3",
        "SherpaOnnxDestroyOnlineStream stream=3",
        "SherpaOnnxDestroyOnlineRecognizer recognizer=1"}},
      {"sensevoice",
       {"SherpaOnnxCreateOfflineStream recognizer=1 stream=3",
        "SherpaOnnxDestroyOfflineStream stream=3",
        "SherpaOnnxDestroyOfflineRecognizer recognizer=1"}},
  };
  for (const end_case &test : cases) {
    SCOPED_TRACE(test.kind);
    // There is no end message, so the input stops with an utterance still open.
    std::string input = reset_message() + reset_message() + chunk_message(distinct_samples(100));
    worker_outcome outcome = run_worker(fake_launch(test.kind), input);
    EXPECT_EQ(outcome.status, 0);
    std::vector<std::string> made = calls();
    ASSERT_GE(made.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(made.end() - 3, made.end()),
                ElementsAreArray(test.last_calls));
    // The first stream went at the second reset, before the second was made.
    auto first_destroyed = std::find_if(made.begin(), made.end(), [](const std::string &call) {
      // 17 is the length of "SherpaOnnxDestroy". Requiring "Stream stream=2" leaves out the call
      // that releases a result, where "ResultJson" stands before the handle.
      return call.find("Stream stream=2") != std::string::npos &&
             call.compare(0, 17, "SherpaOnnxDestroy") == 0;
    });
    auto second_created = std::find_if(made.begin(), made.end(), [](const std::string &call) {
      return call.find("Stream recognizer=1 stream=3") != std::string::npos;
    });
    // Had stream 2 not been destroyed, the first search would give end() and the comparison would
    // fail.
    EXPECT_LT(first_destroyed, second_created);
    // An utterance that was not ended is dropped: the streaming kind must not finish it and the
    // offline kind must not hand its samples over.
    for (const std::string &call : made) {
      EXPECT_THAT(call, ::testing::Not(::testing::HasSubstr("InputFinished")));
      EXPECT_THAT(call, ::testing::Not(::testing::HasSubstr("AcceptWaveformOffline")));
    }
    unlink(log_path.c_str());
    unlink(samples_path.c_str());
  }
}

}  // namespace
