// Both workers refuse a sherpa-onnx library of a release whose records may differ from the ones
// they were built with, before they hand it anything but the question of its version.

#include <stdio.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_sherpa_log.h"
#include "matcha_worker_harness.h"
#include "worker_process.h"
#include "workers_under_test.h"

namespace {

constexpr int other_library_version_status = 13;

struct version_case {
  std::string version;
  bool accepted;
};

struct release {
  int major, minor, patch;
};

release release_of(const char *version) {
  release parsed = {0, 0, 0};
  sscanf(version, "%d.%d.%d", &parsed.major, &parsed.minor, &parsed.patch);
  return parsed;
}

std::string version_string(const release &r) {
  return std::to_string(r.major) + "." + std::to_string(r.minor) + "." + std::to_string(r.patch);
}

// The build accepts SHERPA_ONNX_OLDEST_CONFIRMED to SHERPA_ONNX_NEWEST_CONFIRMED (the versions
// file), compared on the leading x.y.z: the ends, a release between them, the releases just
// outside, and strings that only look like an accepted release.
std::vector<version_case> version_cases() {
  const release oldest = release_of(SHERPA_ONNX_OLDEST_CONFIRMED);
  const release newest = release_of(SHERPA_ONNX_NEWEST_CONFIRMED);
  const std::string newest_string = SHERPA_ONNX_NEWEST_CONFIRMED;
  const std::string newest_minor =
      std::to_string(newest.major) + "." + std::to_string(newest.minor);
  return {
      {SHERPA_ONNX_OLDEST_CONFIRMED, true},
      {version_string({newest.major, newest.minor, 0}), true},
      {newest_string, true},
      {newest_string + " (fake build) \\o/", true},
      {version_string({oldest.major, oldest.minor, oldest.patch - 1}), false},
      {version_string({newest.major, newest.minor, newest.patch + 1}), false},
      {newest_string + "0", false},
      {version_string({newest.major, newest.minor + 1, 0}), false},
      {version_string({newest.major + 1, 0, 0}), false},
      {version_string({newest.major - 1, newest.minor, newest.patch}), false},
      {newest_minor, false},
      {"v" + newest_string, false},
      {"", false},
      {newest_minor + ".99999999999999999999", false},
  };
}

class LibraryVersion : public ::testing::TestWithParam<worker_under_test> {};

TEST_P(LibraryVersion, OnlyTheReleasesOfTheBuildAreLoaded) {
  const std::string log_path = unique_path("version_fake.log");
  for (const version_case &test : version_cases()) {
    SCOPED_TRACE(test.version);
    unlink(log_path.c_str());
    worker_launch launch = GetParam().launch(1);
    launch.environment.push_back("FAKE_SHERPA_LOG=" + log_path);
    launch.environment.push_back("FAKE_SHERPA_VERSION=" + test.version);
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
