// Both workers refuse a sherpa-onnx library of a release whose records may differ from the ones
// they were built with, before they hand it anything but the question of its version.

#include <gtest/gtest.h>

#include <string>

#include "fake_sherpa_log.h"
#include "matcha_worker_harness.h"
#include "worker_process.h"
#include "workers_under_test.h"

namespace {

constexpr int other_library_version_status = 13;

struct version_case {
  const char *version;
  bool accepted;
};

// The build accepts 1.12.35 to 1.13.4, compared on the leading x.y.z.
const version_case version_cases[] = {
    {"1.12.35", true},  {"1.13.0", true},
    {"1.13.4", true},   {"1.13.4 (fake build) \\o/", true},
    {"1.12.34", false}, {"1.13.5", false},
    {"1.13.40", false}, {"1.14.0", false},
    {"2.0.0", false},   {"0.13.4", false},
    {"1.13", false},    {"v1.13.4", false},
    {"", false},        {"1.13.99999999999999999999", false},
};

class LibraryVersion : public ::testing::TestWithParam<worker_under_test> {};

TEST_P(LibraryVersion, OnlyTheReleasesOfTheBuildAreLoaded) {
  const std::string log_path = unique_path("version_fake.log");
  for (const version_case &test : version_cases) {
    SCOPED_TRACE(test.version);
    unlink(log_path.c_str());
    worker_launch launch = GetParam().launch(1);
    launch.environment.push_back("FAKE_SHERPA_LOG=" + log_path);
    launch.environment.push_back(std::string("FAKE_SHERPA_VERSION=") + test.version);
    worker_outcome outcome = run_worker(launch, "");
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    const std::vector<std::string> calls = fake_call_names(fake_calls_of(read_file(log_path)));
    if (test.accepted) {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_GT(calls.size(), 1u);
    } else {
      EXPECT_EQ(outcome.status, other_library_version_status);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(calls, std::vector<std::string>{"SherpaOnnxGetVersionStr"});
    }
  }
  unlink(log_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(BothWorkers, LibraryVersion, ::testing::ValuesIn(workers_on_the_fake()),
                         [](const ::testing::TestParamInfo<worker_under_test> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
