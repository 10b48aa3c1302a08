// The nanosic_encode program, a host tool: it writes what the encoder's library writes, from WAV or
// raw input, and reports unusable input by its exit status. These tests run the program on the
// build machine, so the 32-bit ARM run leaves them out (label host_tool).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nanosic_encoder.h"
#include "roundtrip_frames.h"

namespace {

// Builds a 16-bit PCM WAV file in memory. Rate and channel count go into the header as given, so
// the failure cases can declare formats the program refuses.
std::vector<uint8_t> wav_file(const std::vector<int16_t> &samples, uint32_t rate,
                              uint16_t channels) {
  std::vector<uint8_t> bytes;
  // Little-endian whatever the host's byte order: 16000 (0x3E80) becomes 80 3E 00 00.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    bytes.push_back((uint8_t)v);
    bytes.push_back((uint8_t)(v >> 8));
  };
  uint32_t data_bytes = (uint32_t)(2 * samples.size());
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after this field: 4 bytes of WAVE, 24 of the fmt chunk, 10 of
  // the LIST chunk and 8 of the data header make 46, plus the samples. Changing a chunk means
  // changing this sum.
  put32(36 + 10 + data_bytes);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * 2 * channels);
  put16((uint16_t)(2 * channels));
  put16(16);
  // An odd-sized chunk before the samples, which readers must step over with its pad byte.
  bytes.insert(bytes.end(), {'L', 'I', 'S', 'T'});
  // The declared size leaves out the pad byte: it is 1, though two bytes follow. A reader that
  // advances by 1 looks for the next chunk one byte early.
  put32(1);
  bytes.insert(bytes.end(), {'x', 0});
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  put32(data_bytes);
  for (int16_t sample : samples) put16((uint16_t)sample);
  return bytes;
}

// Headerless little-endian samples: -2 gives FE FF.
std::vector<uint8_t> raw_samples(const std::vector<int16_t> &samples) {
  std::vector<uint8_t> bytes;
  for (int16_t sample : samples) {
    bytes.push_back((uint8_t)sample);
    bytes.push_back((uint8_t)((uint16_t)sample >> 8));
  }
  return bytes;
}

// A file name of this process alone: ctest runs the cases in parallel.
std::string scratch_path(const std::string &name) {
  return testing::TempDir() + name + "_" + std::to_string(getpid());
}

// A failed ASSERT returns from this function alone; the calling test goes on without the file.
void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  if (!bytes.empty()) {
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  }
  fclose(file);
}

// Yields an empty vector when the file can't be opened, which then differs from the expected
// frames in the caller's comparison.
std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  int c;
  while ((c = fgetc(file)) != EOF) bytes.push_back((uint8_t)c);
  fclose(file);
  return bytes;
}

// The arguments reach the shell as they are, so callers quote their paths and can redirect
// standard input and output. Returns -1 when the shell itself didn't exit normally, a value that
// no test expects.
int run_encoder_program(const std::string &arguments) {
  std::string command = std::string("\"") + NANOSIC_ENCODE_PATH + "\" " + arguments;
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>> &frames) {
  std::vector<uint8_t> bytes;
  for (const std::vector<uint8_t> &frame : frames)
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

// The three runs share one output path, and the expected size changes each time: 11 frames of 60
// bytes make 660, 11 of 40 make 440, then 660 again. A run that left the old file in place would
// fail its comparison.
TEST(EncoderProgram, WritesTheFramesOfTheLibrary) {
  // 9.5 blocks: the program pads the last block and adds the block that flushes the decoder.
  std::vector<int16_t> input = tone_sequence({{1000, 8000, 10}});
  input.resize(input.size() - block / 2);
  std::vector<int16_t> padded = input;
  padded.resize(10 * block, 0);
  const std::string prefix = scratch_path("nanosic_encode_");
  const std::string wav = prefix + "input.wav";
  const std::string raw = prefix + "input.raw";
  const std::string frames_path = prefix + "frames.bin";
  write_file(wav, wav_file(input, 16000, 1));
  write_file(raw, raw_samples(input));

  ASSERT_EQ(run_encoder_program("\"" + wav + "\" \"" + frames_path + "\""), 0);
  std::vector<uint8_t> expected = joined(encode(nanosic_encoder_format_nanosic, padded));
  EXPECT_EQ(expected.size(), 11u * 60u);
  EXPECT_EQ(read_file(frames_path), expected);

  ASSERT_EQ(run_encoder_program("--siren \"" + raw + "\" \"" + frames_path + "\""), 0);
  std::vector<uint8_t> expected_siren = joined(encode(nanosic_encoder_format_siren, padded));
  EXPECT_EQ(expected_siren.size(), 11u * 40u);
  EXPECT_EQ(read_file(frames_path), expected_siren);

  ASSERT_EQ(run_encoder_program("- - < \"" + raw + "\" > \"" + frames_path + "\""), 0);
  EXPECT_EQ(read_file(frames_path), expected);
  remove(wav.c_str());
  remove(raw.c_str());
  remove(frames_path.c_str());
}

struct program_failure_case {
  const char *name;
  std::vector<uint8_t> input;
  const char *arguments;  // %s stands for the input file
  int status;
};

std::ostream &operator<<(std::ostream &out, const program_failure_case &c) {
  return out << c.name;
}

class EncoderProgramFailure : public testing::TestWithParam<program_failure_case> {};

TEST_P(EncoderProgramFailure, ExitsWithItsStatus) {
  const program_failure_case &c = GetParam();
  const std::string input = scratch_path(std::string("nanosic_encode_") + c.name);
  write_file(input, c.input);
  std::string arguments = c.arguments;
  size_t at = arguments.find("%s");
  if (at != std::string::npos) arguments.replace(at, 2, "\"" + input + "\"");
  EXPECT_EQ(run_encoder_program(arguments), c.status);
  remove(input.c_str());
}

// Status 2 stands for a wrong argument count, 3 for input that can't be opened, 4 for an unusable
// WAV file and 5 for output that can't be written. The status 4 cases write to /dev/null, so that
// the output can't be what fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderProgramFailure,
    testing::Values(
        program_failure_case{"NoArguments", {}, "", 2},
        program_failure_case{"OneArgument", {}, "%s", 2},
        program_failure_case{"ThreeArguments", {}, "%s - -", 2},
        program_failure_case{"MissingInput", {}, "/nonexistent/input.wav -", 3},
        program_failure_case{"WavAt8kHz", wav_file({1, 2, 3}, 8000, 1), "%s /dev/null", 4},
        program_failure_case{"WavInStereo", wav_file({1, 2, 3, 4}, 16000, 2), "%s /dev/null", 4},
        program_failure_case{"WavWithoutData",
                             {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
                             "%s /dev/null",
                             4},
        program_failure_case{"UnwritableOutput", raw_samples({1, 2, 3}),
                             "%s /nonexistent/frames.bin", 5}),
    [](const testing::TestParamInfo<program_failure_case> &info) {
      // GoogleTest takes only letters, digits and underscores here, and names must be unique; the
      // name is also part of the input file's path.
      return std::string(info.param.name);
    });

}  // namespace
