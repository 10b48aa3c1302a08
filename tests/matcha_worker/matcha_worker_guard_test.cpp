// matcha_worker on the real sherpa-onnx library with each record it hands the library placed right
// before an inaccessible page (support/fakes/record_guard.cpp): the synthesizer's configuration at
// SherpaOnnxCreateOfflineTts and the generation configuration at every
// SherpaOnnxOfflineTtsGenerateWithConfig. A library that reads past the end of a record as we
// declare it kills the worker with SIGSEGV. With either kind of tiny vocoder the worker must start,
// speak and end normally so; and, to show that the guard works, it must die by SIGSEGV when either
// record is placed one member short. The library is the one the build was configured with
// (SHERPA_ONNX_DIR, the worker's run path), so this runs against any release a tree is built for.

#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_guard_launch.h"
#include "speech_workers.h"
#include "tone_audio.h"

namespace {

constexpr int frame_samples = 160;  // one mel frame of the tiny models, 10 ms
constexpr int32_t tiny_rate = 16000;

const char tts_record[] = "SherpaOnnxOfflineTtsConfig";
const char generation_record[] = "SherpaOnnxGenerationConfig";

struct vocoder_case {
  const char *kind;
  const char *file;
  int tail_frames;  // frames after the digits' 42 each: the Vocos kind's inverse STFT trims one
};

const vocoder_case vocoder_cases[] = {
    {"HifiGan", "vocoder.onnx", 17},
    {"Vocos", "vocoder-vocos.onnx", 16},
};

void PrintTo(const vocoder_case &c, std::ostream *out) {
  *out << c.file;
}

class MatchaWorkerRecordGuard : public ::testing::TestWithParam<vocoder_case> {
 protected:
  void SetUp() override { unlink(log_path_.c_str()); }
  void TearDown() override { unlink(log_path_.c_str()); }

  worker_launch guarded_launch(const std::string &shortened) const {
    const worker_launch launch =
        tts_launch(MATCHA_WORKER_PATH,
                   tiny_tts_model(TINY_MODELS_DIR, "acoustic.onnx", GetParam().file, false), 1);
    return with_record_guard(launch, RECORD_GUARD_PATH, log_path_, shortened);
  }

  const std::string log_path_ =
      ::testing::TempDir() + "matcha_worker_guard_" + std::to_string(getpid()) + ".log";
};

std::string request_bytes(const std::string &text, uint32_t percent) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  std::string bytes(reinterpret_cast<const char *>(&length), sizeof length);
  bytes.append(reinterpret_cast<const char *>(&percent), sizeof percent);
  return bytes + text;
}

TEST_P(MatchaWorkerRecordGuard, SpeaksWithEveryRecordEndingAtAnInaccessiblePage) {
  worker_process worker;
  ASSERT_TRUE(worker_start(&worker, guarded_launch("")));
  int32_t sample_rate = 0;
  ASSERT_TRUE(tts_read_sample_rate(&worker, &sample_rate));
  EXPECT_EQ(sample_rate, tiny_rate);

  // Two requests, so that a second generation call meets a fresh copy of its record; the second
  // asks for shorter pauses, which the library reads from the generation configuration.
  struct speech_case {
    const char *text;
    uint32_t percent;
    const char *digits;
  };
  const speech_case cases[] = {{"3 1 4", 100, "314"}, {"2 7", 50, "27"}};
  for (const speech_case &c : cases) {
    ASSERT_TRUE(tts_send_request(&worker, c.text, c.percent)) << c.text;
    std::vector<int16_t> pcm;
    ASSERT_TRUE(tts_read_reply(&worker, &pcm)) << c.text;
    EXPECT_EQ(tone_segment_digits(tone_segments(pcm.data(), pcm.size(), tiny_rate)), c.digits);
    if (c.percent == 100) {
      EXPECT_EQ(pcm.size(), static_cast<size_t>(frame_samples *
                                                (42 * strlen(c.digits) + GetParam().tail_frames)));
    }
  }
  const worker_outcome outcome = worker_finish(&worker, 30000);
  EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);

  // The guard was in the worker and placed every record whole: one create, one generation per
  // request.
  const std::vector<guarded_record> records = guarded_records_in(log_path_);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].record, tts_record);
  EXPECT_EQ(records[1].record, generation_record);
  EXPECT_EQ(records[2].record, generation_record);
  for (const guarded_record &record : records) EXPECT_EQ(record.placed, record.declared);
}

TEST_P(MatchaWorkerRecordGuard, DiesBySegvWhenARecordIsPlacedOneMemberShort) {
  struct short_case {
    const char *record;
    size_t sample_rate_bytes;  // what the worker writes before it dies
    size_t records_logged;
  };
  const short_case cases[] = {
      {tts_record, 0, 1},
      {generation_record, sizeof(int32_t), 2},
  };
  for (const short_case &c : cases) {
    SCOPED_TRACE(c.record);
    unlink(log_path_.c_str());
    const worker_outcome outcome =
        run_worker(guarded_launch(c.record), request_bytes("3 1 4", 100));
    EXPECT_FALSE(outcome.exited) << "status " << outcome.status;
    EXPECT_EQ(outcome.signal, SIGSEGV);
    EXPECT_EQ(outcome.out.size(), c.sample_rate_bytes);
    const std::vector<guarded_record> records = guarded_records_in(log_path_);
    ASSERT_EQ(records.size(), c.records_logged);
    EXPECT_EQ(records.back().record, c.record);
    EXPECT_LT(records.back().placed, records.back().declared);
  }
}

INSTANTIATE_TEST_SUITE_P(Vocoders, MatchaWorkerRecordGuard, ::testing::ValuesIn(vocoder_cases),
                         [](const ::testing::TestParamInfo<vocoder_case> &info) {
                           return std::string(info.param.kind);
                         });

}  // namespace
