// asr_worker on the real sherpa-onnx library, without models: it loads, and a
// model file that does not exist is a recognizer the library does not create.
// The library reports such failures on standard error itself, so its standard
// error is not examined here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asr_worker_harness.h"

namespace {

worker_launch real_launch(const std::vector<std::string> &arguments) {
  worker_launch launch;
  launch.program = asr_worker_program;
  launch.arguments = arguments;
  // Nothing but the worker's own run path leads to the library.
  launch.environment = {};
  return launch;
}

TEST(AsrWorkerRealLibrary, MissingModelFilesEndWithStatusFourAndNoOutput) {
  const std::string missing = "/nonexistent/asr_worker_test/";
  const std::vector<std::vector<std::string>> cases = {
      {"zipformer", missing + "encoder.onnx", missing + "decoder.onnx", missing + "joiner.onnx",
       missing + "tokens.txt", "1", "greedy_search", ""},
      {"zipformer", missing + "encoder.onnx", missing + "decoder.onnx", missing + "joiner.onnx",
       missing + "tokens.txt", "4", "modified_beam_search", missing + "hotwords.txt"},
      {"sensevoice", missing + "model.onnx", "", "", missing + "tokens.txt", "2", "", ""},
      {"fire_red_ctc", missing + "model.onnx", "", "", missing + "tokens.txt", "3", "", ""},
  };
  for (const std::vector<std::string> &arguments : cases) {
    SCOPED_TRACE(arguments[0] + " " + arguments[6]);
    worker_outcome outcome = run_worker(real_launch(arguments), reset_message() + end_message());
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(AsrWorkerRealLibrary, CommandLineIsJudgedBeforeTheLibraryIsAsked) {
  std::vector<std::string> arguments = {"zipformer", "e", "d", "j", "t", "0", "greedy_search", ""};
  worker_outcome outcome = run_worker(real_launch(arguments), "");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
