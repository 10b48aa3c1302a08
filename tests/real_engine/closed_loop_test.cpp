// The closed loop: matcha_worker speaks digits, the audio travels as the packets of a remote
// family through that family's decoder library, and asr_worker, fed the way the host feeds it,
// must hear the digits that were spoken, for every recognizer kind.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_files.h"
#include "remote_families.h"
#include "speech_workers.h"
#include "tone_audio.h"

namespace {

struct spoken_text {
  const char *text;
  const char *digits;
};

// The digit-spacing rule FST is on, so digit runs of any length are spoken.
const spoken_text spoken_texts[] = {
    {"3 1 4 1 5 9 2 6", "31415926"},
    {"0123456789", "0123456789"},
    {"1 1 0 0 9 9", "110099"},
    {"8", "8"},
};

class ClosedLoop : public ::testing::TestWithParam<remote_family> {
 protected:
  static void SetUpTestSuite() {
    worker_process tts;
    int32_t rate = 0;
    ASSERT_TRUE(worker_start(
        &tts,
        tts_launch(MATCHA_WORKER_PATH,
                   tiny_tts_model(TINY_MODELS_DIR, "acoustic.onnx", "vocoder.onnx", true), 1)));
    ASSERT_TRUE(tts_read_sample_rate(&tts, &rate));
    ASSERT_EQ(rate, 16000);
    for (const spoken_text &s : spoken_texts) {
      ASSERT_TRUE(tts_send_request(&tts, s.text, 100));
      ASSERT_TRUE(tts_read_reply(&tts, &speech()[s.text])) << s.text;
    }
    ASSERT_EQ(worker_wait(&tts, 30000), 0);
  }

  static std::map<std::string, std::vector<int16_t>> &speech() {
    static std::map<std::string, std::vector<int16_t>> spoken;
    return spoken;
  }
};

TEST_P(ClosedLoop, EveryRecognizerHearsTheSpokenDigits) {
  const remote_family family = GetParam();
  std::vector<worker_process> recognizers(3);
  for (size_t k = 0; k < 3; ++k) {
    std::string ready;
    ASSERT_TRUE(worker_start(
        &recognizers[k], asr_launch(ASR_WORKER_PATH, tiny_asr_model(TINY_MODELS_DIR, asr_kinds[k]),
                                    1, "greedy_search", "")));
    ASSERT_TRUE(asr_read_ready(&recognizers[k], &ready)) << asr_kinds[k];
  }
  for (const spoken_text &s : spoken_texts) {
    const std::vector<int16_t> &pcm = speech()[s.text];
    ASSERT_FALSE(pcm.empty());
    remote_transfer transfer;
    ASSERT_TRUE(remote_transfer_pcm(family, pcm.data(), pcm.size(), &transfer)) << transfer.error;
    EXPECT_EQ(transfer.rejected, 0u) << s.text;
    EXPECT_EQ(transfer.concealed, 0u) << s.text;
    EXPECT_EQ(transfer.decoded, transfer.packets) << s.text;

    // The decoded audio must follow the spoken audio closely, not merely carry the right tones:
    // a transform-codec frame comes out one frame late.
    const pcm_comparison quality =
        compare_decoded(pcm.data(), pcm.size(), transfer.pcm.data(), transfer.pcm.size(), 800);
    if (family == family_r22) {
      EXPECT_GT(quality.snr_db, 30.0) << s.text;
    } else {
      EXPECT_EQ(quality.delay, 320) << s.text;
      EXPECT_GT(quality.snr_db, 12.0) << s.text;
    }

    // Whole seconds, and the PCM of one packet at a time as a host may forward it.
    const size_t packet_pcm_bytes = family == family_r22 ? 240 : 640;
    for (size_t chunk_bytes : {size_t{32000}, packet_pcm_bytes}) {
      for (size_t k = 0; k < 3; ++k) {
        asr_exchange exchange;
        ASSERT_TRUE(asr_recognize(&recognizers[k], transfer.pcm.data(), transfer.pcm.size(),
                                  chunk_bytes, &exchange))
            << asr_kinds[k];
        EXPECT_EQ(exchange.text, s.digits)
            << asr_kinds[k] << ", chunks of " << chunk_bytes << " bytes, SNR " << quality.snr_db;
      }
    }
  }
  for (worker_process &recognizer : recognizers) {
    EXPECT_EQ(worker_wait(&recognizer, 30000), 0);
  }
}

// A noisy link: every tenth packet damaged. The Nanosic decoder conceals what it cannot trust,
// FFmpeg's decoders do their own concealment, and the digits still come through.
TEST_P(ClosedLoop, DamagedPacketsAreConcealedAndTheDigitsStillHeard) {
  const remote_family family = GetParam();
  const std::vector<int16_t> &pcm = speech()["3 1 4 1 5 9 2 6"];
  remote_transfer transfer;
  ASSERT_TRUE(remote_transfer_damaged(family, pcm.data(), pcm.size(), 10, &transfer))
      << transfer.error;
  EXPECT_EQ(transfer.damaged, transfer.packets / 10);
  EXPECT_EQ(transfer.decoded + transfer.rejected, transfer.packets);
  EXPECT_EQ(transfer.pcm.size(), transfer.decoded * (family == family_r22 ? 120 : 320));
  if (family == family_nanosic) {
    EXPECT_GT(transfer.concealed, 0u);
    EXPECT_LE(transfer.concealed, transfer.damaged);
  }
  for (const char *kind : asr_kinds) {
    worker_process asr;
    std::string ready;
    ASSERT_TRUE(
        worker_start(&asr, asr_launch(ASR_WORKER_PATH, tiny_asr_model(TINY_MODELS_DIR, kind), 1,
                                      "greedy_search", "")));
    ASSERT_TRUE(asr_read_ready(&asr, &ready));
    asr_exchange exchange;
    ASSERT_TRUE(asr_recognize(&asr, transfer.pcm.data(), transfer.pcm.size(), 32000, &exchange));
    EXPECT_EQ(exchange.text, "31415926") << kind;
    EXPECT_EQ(worker_wait(&asr, 30000), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, ClosedLoop,
                         ::testing::Values(family_nanosic, family_r22, family_cmcc),
                         [](const ::testing::TestParamInfo<remote_family> &info) {
                           return std::string(remote_family_name(info.param));
                         });

// Real Matcha voices often speak at 22050 Hz; the host's road is 16 kHz, so the voice is
// resampled with libswresample before it is encoded.
TEST(ClosedLoopResampled, VoiceAtAnotherRateIsResampledAndHeard) {
  worker_process tts;
  int32_t rate = 0;
  ASSERT_TRUE(worker_start(&tts, tts_launch(MATCHA_WORKER_PATH,
                                            tiny_tts_model(TINY_MODELS_DIR, "acoustic-22050.onnx",
                                                           "vocoder-22050.onnx", true),
                                            1)));
  ASSERT_TRUE(tts_read_sample_rate(&tts, &rate));
  ASSERT_EQ(rate, 22050);
  std::vector<int16_t> voice;
  ASSERT_TRUE(tts_send_request(&tts, "27182818", 100));
  ASSERT_TRUE(tts_read_reply(&tts, &voice));
  ASSERT_EQ(worker_wait(&tts, 30000), 0);
  EXPECT_EQ(voice.size(), 441u * (9 * 9 + 13 * 8));

  std::vector<int16_t> pcm;
  std::string error;
  ASSERT_TRUE(resample_to_16k(voice.data(), voice.size(), rate, &pcm, &error)) << error;
  EXPECT_NEAR(static_cast<double>(pcm.size()), voice.size() * 16000.0 / 22050.0, 16.0);
  EXPECT_EQ(tone_segment_digits(tone_segments(pcm.data(), pcm.size(), 16000)), "27182818");

  for (size_t k = 0; k < 3; ++k) {
    worker_process asr;
    std::string ready;
    ASSERT_TRUE(worker_start(
        &asr, asr_launch(ASR_WORKER_PATH, tiny_asr_model(TINY_MODELS_DIR, asr_kinds[k]), 1,
                         "greedy_search", "")));
    ASSERT_TRUE(asr_read_ready(&asr, &ready));
    for (remote_family family : remote_families) {
      remote_transfer transfer;
      ASSERT_TRUE(remote_transfer_pcm(family, pcm.data(), pcm.size(), &transfer)) << transfer.error;
      asr_exchange exchange;
      ASSERT_TRUE(asr_recognize(&asr, transfer.pcm.data(), transfer.pcm.size(), 32000, &exchange));
      EXPECT_EQ(exchange.text, "27182818") << asr_kinds[k] << " via " << remote_family_name(family);
    }
    EXPECT_EQ(worker_wait(&asr, 30000), 0);
  }
}

}  // namespace
