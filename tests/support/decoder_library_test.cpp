// Loading the decoder libraries as a host does: the file name the loaded FFmpeg asks for is the
// file name the build gives each library, and a loaded library answers through its exports.
#include <string>

#include <gtest/gtest.h>

#include "decoder_library.h"

namespace {

TEST(DecoderLibraryFileName, IsTheNameTheBuildGivesEachLibrary) {
  EXPECT_EQ(decoder_library_file_name("remote_nanosic"), REMOTE_NANOSIC_FILE_NAME);
  EXPECT_EQ(decoder_library_file_name("remote_r22"), REMOTE_R22_FILE_NAME);
  EXPECT_EQ(decoder_library_file_name("remote_cmcc"), REMOTE_CMCC_FILE_NAME);
  EXPECT_EQ(decoder_library_file_name("remote_other"), "");
}

TEST(DecoderLibraryOpen, FindsEveryExportByTheHostsFileName) {
  std::string error;
  nanosic_library nanosic;
  ASSERT_TRUE(nanosic_library_open(
      std::string(REMOTE_NANOSIC_DIR) + "/" + decoder_library_file_name("remote_nanosic"), &nanosic,
      &error))
      << error;
  nanosic_decoder *nanosic_decoder = nanosic.create();
  ASSERT_NE(nanosic_decoder, nullptr);
  EXPECT_EQ(nanosic.concealed_count(nanosic_decoder), 0u);
  uint8_t frame[60] = {}, output[640];
  EXPECT_EQ(nanosic.decode(nanosic_decoder, frame, 59, output, 640), -22);
  nanosic.destroy(nanosic_decoder);
  nanosic_library_close(&nanosic);
  EXPECT_EQ(nanosic.handle, nullptr);

  r22_library r22;
  ASSERT_TRUE(r22_library_open(
      std::string(FFMPEG_DECODERS_DIR) + "/" + decoder_library_file_name("remote_r22"), &r22,
      &error))
      << error;
  r22_decoder *r22_decoder = r22.create();
  ASSERT_NE(r22_decoder, nullptr);
  EXPECT_EQ(r22.decode(r22_decoder, frame, 56, output, 240), -22);
  r22.destroy(r22_decoder);
  r22_library_close(&r22);

  cmcc_library cmcc;
  ASSERT_TRUE(cmcc_library_open(
      std::string(FFMPEG_DECODERS_DIR) + "/" + decoder_library_file_name("remote_cmcc"), &cmcc,
      &error))
      << error;
  cmcc_decoder *cmcc_decoder = cmcc.create();
  ASSERT_NE(cmcc_decoder, nullptr);
  EXPECT_EQ(cmcc.decode(cmcc_decoder, frame, 40, output, 639), -22);
  cmcc.destroy(cmcc_decoder);
  cmcc_library_close(&cmcc);
}

TEST(DecoderLibraryOpen, RefusesAMissingFileAndALibraryWithoutTheExports) {
  std::string error;
  nanosic_library nanosic;
  EXPECT_FALSE(nanosic_library_open(std::string(REMOTE_NANOSIC_DIR) + "/libremote_none.so",
                                    &nanosic, &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(nanosic.handle, nullptr);
  // remote_r22 has no nanosic exports.
  error.clear();
  EXPECT_FALSE(nanosic_library_open(
      std::string(FFMPEG_DECODERS_DIR) + "/" + decoder_library_file_name("remote_r22"), &nanosic,
      &error));
  EXPECT_NE(error.find("nanosic_decoder_create"), std::string::npos) << error;
  EXPECT_EQ(nanosic.handle, nullptr);
  nanosic_library_close(&nanosic);
}

}  // namespace
