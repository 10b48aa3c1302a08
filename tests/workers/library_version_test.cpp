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
  // The library answers the question of its version with a null pointer.
  bool no_version = false;
};

std::vector<std::string> words_of(const char *text) {
  std::vector<std::string> words;
  std::string word;
  for (const char *c = text;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') return words;
    } else {
      word += *c;
    }
  }
}

bool listed(const std::vector<std::string> &list, const std::string &version) {
  for (const std::string &entry : list) {
    if (entry == version) return true;
  }
  return false;
}

std::string release_string(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// The build accepts a list of confirmed releases, SHERPA_ONNX_ACCEPTED, compared on the leading
// x.y.z: every listed release, the confirmed ones of another layout refused, the neighbours of the
// release built against unless listed themselves, strings that only look like a listed release,
// and no version string at all.
std::vector<version_case> version_cases() {
  const std::vector<std::string> accepted = words_of(SHERPA_ONNX_ACCEPTED);
  std::vector<version_case> cases;
  for (const std::string &release : accepted) cases.push_back({release, true});
  for (const std::string &release : words_of(SHERPA_ONNX_CONFIRMED)) {
    if (!listed(accepted, release)) cases.push_back({release, false});
  }
  int major = 0, minor = 0, patch = 0;
  sscanf(SHERPA_ONNX_BUILT, "%d.%d.%d", &major, &minor, &patch);
  const std::string built = SHERPA_ONNX_BUILT;
  const std::string built_minor = std::to_string(major) + "." + std::to_string(minor);
  for (const std::string &neighbour :
       {release_string(major, minor, patch - 1), release_string(major, minor, patch + 1),
        release_string(major, minor + 1, 0), release_string(major + 1, 0, 0),
        release_string(major - 1, minor, patch)}) {
    cases.push_back({neighbour, listed(accepted, neighbour)});
  }
  for (const version_case &test : std::vector<version_case>{
           {built + " (fake build) \\o/", true},
           {built + "0", false},
           {built_minor, false},
           {"v" + built, false},
           {"", false},
           {built_minor + ".99999999999999999999", false},
           {"(null)", false, true},
       }) {
    cases.push_back(test);
  }
  return cases;
}

class LibraryVersion : public ::testing::TestWithParam<worker_under_test> {};

TEST_P(LibraryVersion, OnlyTheReleasesOfTheBuildAreLoaded) {
  const std::string log_path = unique_path("version_fake.log");
  for (const version_case &test : version_cases()) {
    SCOPED_TRACE(test.version);
    unlink(log_path.c_str());
    worker_launch launch = GetParam().launch(1);
    launch.environment.push_back("FAKE_SHERPA_LOG=" + log_path);
    launch.environment.push_back(test.no_version ? "FAKE_SHERPA_NULL=version"
                                                 : "FAKE_SHERPA_VERSION=" + test.version);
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
