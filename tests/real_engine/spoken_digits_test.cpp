// Real speech through the real engine: the digit recognizer that scripts/speech-model.sh trains
// from Debian's synthesizers, run by asr_worker as a fire_red_ctc model, must hear utterances of
// the two flite voices it never heard in training, directly and after each remote family's
// encoder and decoder. VOICE_SPEECH_MODEL_DIR names the model folder the script printed; without
// it the suite is skipped (training takes minutes, so only the speech-model stage sets it).

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_files.h"
#include "remote_families.h"
#include "speech_workers.h"

namespace {

struct heldout_utterance {
  std::string file;
  std::string voice;
  std::string digits;
};

std::string model_dir() {
  const char *dir = getenv("VOICE_SPEECH_MODEL_DIR");
  return dir ? dir : "";
}

// The first few utterances of each held-out voice, in the order the training script listed them.
std::vector<heldout_utterance> fixed_utterances(size_t per_voice) {
  std::vector<heldout_utterance> picked;
  std::ifstream listing(model_dir() + "/heldout/heldout.tsv");
  std::string line;
  std::vector<std::string> voices;
  std::vector<size_t> counts;
  while (std::getline(listing, line)) {
    std::istringstream fields(line);
    heldout_utterance u;
    if (!std::getline(fields, u.file, '\t') || !std::getline(fields, u.voice, '\t') ||
        !std::getline(fields, u.digits, '\t')) {
      continue;
    }
    size_t v = 0;
    while (v < voices.size() && voices[v] != u.voice) {
      ++v;
    }
    if (v == voices.size()) {
      voices.push_back(u.voice);
      counts.push_back(0);
    }
    if (counts[v]++ < per_voice) {
      picked.push_back(u);
    }
  }
  return picked;
}

size_t edit_distance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

class SpokenDigits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (model_dir().empty()) {
      GTEST_SKIP() << "VOICE_SPEECH_MODEL_DIR is not set (scripts/speech-model.sh prints it)";
    }
  }
};

// Twenty-five utterances per held-out voice (about 240 digits), all digit counts mixed. On the
// full held-out set the model misses about 7 % of the digits on direct PCM and up to about 13 %
// through a remote family (docs/SPEECH_MODEL.md); the bounds leave about twice that, since weights
// trained on another CPU differ slightly. A recognizer fed features other than the ones it learnt
// from, or audio a codec broke, misses far more.
TEST_F(SpokenDigits, HeldOutVoicesAreHeardDirectlyAndThroughEveryFamily) {
  const std::vector<heldout_utterance> utterances = fixed_utterances(25);
  ASSERT_EQ(utterances.size(), 50u) << "the held-out listing of " << model_dir();
  asr_model_files files;
  files.kind = "fire_red_ctc";
  files.model = model_dir() + "/model.onnx";
  files.tokens = model_dir() + "/tokens.txt";
  worker_process asr;
  std::string ready;
  ASSERT_TRUE(worker_start(&asr, asr_launch(ASR_WORKER_PATH, files, 1, "greedy_search", "")));
  ASSERT_TRUE(asr_read_ready(&asr, &ready));

  const char *const path_names[] = {"pcm", "nanosic", "r22", "cmcc"};
  size_t edits[4] = {0, 0, 0, 0};
  size_t digits = 0;
  for (const heldout_utterance &u : utterances) {
    std::vector<int16_t> pcm;
    std::string error;
    ASSERT_TRUE(wav_read_16k_mono(model_dir() + "/heldout/" + u.file, &pcm, &error)) << error;
    digits += u.digits.size();
    for (size_t p = 0; p < 4; ++p) {
      std::vector<int16_t> heard_pcm = pcm;
      if (p > 0) {
        remote_transfer transfer;
        ASSERT_TRUE(remote_transfer_pcm(remote_families[p - 1], pcm.data(), pcm.size(), &transfer))
            << transfer.error;
        heard_pcm = transfer.pcm;
      }
      asr_exchange exchange;
      ASSERT_TRUE(asr_recognize(&asr, heard_pcm.data(), heard_pcm.size(), 32000, &exchange));
      const size_t e = edit_distance(u.digits, exchange.text);
      edits[p] += e;
      if (e > 0) {
        printf("note: %s (%s) through %s: spoken %s, heard \"%s\"\n", u.file.c_str(),
               u.voice.c_str(), path_names[p], u.digits.c_str(), exchange.text.c_str());
      }
    }
  }
  // At most 15 % of the digits wrong on direct PCM, 25 % through a family.
  const size_t allowed_percent[4] = {15, 25, 25, 25};
  for (size_t p = 0; p < 4; ++p) {
    EXPECT_LE(edits[p] * 100, digits * allowed_percent[p])
        << path_names[p] << ": " << edits[p] << " edits in " << digits << " spoken digits";
  }
  EXPECT_EQ(worker_wait(&asr, 30000), 0);
}

// The model in use is the one the cache holds for the current training script and package
// versions, so asking the script again gives that folder without training (--cached-only makes it
// exit instead of training, should the key have changed).
TEST_F(SpokenDigits, TheCachedModelIsNotTrainedAgain) {
  const std::string command = "bash " SPEECH_MODEL_SCRIPT " --cached-only 2>&1";
  FILE *script = popen(command.c_str(), "r");
  ASSERT_NE(script, nullptr);
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, script)) > 0) {
    output.append(buffer, got);
  }
  const int status = pclose(script);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output, model_dir() + "\n");
}

}  // namespace
