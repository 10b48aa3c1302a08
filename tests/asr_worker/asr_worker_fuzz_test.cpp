// Random input after a reset: whatever arrives, asr_worker ends by exit with one
// of the protocol's statuses and writes nothing but whole reply lines.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "asr_worker_harness.h"

namespace {

// Mostly well-formed messages, with stray words and raw bytes mixed in, so
// that the input gets past the first length word often enough to matter.
std::string random_input(std::mt19937 &random) {
  // The opening reset starts an utterance, without which a first chunk or end message would
  // already end the worker with status 6.
  std::string input = reset_message();
  int messages = std::uniform_int_distribution<int>(0, 12)(random);
  for (int i = 0; i < messages; ++i) {
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
      case 0:
        input += reset_message();
        break;
      case 1:
        input += end_message();
        break;
      case 2: {
        // Nearly all 32-bit values are odd or above 32000, so this word usually ends the run with
        // status 6.
        uint32_t word = static_cast<uint32_t>(random());
        input += length_word(word);
        break;
      }
      case 3: {
        int count = std::uniform_int_distribution<int>(1, 64)(random);
        for (int b = 0; b < count; ++b) input.push_back(static_cast<char>(random()));
        break;
      }
      case 4: {
        // A length near the limits, with a payload of about that size.
        uint32_t edges[] = {1, 2, 31998, 31999, 32000, 32001, 32002, 4294967294u};
        uint32_t word = edges[std::uniform_int_distribution<int>(0, 7)(random)];
        input += length_word(word);
        // The cap keeps 4294967294 from asking for a payload of 4 GB; that word is followed by at
        // most 32002 bytes.
        size_t payload = std::min<uint32_t>(word, 32002);
        // Up to 3 bytes are missing, and the inner minimum keeps the unsigned size from wrapping:
        // a payload of 1 loses at most 1. After a short payload the worker takes the next
        // message's bytes as samples.
        payload -= std::uniform_int_distribution<size_t>(0, std::min<size_t>(payload, 3))(random);
        input += std::string(payload, static_cast<char>(random()));
        break;
      }
      // Cases 5 to 9, half of the messages, are chunks of valid length: 16000 samples make the
      // largest payload of 32000 bytes.
      default: {
        size_t count = std::uniform_int_distribution<size_t>(1, 16000)(random);
        std::vector<int16_t> samples(count);
        for (int16_t &sample : samples) sample = static_cast<int16_t>(random());
        std::string chunk = chunk_message(samples);
        // About one chunk in 16 is cut anywhere, even inside its length word, which puts the
        // messages after it out of step.
        if (std::uniform_int_distribution<int>(0, 15)(random) == 0) {
          chunk.resize(std::uniform_int_distribution<size_t>(0, chunk.size())(random));
        }
        input += chunk;
        break;
      }
    }
  }
  return input;
}

using AsrWorkerFuzz = AsrWorkerTest;

TEST_F(AsrWorkerFuzz, RandomInputEndsWithAProtocolStatusAndWholeReplies) {
  const std::string reply(
      "\\{\"reset\":true,\"create_stream_seconds\":[0-9]+\\.[0-9]{6}\\}|"
      "\\{\"result\":\\{\"text\":\"\"\\},\"endpoint\":0\\}|"
      "\\{\"result\":\\{\"n\": [0-9]+\\},\"endpoint\":0\\}");
  std::mt19937 random(20261216);
  for (int run = 0; run < 240; ++run) {
    // The kind follows run % 3 and the feed run % 2, so each kind meets both feeds, 40 runs for
    // each pair.
    std::string kind = run % 3 == 0 ? "zipformer" : run % 3 == 1 ? "sensevoice" : "fire_red_ctc";
    std::string input = random_input(random);
    SCOPED_TRACE("run " + std::to_string(run) + ", " + kind + ", " + std::to_string(input.size()) +
                 " bytes");
    worker_feed feed;
    if (run % 2) feed = {509, 0, static_cast<unsigned>(run)};
    worker_outcome outcome =
        run_worker(fake_launch(kind, {"FAKE_SHERPA_JSON={\"n\": @samples@}"}), input, feed);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_TRUE(outcome.status == 0 || outcome.status == 6 || outcome.status == 7 ||
                outcome.status == 9)
        << "status " << outcome.status;
    EXPECT_EQ(outcome.err, "");
    bool partial;
    std::vector<std::string> lines = lines_of(outcome.out, &partial);
    EXPECT_FALSE(partial);
    // The ready line and the reply to the opening reset are due whatever follows them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].compare(0, 14, "{\"ready\":true,"), 0);
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_TRUE(matches_fully(lines[i], reply)) << lines[i];
    }
    unlink(log_path.c_str());
    unlink(samples_path.c_str());
  }
}

}  // namespace
