// asr_worker on the real sherpa-onnx library with the record it hands the library placed right
// before an inaccessible page (support/fakes/record_guard.cpp): a library that reads past the end
// of the record as we declare it kills the worker with SIGSEGV. Each kind must start, hear the
// digits and end normally so; and, to show that the guard works, each must die by SIGSEGV when its
// record is placed one member short. The library is the one the build was configured with
// (SHERPA_ONNX_DIR, the workers' run path), so this runs against any release a tree is built for.

#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record_guard_launch.h"
#include "speech_workers.h"
#include "tone_audio.h"

namespace {

struct guard_case {
  const char *kind;
  const char *record;  // the record asr_worker hands SherpaOnnxCreate*Recognizer
};

const guard_case guard_cases[] = {
    {"zipformer", "SherpaOnnxOnlineRecognizerConfig"},
    {"sensevoice", "SherpaOnnxOfflineRecognizerConfig"},
    {"fire_red_ctc", "SherpaOnnxOfflineRecognizerConfig"},
};

void PrintTo(const guard_case &c, std::ostream *out) {
  *out << c.kind;
}

class AsrWorkerRecordGuard : public ::testing::TestWithParam<guard_case> {
 protected:
  void SetUp() override { unlink(log_path_.c_str()); }
  void TearDown() override { unlink(log_path_.c_str()); }

  worker_launch guarded_launch(const std::string &shortened) const {
    const worker_launch launch = asr_launch(
        ASR_WORKER_PATH, tiny_asr_model(TINY_MODELS_DIR, GetParam().kind), 1, "greedy_search", "");
    return with_record_guard(launch, RECORD_GUARD_PATH, log_path_, shortened);
  }

  const std::string log_path_ = ::testing::TempDir() + "asr_worker_guard_" +
                                std::to_string(getpid()) + "_" + GetParam().kind + ".log";
};

TEST_P(AsrWorkerRecordGuard, RecognisesWithItsRecordEndingAtAnInaccessiblePage) {
  worker_process worker;
  ASSERT_TRUE(worker_start(&worker, guarded_launch("")));
  std::string ready_line;
  ASSERT_TRUE(asr_read_ready(&worker, &ready_line));
  const nlohmann::json ready = nlohmann::json::parse(ready_line, nullptr, false);
  ASSERT_TRUE(ready.is_object() && ready.contains("streaming")) << ready_line;
  EXPECT_EQ(ready["streaming"], std::string(GetParam().kind) == "zipformer");

  const std::vector<int16_t> pcm = tone_digits_pcm("31415", tone_layout());
  const size_t chunk_sizes[] = {32000, 3200};
  for (size_t chunk_bytes : chunk_sizes) {
    asr_exchange exchange;
    ASSERT_TRUE(asr_recognize(&worker, pcm.data(), pcm.size(), chunk_bytes, &exchange));
    EXPECT_EQ(exchange.text, "31415") << "chunks of " << chunk_bytes << " bytes";
  }
  const worker_outcome outcome = worker_finish(&worker, 30000);
  EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);

  // The guard was in the worker and placed the whole record: one create call.
  const std::vector<guarded_record> records = guarded_records_in(log_path_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record, GetParam().record);
  EXPECT_EQ(records[0].placed, records[0].declared);
}

TEST_P(AsrWorkerRecordGuard, DiesBySegvWhenItsRecordIsPlacedOneMemberShort) {
  const worker_outcome outcome = run_worker(guarded_launch(GetParam().record), "");
  EXPECT_FALSE(outcome.exited) << "status " << outcome.status;
  EXPECT_EQ(outcome.signal, SIGSEGV);
  EXPECT_EQ(outcome.out, "") << "no ready line before the recognizer exists";
  const std::vector<guarded_record> records = guarded_records_in(log_path_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record, GetParam().record);
  EXPECT_LT(records[0].placed, records[0].declared);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AsrWorkerRecordGuard, ::testing::ValuesIn(guard_cases),
                         [](const ::testing::TestParamInfo<guard_case> &info) {
                           return std::string(info.param.kind);
                         });

}  // namespace
