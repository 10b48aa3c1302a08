// Real speech through the real engine: the committed digit recognizer (models/spoken-digits,
// trained by scripts/speech-model.sh --train from Debian's synthesizers and three recorded men),
// run by asr_worker as a fire_red_ctc model, must hear utterances of the voices it never heard in
// training, directly and after each remote family's encoder and decoder, at full band and limited
// to 4 kHz.
// VOICE_SPEECH_HELDOUT_DIR names the held-out utterances that scripts/speech-model.sh --heldout
// made; without it the suite is skipped. VOICE_SPEECH_MODEL_DIR may name another model folder.
// The committed voice (models/voice, trained by scripts/speech-model.sh --train-voice) speaks
// through matcha_worker to both recognizers; those tests need no held-out folder.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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
  std::string band;  // "full", or "4k" for the same utterance limited to a 4 kHz band
};

std::string model_dir() {
  const char *dir = getenv("VOICE_SPEECH_MODEL_DIR");
  return dir && *dir ? dir : SPEECH_MODEL_DIR;
}

// The streaming recognizer (models/streaming-digits, trained by scripts/speech-model.sh
// --train-streaming); VOICE_STREAMING_MODEL_DIR may name another folder.
std::string streaming_model_dir() {
  const char *dir = getenv("VOICE_STREAMING_MODEL_DIR");
  return dir && *dir ? dir : STREAMING_MODEL_DIR;
}

// The committed voice; VOICE_VOICE_DIR may name another folder of the same layout.
tts_model_files voice_files() {
  const char *dir = getenv("VOICE_VOICE_DIR");
  const std::string folder = dir && *dir ? dir : VOICE_DIR;
  tts_model_files files;
  files.acoustic = folder + "/acoustic.onnx";
  files.vocoder = folder + "/vocoder.onnx";
  files.lexicon = folder + "/lexicon.txt";
  files.tokens = folder + "/tokens.txt";
  files.rule_fsts = folder + "/rules.fst";
  return files;
}

std::string heldout_dir() {
  const char *dir = getenv("VOICE_SPEECH_HELDOUT_DIR");
  return dir ? dir : "";
}

// The first few utterances of each held-out voice in each band, in the order they were listed;
// human.tsv lists the recorded speakers' kept takes, "isolated" and "joined" in place of bands.
std::vector<heldout_utterance> fixed_utterances(size_t per_voice_and_band,
                                                const char *listing_name = "heldout.tsv") {
  std::vector<heldout_utterance> picked;
  std::ifstream listing(heldout_dir() + "/" + listing_name);
  std::string line;
  std::vector<std::string> groups;
  std::vector<size_t> counts;
  while (std::getline(listing, line)) {
    std::istringstream fields(line);
    heldout_utterance u;
    if (!std::getline(fields, u.file, '\t') || !std::getline(fields, u.voice, '\t') ||
        !std::getline(fields, u.digits, '\t') || !std::getline(fields, u.band, '\t')) {
      continue;
    }
    const std::string group = u.voice + " " + u.band;
    size_t g = 0;
    while (g < groups.size() && groups[g] != group) {
      ++g;
    }
    if (g == groups.size()) {
      groups.push_back(group);
      counts.push_back(0);
    }
    if (counts[g]++ < per_voice_and_band) {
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

// Each utterance's audio as read (path 0) and as each remote family's encoder and decoder give it
// back (paths 1 to 3), in the order of the utterances; false with the reason when one fails.
bool routed_utterances(const std::vector<heldout_utterance> &utterances,
                       std::vector<std::vector<int16_t>> heard_pcm[4], std::string *error) {
  for (const heldout_utterance &u : utterances) {
    std::vector<int16_t> pcm;
    if (!wav_read_16k_mono(heldout_dir() + "/" + u.file, &pcm, error)) {
      return false;
    }
    for (size_t p = 1; p < 4; ++p) {
      remote_transfer transfer;
      if (!remote_transfer_pcm(remote_families[p - 1], pcm.data(), pcm.size(), &transfer)) {
        *error = transfer.error;
        return false;
      }
      heard_pcm[p].push_back(transfer.pcm);
    }
    heard_pcm[0].push_back(pcm);
  }
  return true;
}

const char *const path_names[] = {"pcm", "nanosic", "r22", "cmcc"};

asr_model_files ctc_files() {
  asr_model_files files;
  files.kind = "fire_red_ctc";
  files.model = model_dir() + "/model.onnx";
  files.tokens = model_dir() + "/tokens.txt";
  return files;
}

asr_model_files streaming_files() {
  asr_model_files files;
  files.kind = "zipformer";
  files.model = streaming_model_dir() + "/encoder.onnx";
  files.decoder = streaming_model_dir() + "/decoder.onnx";
  files.joiner = streaming_model_dir() + "/joiner.onnx";
  files.tokens = streaming_model_dir() + "/tokens.txt";
  return files;
}

// What a band's utterances may miss: per mille of their spoken digits, per path.
struct band_bound {
  const char *band;  // nullptr: no band
  size_t allowed_per_mille[4];
};

// One recognizer hearing a set of listed utterances on every path, as a host sends them. The rows
// of one test take the same utterances: the first utterances of each voice and band of a listing
// in the given bands, which must come to `utterance_count`.
struct heard_digits_row {
  const char *test;
  const char *listing;
  size_t per_voice_and_band;
  size_t utterance_count;
  const char *kind;  // "fire_red_ctc" (models/spoken-digits) or "zipformer" (streaming-digits)
  const char *method;
  size_t chunk_bytes;
  // Greedy search never takes a digit back: every partial result is a prefix of the next one and
  // of the final one.
  bool partials_only_grow;
  band_bound bounds[2];
};

// The committed models' misses on these utterances are in docs/SPEECH_MODEL.md ("The utterances
// behind the suite's bounds"); the bounds add about seven digits (2.5 points) to the CTC model's on
// the synthetic voices and four digits elsewhere for another CPU's arithmetic. A recognizer fed
// other features, or audio a codec broke, misses far more. Bounds per band: pcm, nanosic, r22,
// cmcc.
// clang-format off
const heard_digits_row heard_digits_rows[] = {
    // test, listing, per voice and band, utterances, kind, method, chunk bytes, partials only grow
    {"HeldOutVoices", "heldout.tsv", 20, 120, "fire_red_ctc", "greedy_search", 32000, false,
     {{"full", {80, 105, 105, 120}}, {"4k", {115, 135, 130, 155}}}},
    {"StreamingKind", "heldout.tsv", 5, 30, "zipformer", "greedy_search", 3200, true,
     {{"full", {100, 100, 100, 135}}, {"4k", {135, 220, 170, 220}}}},
    {"StreamingKind", "heldout.tsv", 5, 30, "zipformer", "modified_beam_search", 3200, false,
     {{"full", {100, 100, 100, 135}}, {"4k", {135, 220, 170, 220}}}},
    {"RecordedSpeakers", "human.tsv", 10, 30, "fire_red_ctc", "greedy_search", 32000, false,
     {{"joined", {30, 35, 35, 50}}, {nullptr, {}}}},
    {"RecordedSpeakers", "human.tsv", 10, 30, "zipformer", "greedy_search", 3200, false,
     {{"joined", {50, 65, 60, 65}}, {nullptr, {}}}},
};
// clang-format on

// The band's index among the row's bounds, or -1 when the row takes none of its utterances.
int band_index(const heard_digits_row &row, const std::string &band) {
  for (int b = 0; b < 2; ++b) {
    if (row.bounds[b].band && band == row.bounds[b].band) {
      return b;
    }
  }
  return -1;
}

// Every row of `test`: the row's recognizer hears each utterance on each path; the edits per band
// and path stay within the row's bounds.
void hear_rows(const std::string &test) {
  std::vector<const heard_digits_row *> rows;
  for (const heard_digits_row &row : heard_digits_rows) {
    if (test == row.test) {
      rows.push_back(&row);
    }
  }
  ASSERT_FALSE(rows.empty()) << test;
  const heard_digits_row &first = *rows[0];
  std::vector<heldout_utterance> utterances;
  for (const heldout_utterance &u : fixed_utterances(first.per_voice_and_band, first.listing)) {
    if (band_index(first, u.band) >= 0) {
      utterances.push_back(u);
    }
  }
  ASSERT_EQ(utterances.size(), first.utterance_count)
      << "the listing " << first.listing << " in " << heldout_dir();
  std::vector<std::vector<int16_t>> heard_pcm[4];
  std::string error;
  ASSERT_TRUE(routed_utterances(utterances, heard_pcm, &error)) << error;

  for (const heard_digits_row *row : rows) {
    const asr_model_files files =
        strcmp(row->kind, "zipformer") == 0 ? streaming_files() : ctc_files();
    const std::string name = files.kind + ", " + row->method;
    size_t digits[2] = {};
    for (const heldout_utterance &u : utterances) {
      digits[band_index(*row, u.band)] += u.digits.size();
    }
    worker_process asr;
    std::string ready;
    ASSERT_TRUE(worker_start(&asr, asr_launch(ASR_WORKER_PATH, files, 1, row->method, "")));
    ASSERT_TRUE(asr_read_ready(&asr, &ready));
    size_t edits[2][4] = {};
    for (size_t p = 0; p < 4; ++p) {
      for (size_t k = 0; k < utterances.size(); ++k) {
        const heldout_utterance &u = utterances[k];
        asr_exchange exchange;
        ASSERT_TRUE(asr_recognize(&asr, heard_pcm[p][k].data(), heard_pcm[p][k].size(),
                                  row->chunk_bytes, &exchange));
        const size_t e = edit_distance(u.digits, exchange.text);
        edits[band_index(*row, u.band)][p] += e;
        if (e > 0) {
          printf("note: %s (%s) through %s, %s: spoken %s, heard \"%s\"\n", u.file.c_str(),
                 u.voice.c_str(), path_names[p], name.c_str(), u.digits.c_str(),
                 exchange.text.c_str());
        }
        if (!row->partials_only_grow) {
          continue;
        }
        std::string before;
        for (const std::string &line : exchange.chunk_lines) {
          std::string partial;
          ASSERT_TRUE(json_result_text(line, &partial)) << line;
          EXPECT_EQ(partial.compare(0, before.size(), before), 0)
              << u.file << " through " << path_names[p] << ": \"" << before << "\" became \""
              << partial << "\"";
          EXPECT_EQ(exchange.text.compare(0, partial.size(), partial), 0)
              << u.file << " through " << path_names[p] << ": partial \"" << partial
              << "\", final \"" << exchange.text << "\"";
          before = partial;
        }
      }
    }
    for (size_t b = 0; b < 2 && row->bounds[b].band; ++b) {
      for (size_t p = 0; p < 4; ++p) {
        printf("%s, %s band, %s: %zu edits in %zu spoken digits\n", name.c_str(),
               row->bounds[b].band, path_names[p], edits[b][p], digits[b]);
        EXPECT_LE(edits[b][p] * 1000, digits[b] * row->bounds[b].allowed_per_mille[p])
            << name << ", " << row->bounds[b].band << " band, " << path_names[p] << ": "
            << edits[b][p] << " edits in " << digits[b] << " spoken digits";
      }
    }
    EXPECT_EQ(worker_wait(&asr, 30000), 0);
  }
}

class SpokenDigits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (heldout_dir().empty()) {
      GTEST_SKIP() << "VOICE_SPEECH_HELDOUT_DIR is not set (scripts/speech-model.sh --heldout "
                      "prints it)";
    }
  }
};

// The CTC model on twenty utterances per held-out voice and band (three voices; 276 digits in each
// band), all digit counts mixed, in chunks of 32000 bytes.
TEST_F(SpokenDigits, HeldOutVoicesAreHeardDirectlyAndThroughEveryFamily) {
  hear_rows("HeldOutVoices");
}

// The streaming recognizer driven as a host drives it: audio in chunks of 0.1 s, a partial result
// after each. Five utterances per held-out voice and band (60 digits in each band), with greedy
// search and with modified beam search.
TEST_F(SpokenDigits, StreamingKindHearsHeldOutVoicesInChunksDirectlyAndThroughEveryFamily) {
  hear_rows("StreamingKind");
}

// The recorded speakers (data/human-digits) on takes that no training plan joins: ten digit strings
// per speaker joined from them, sent to both recognizers as a host sends them (the CTC model in
// chunks of 32000 bytes, the streaming one in 0.1 s chunks with greedy search). The three men were
// heard in training (other takes of the same digits), so this shows the road carries a person's
// voice to the recognizers, not how they hear a new person (docs/SPEECH_MODEL.md measures that
// with each speaker left out).
TEST_F(SpokenDigits, RecordedSpeakersAreHeardByBothKindsDirectlyAndThroughEveryFamily) {
  hear_rows("RecordedSpeakers");
}

// The voice speaks through matcha_worker as a host starts it (one thread, scale percent 100);
// false with the reason when the worker fails.
bool voice_says(const std::vector<std::string> &texts, std::vector<std::vector<int16_t>> *spoken,
                std::string *error) {
  worker_process tts;
  int32_t rate = 0;
  if (!worker_start(&tts, tts_launch(MATCHA_WORKER_PATH, voice_files(), 1)) ||
      !tts_read_sample_rate(&tts, &rate)) {
    *error = "matcha_worker did not start with the committed voice";
    return false;
  }
  if (rate != 16000) {
    *error = "the voice speaks at " + std::to_string(rate) + " Hz, not 16000";
    return false;
  }
  for (const std::string &text : texts) {
    std::vector<int16_t> pcm;
    if (!tts_send_request(&tts, text, 100) || !tts_read_reply(&tts, &pcm) || pcm.empty()) {
      *error = "matcha_worker gave no reply to \"" + text + "\"";
      return false;
    }
    spoken->push_back(pcm);
  }
  if (worker_wait(&tts, 30000) != 0) {
    *error = "matcha_worker did not end with status 0";
    return false;
  }
  return true;
}

std::string without_spaces(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') {
      out += c;
    }
  }
  return out;
}

// The whole loop on our own workers: the voice says a digit string as a host sends it (digits
// and spaces, spelled out by the voice's rule FST) and the CTC recognizer hears every digit.
TEST(SpokenByTheVoice, CtcRecognizerHearsADigitStringExactly) {
  const std::string text = "2 6 8 1 5 0 3 7 4 9";
  std::vector<std::vector<int16_t>> spoken;
  std::string error;
  ASSERT_TRUE(voice_says({text}, &spoken, &error)) << error;
  worker_process asr;
  std::string ready;
  ASSERT_TRUE(worker_start(&asr, asr_launch(ASR_WORKER_PATH, ctc_files(), 1, "greedy_search", "")));
  ASSERT_TRUE(asr_read_ready(&asr, &ready));
  asr_exchange exchange;
  ASSERT_TRUE(asr_recognize(&asr, spoken[0].data(), spoken[0].size(), 32000, &exchange));
  EXPECT_EQ(exchange.text, without_spaces(text));
  EXPECT_EQ(worker_wait(&asr, 30000), 0);
}

// The road of a spoken answer: the voice says twenty digit strings the recipe held out (1 to 12
// digits), each goes directly and through every remote family's encoder and decoder to both
// recognizers (CTC in 1 s chunks, streaming in 0.1 s chunks, greedy). What the committed models
// miss of these is in docs/VOICE.md ("The suite's bounds"); the bounds add four digits for
// another CPU's arithmetic. A voice that says the wrong digits, or a front end that drops them,
// misses far more.
TEST(SpokenByTheVoice, BothKindsHearItsDigitStringsDirectlyAndThroughEveryFamily) {
  const std::vector<std::string> texts = {"3 6 7",
                                          "8 3 6 2 3 8",
                                          "3 7 4 1 1 9",
                                          "3 1 2 0 9 6 0",
                                          "1 5 8 9 5 0 5 1 1",
                                          "5 8 1 7 6 7 8 7 3",
                                          "8 8 9",
                                          "8",
                                          "9 2 8 8 0 1 3 1",
                                          "1 6 6 1",
                                          "5 0",
                                          "2 4 0 5 6",
                                          "8 8 0 7 1 9 0 3 2 2",
                                          "1 6 9 5 3 4 6",
                                          "9 7 0 5 5 0 0 4",
                                          "3 4",
                                          "0 4 4 9 5 3 2 9 2 7 9 3",
                                          "2 9 0 1 0 7 9",
                                          "6 4 9",
                                          "3 3 6 8"};
  std::vector<std::vector<int16_t>> spoken;
  std::string error;
  ASSERT_TRUE(voice_says(texts, &spoken, &error)) << error;
  std::vector<std::vector<int16_t>> heard_pcm[4];
  size_t digits = 0;
  for (size_t k = 0; k < texts.size(); ++k) {
    digits += without_spaces(texts[k]).size();
    heard_pcm[0].push_back(spoken[k]);
    for (size_t p = 1; p < 4; ++p) {
      remote_transfer transfer;
      ASSERT_TRUE(remote_transfer_pcm(remote_families[p - 1], spoken[k].data(), spoken[k].size(),
                                      &transfer))
          << transfer.error;
      heard_pcm[p].push_back(transfer.pcm);
    }
  }

  struct recognizer {
    const char *name;
    asr_model_files files;
    size_t chunk_bytes;
  };
  recognizer recognizers[2];
  recognizers[0].name = "fire_red_ctc";
  recognizers[0].files = ctc_files();
  recognizers[0].chunk_bytes = 32000;
  recognizers[1].name = "zipformer";
  recognizers[1].files = streaming_files();
  recognizers[1].chunk_bytes = 3200;
  // Edits allowed per recognizer and path: the committed models' misses plus four.
  const size_t allowed[2][4] = {{10, 15, 11, 16}, {16, 15, 15, 17}};

  for (size_t r = 0; r < 2; ++r) {
    const recognizer &rec = recognizers[r];
    worker_process asr;
    std::string ready;
    ASSERT_TRUE(worker_start(&asr, asr_launch(ASR_WORKER_PATH, rec.files, 1, "greedy_search", "")));
    ASSERT_TRUE(asr_read_ready(&asr, &ready));
    for (size_t p = 0; p < 4; ++p) {
      size_t edits = 0;
      for (size_t k = 0; k < texts.size(); ++k) {
        asr_exchange exchange;
        ASSERT_TRUE(asr_recognize(&asr, heard_pcm[p][k].data(), heard_pcm[p][k].size(),
                                  rec.chunk_bytes, &exchange));
        const size_t e = edit_distance(without_spaces(texts[k]), exchange.text);
        edits += e;
        if (e > 0) {
          printf("note: the voice's \"%s\" through %s, %s: heard \"%s\"\n", texts[k].c_str(),
                 path_names[p], rec.name, exchange.text.c_str());
        }
      }
      printf("%s, %s: %zu edits in %zu spoken digits\n", rec.name, path_names[p], edits, digits);
      EXPECT_LE(edits, allowed[r][p]) << rec.name << ", " << path_names[p] << ": " << edits
                                      << " edits in " << digits << " spoken digits";
    }
    EXPECT_EQ(worker_wait(&asr, 30000), 0);
  }
}

}  // namespace
