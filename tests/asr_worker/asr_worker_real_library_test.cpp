// asr_worker on the real sherpa-onnx library, without models: it loads, and a
// model file that does not exist is a recognizer the library does not create.
// The library reports such failures on standard error itself, naming the file
// it looked for; that shows it read each path from the member the worker put it
// in, which checks our record layouts against the binary itself.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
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

struct member_case {
  const char *member;
  std::vector<std::string> arguments;  // "@" stands for a folder of files that exist
  std::vector<std::string> reported;   // what the library's message names
};

TEST(AsrWorkerRealLibrary, LibraryReadsEachPathFromItsMember) {
  const std::string folder = make_temporary_folder("asr_worker_real_library");
  ASSERT_NE(folder, "");
  const std::vector<std::string> files = {"encoder.onnx", "decoder.onnx", "joiner.onnx",
                                          "model.onnx", "tokens.txt"};
  for (const std::string &file : files) std::ofstream(folder + "/" + file) << "a 0\n";
  const std::string missing = "/nonexistent/asr_worker_test/";
  // Only the first file that does not exist is reported, so each case leaves
  // one missing; the empty model files never get as far as being loaded.
  const member_case cases[] = {
      {"model_config.tokens (online)",
       {"zipformer", "@/encoder.onnx", "@/decoder.onnx", "@/joiner.onnx", missing + "tokens-1.txt",
        "1", "greedy_search", ""},
       {"tokens", missing + "tokens-1.txt"}},
      {"model_config.transducer.encoder",
       {"zipformer", missing + "encoder-2.onnx", "@/decoder.onnx", "@/joiner.onnx", "@/tokens.txt",
        "1", "greedy_search", ""},
       {"encoder", missing + "encoder-2.onnx"}},
      {"model_config.transducer.decoder",
       {"zipformer", "@/encoder.onnx", missing + "decoder-3.onnx", "@/joiner.onnx", "@/tokens.txt",
        "1", "greedy_search", ""},
       {"decoder", missing + "decoder-3.onnx"}},
      {"model_config.transducer.joiner",
       {"zipformer", "@/encoder.onnx", "@/decoder.onnx", missing + "joiner-4.onnx", "@/tokens.txt",
        "1", "greedy_search", ""},
       {"joiner", missing + "joiner-4.onnx"}},
      {"hotwords_file and decoding_method",
       {"zipformer", "@/encoder.onnx", "@/decoder.onnx", "@/joiner.onnx", "@/tokens.txt", "1",
        "greedy_search", missing + "hotwords-5.txt"},
       {"hotwords", "greedy_search"}},
      {"hotwords_file",
       {"zipformer", "@/encoder.onnx", "@/decoder.onnx", "@/joiner.onnx", "@/tokens.txt", "1",
        "modified_beam_search", missing + "hotwords-6.txt"},
       {missing + "hotwords-6.txt"}},
      {"model_config.tokens (offline)",
       {"sensevoice", "@/model.onnx", "", "", missing + "tokens-7.txt", "1", "", ""},
       {"tokens", missing + "tokens-7.txt"}},
      {"model_config.sense_voice.model",
       {"sensevoice", missing + "model-8.onnx", "", "", "@/tokens.txt", "1", "", ""},
       {"SenseVoice", missing + "model-8.onnx"}},
      {"model_config.fire_red_asr_ctc.model",
       {"fire_red_ctc", missing + "model-9.onnx", "", "", "@/tokens.txt", "1", "", ""},
       {"FireRedASR CTC", missing + "model-9.onnx"}},
  };
  for (const member_case &test : cases) {
    SCOPED_TRACE(test.member);
    std::vector<std::string> arguments = test.arguments;
    for (std::string &argument : arguments) {
      if (argument.compare(0, 1, "@") == 0) argument = folder + argument.substr(1);
    }
    worker_outcome outcome = run_worker(real_launch(arguments), "");
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.out, "");
    for (const std::string &name : test.reported) {
      EXPECT_NE(outcome.err.find(name), std::string::npos) << name << " in\n" << outcome.err;
    }
  }
  for (const std::string &file : files) unlink((folder + "/" + file).c_str());
  rmdir(folder.c_str());
}

TEST(AsrWorkerRealLibrary, CommandLineIsJudgedBeforeTheLibraryIsAsked) {
  std::vector<std::string> arguments = {"zipformer", "e", "d", "j", "t", "0", "greedy_search", ""};
  worker_outcome outcome = run_worker(real_launch(arguments), "");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
