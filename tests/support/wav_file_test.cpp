// WAV files: the reader and writer that the demo uses, and the chunk walk that nanosic_encode uses.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wav_file.h"

namespace {

// Builds WAV data byte by byte and checks which files the reader accepts, which message it gives
// for the others, and where the chunk walk finds the samples. The reader tests go through the
// disk: temporary_path picks a unique name, a file is written there, read back and unlinked by the
// test. The WavLocate tests stay in memory and pass their bytes through locate. The wav_bytes
// helper gives a plain 44-byte header, and the fixed offsets used in later tests depend on that
// layout.
std::string temporary_path(const char *suffix) {
  const char *folder = getenv("TMPDIR");
  std::string path = std::string(folder && *folder ? folder : P_tmpdir) + "/voice-road-XXXXXX";
  // mkstemp replaces the six X characters in place, so it needs the string's own buffer. Only the
  // unique name is wanted, so the file it creates is removed again and the suffix is added
  // afterwards.
  const int fd = mkstemp(&path[0]);
  if (fd >= 0) {
    close(fd);
    unlink(path.c_str());
  }
  return path + suffix;
}

void put_le(std::string *out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    // The lowest byte goes first: 16000 is 0x3E80, so four bytes come out as 80 3E 00 00.
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// A WAV file with the given header fields and sample bytes.
std::string wav_bytes(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                      const std::string &data) {
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8-byte header. The 36 is 4 for WAVE, 24 for the format chunk
  // and 8 for the data chunk header.
  put_le(&out, static_cast<uint32_t>(36 + data.size()), 4);
  out += "WAVEfmt ";
  put_le(&out, 16, 4);
  put_le(&out, format, 2);
  put_le(&out, channels, 2);
  put_le(&out, rate, 4);
  // Bytes per second, then bytes per sample frame: 16 kHz mono with 16 bits gives 32000 and 2.
  put_le(&out, rate * channels * bits / 8, 4);
  put_le(&out, static_cast<uint16_t>(channels * bits / 8), 2);
  put_le(&out, bits, 2);
  out += "data";
  put_le(&out, static_cast<uint32_t>(data.size()), 4);
  return out + data;
}

void write_file(const std::string &path, const std::string &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  // ASSERT macros return without a value, so this helper has to stay void.
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

TEST(WavInput, ReadsSixteenKilohertzMonoSixteenBit) {
  const std::string path = temporary_path(".wav");
  const int16_t samples[] = {0, 1, -1, 32767, -32768};
  ASSERT_TRUE(wav_write_mono(path, samples, 5, 16000));
  std::vector<int16_t> pcm;
  std::string error;
  ASSERT_TRUE(wav_read_16k_mono(path, &pcm, &error)) << error;
  EXPECT_EQ(pcm, std::vector<int16_t>(samples, samples + 5));
  unlink(path.c_str());
}

TEST(WavInput, RefusesEverythingElseWithAClearMessage) {
  struct refused_case {
    std::string bytes;
    const char *message;
  };
  // The length is given because the bytes contain zeros, which would otherwise end the string
  // early.
  const std::string two_samples("\x01\x00\x02\x00", 4);
  // The first three cases each change one header field from what the reader accepts. The float
  // case differs in both format and bits, and the message must name the format. The last one
  // promises a 16-byte format chunk but holds only 2 bytes of it.
  const refused_case cases[] = {
      {wav_bytes(1, 1, 22050, 16, two_samples), "22050 Hz"},
      {wav_bytes(1, 2, 16000, 16, two_samples), "2 channels"},
      {wav_bytes(1, 1, 16000, 8, two_samples), "8 bits"},
      {wav_bytes(3, 1, 16000, 32, two_samples + two_samples), "format 3"},
      {std::string("RIFF\x04\x00\x00\x00WAVE", 12), "no format chunk"},
      {"not a wav file at all", "not a WAV file"},
      {std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00", 22), "truncated"},
  };
  for (const refused_case &c : cases) {
    const std::string path = temporary_path(".wav");
    write_file(path, c.bytes);
    std::vector<int16_t> pcm;
    std::string error;
    EXPECT_FALSE(wav_read_16k_mono(path, &pcm, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    unlink(path.c_str());
  }
  std::vector<int16_t> pcm;
  std::string error;
  EXPECT_FALSE(wav_read_16k_mono("/nonexistent/voice.wav", &pcm, &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

bool locate(const std::string &bytes, wav_layout *layout, std::string *error) {
  return wav_locate(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), layout, error);
}

// The chunk walk steps over odd-sized chunks with their pad byte, reads the real format tag of
// WAVE_FORMAT_EXTENSIBLE, and takes a data chunk larger than the file as what the file holds.
TEST(WavLocate, FindsFormatAndSamplesPastOtherChunks) {
  const std::string samples("\x01\x00\x02\x00\x03\x00", 6);
  std::string bytes = wav_bytes(1, 1, 16000, 16, samples);
  // An odd-sized chunk between the format and the data.
  bytes.insert(36, std::string("LIST\x01\x00\x00\x00x\0", 10));
  wav_layout layout;
  std::string error;
  ASSERT_TRUE(locate(bytes, &layout, &error)) << error;
  EXPECT_TRUE(wav_is_16k_mono(layout));
  // The samples normally start at 44. The inserted chunk adds 8 bytes of header, 1 of content and
  // 1 of padding, which makes 54. Without the pad byte the walk would look for the next chunk one
  // byte too early.
  EXPECT_EQ(layout.data_offset, 54u);
  EXPECT_EQ(layout.data_bytes, 6u);
  EXPECT_EQ(bytes.substr(layout.data_offset, layout.data_bytes), samples);

  // A streamed file whose data size was never filled in.
  std::string streamed = wav_bytes(1, 1, 16000, 16, samples);
  // Offset 40 is the size field of the data chunk. Its largest value must be cut down to the 6
  // bytes that are really there.
  streamed.replace(40, 4, std::string("\xff\xff\xff\xff", 4));
  ASSERT_TRUE(locate(streamed, &layout, &error)) << error;
  EXPECT_EQ(layout.data_bytes, 6u);
}

TEST(WavLocate, ReadsTheTagInsideWaveFormatExtensible) {
  std::string bytes = "RIFF";
  put_le(&bytes, 60, 4);
  bytes += "WAVEfmt ";
  // 40 bytes are the 16 basic ones, 2 for the extension size and 22 of extension: valid bits,
  // channel mask and a 16-byte GUID.
  put_le(&bytes, 40, 4);
  put_le(&bytes, 0xFFFE, 2);
  put_le(&bytes, 1, 2);
  put_le(&bytes, 16000, 4);
  put_le(&bytes, 32000, 4);
  put_le(&bytes, 2, 2);
  put_le(&bytes, 16, 2);
  put_le(&bytes, 22, 2);  // extension size
  put_le(&bytes, 16, 2);  // valid bits
  put_le(&bytes, 4, 4);   // channel mask
  put_le(&bytes, 1, 2);   // the sub-format GUID starts with the tag
  // Filler for the rest of the GUID. The file is still accepted, so only the leading tag decides
  // the format.
  bytes += std::string(14, '\x11');
  bytes += "data";
  put_le(&bytes, 2, 4);
  bytes += std::string("\x05\x00", 2);
  wav_layout layout;
  std::string error;
  ASSERT_TRUE(locate(bytes, &layout, &error)) << error;
  // The layout carries the inner tag, not 0xFFFE.
  EXPECT_EQ(layout.format_tag, 1);
  EXPECT_TRUE(wav_is_16k_mono(layout));
  EXPECT_EQ(layout.data_bytes, 2u);
}

TEST(WavLocate, RefusesDataBeforeTheFormat) {
  std::string bytes = "RIFF";
  put_le(&bytes, 16, 4);
  bytes += "WAVEdata";
  put_le(&bytes, 2, 4);
  bytes += std::string("\x05\x00", 2);
  wav_layout layout;
  std::string error;
  // The format chunk must come first, and the error has to name the wrong order.
  EXPECT_FALSE(locate(bytes, &layout, &error));
  EXPECT_NE(error.find("before the format"), std::string::npos) << error;
  // Four bytes end before the WAVE mark at offset 8, so RIFF alone does not count as a header.
  EXPECT_FALSE(wav_header_present(reinterpret_cast<const uint8_t *>("RIFF"), 4));
}

}  // namespace
