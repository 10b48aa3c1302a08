// Both workers on the real sherpa-onnx library with the tiny tone-language models, writing into a
// non-blocking output pipe that the host reads only after a while: every reply arrives whole and
// in order.

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "speech_workers.h"
#include "tone_audio.h"
#include "worker_process.h"

namespace {

constexpr int utterances = 10;
// 160 bytes are 80 samples of 16 bits. Such short chunks make for many replies, which is what
// fills the pipe.
constexpr size_t chunk_bytes = 160;
constexpr int requests = 30;

std::string le32(uint32_t value) {
  // The bytes are copied in the machine's own order, so the result is little-endian only on a
  // little-endian host: 100 becomes 64 00 00 00 there.
  return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// The input comes from a file, so that the worker can go on reading while its output is full and
// nobody reads it.
std::string input_file(const std::string &name, const std::string &bytes) {
  const std::string path =
      ::testing::TempDir() + "worker_pipes_real_" + std::to_string(getpid()) + "_" + name;
  // The temporary stream closes here, so the file is complete before the worker starts.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

worker_outcome run_read_late(worker_launch launch) {
  launch.nonblocking_output = true;
  worker_process worker;
  if (!worker_start(&worker, launch)) return worker_outcome();
  // For 0.3 seconds nobody reads, so the worker has to cope with an output pipe that may fill up.
  usleep(300000);
  worker_outcome outcome = worker_finish(&worker);
  // The input file goes only after the worker has ended.
  unlink(launch.input_path.c_str());
  return outcome;
}

std::vector<std::string> lines_of(const std::string &out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  // Text after the last newline becomes an extra entry, so a reply cut short upsets the line count
  // instead of vanishing.
  if (start < out.size()) lines.push_back("<unfinished line>");
  return lines;
}

TEST(WorkerPipesRealLibrary, AsrWorkerLosesNoReplyOnANonblockingOutput) {
  const std::vector<int16_t> pcm = tone_digits_pcm("31415", tone_layout());
  // Every utterance opens with this word, and the first reply expected for it is the reset.
  std::string utterance = le32(4294967295u);
  const size_t chunk_samples = chunk_bytes / 2;
  size_t chunks = 0;
  // The last chunk may be shorter: 200 samples go out as 80, 80 and 40, and chunks ends at 3.
  for (size_t start = 0; start < pcm.size(); start += chunk_samples, ++chunks) {
    const size_t samples = std::min(chunk_samples, pcm.size() - start);
    // The length prefix counts bytes, two for each sample.
    utterance += le32(static_cast<uint32_t>(2 * samples));
    utterance.append(reinterpret_cast<const char *>(&pcm[start]), 2 * samples);
  }
  // A zero length closes the utterance; the reply to it carries the recognized text.
  utterance += le32(0);
  std::string input;
  for (int i = 0; i < utterances; ++i) input += utterance;

  for (const char *kind : asr_kinds) {
    SCOPED_TRACE(kind);
    worker_launch launch =
        asr_launch(ASR_WORKER_PATH, tiny_asr_model(TINY_MODELS_DIR, kind), 1, "greedy_search", "");
    launch.input_path = input_file(kind, input);
    worker_outcome outcome = run_read_late(launch);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string> lines = lines_of(outcome.out);
    // One reply for the opening word, one for each chunk and one for the closing zero: 3 chunks
    // make 5 lines.
    const size_t per_utterance = chunks + 2;
    // One more line precedes all utterances, so 5 lines each would make 1 + 10 * 5 = 51. A lost or
    // doubled reply changes the total.
    ASSERT_EQ(lines.size(), 1 + utterances * per_utterance);
    for (int i = 0; i < utterances; ++i) {
      const size_t first = 1 + i * per_utterance;
      // Only the first 13 characters, the length of the literal, are compared; the rest of the
      // line is free.
      EXPECT_EQ(lines[first].compare(0, 13, "{\"reset\":true"), 0) << lines[first];
      std::string text;
      EXPECT_TRUE(json_result_text(lines[first + per_utterance - 1], &text));
      EXPECT_EQ(text, "31415") << "utterance " << i;
    }
  }
}

TEST(WorkerPipesRealLibrary, MatchaWorkerLosesNoReplyOnANonblockingOutput) {
  const std::string text = "3 1 4";
  std::string input;
  // A request is the text's length, a second 32-bit word and the text: 4 + 4 + 5 = 13 bytes here.
  for (int i = 0; i < requests; ++i) input += le32(text.size()) + le32(100) + text;
  worker_launch launch =
      tts_launch(MATCHA_WORKER_PATH,
                 tiny_tts_model(TINY_MODELS_DIR, "acoustic.onnx", "vocoder.onnx", false), 1);
  launch.input_path = input_file("matcha", input);
  worker_outcome outcome = run_read_late(launch);
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  // The sample rate, then the same reply for every request.
  ASSERT_GE(outcome.out.size(), 8u);
  uint32_t reply_bytes;
  // The first reply's length follows the four bytes of the sample rate. memcpy avoids reading a
  // number through a pointer that may be misaligned.
  memcpy(&reply_bytes, &outcome.out[4], 4);
  ASSERT_GT(reply_bytes, 0u);
  // The length word is kept as part of the reply, so the comparisons below cover it too.
  const std::string first_reply = outcome.out.substr(4, 4 + reply_bytes);
  // With 1000 bytes of payload this would be 4 + 30 * 1004 = 30124. The exact total rules out lost
  // and surplus bytes alike.
  ASSERT_EQ(outcome.out.size(), 4 + requests * first_reply.size());
  for (int i = 1; i < requests; ++i) {
    // Comparing inside EXPECT_TRUE keeps the binary audio out of the failure message.
    EXPECT_TRUE(outcome.out.compare(4 + i * first_reply.size(), first_reply.size(), first_reply) ==
                0)
        << "reply " << i;
  }
}

}  // namespace
