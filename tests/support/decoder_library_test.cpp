// Loading the decoder libraries as a host does: the file name the loaded FFmpeg asks for is the
// file name the build gives each library, and a loaded library answers through its exports.
#include <string>

#include <gtest/gtest.h>

#include "decoder_library.h"

namespace {

// The file the build made is <folder>/<file name>.
TEST(DecoderLibraryFileName, IsTheNameTheBuildGivesEachLibrary) {
  EXPECT_EQ(std::string(REMOTE_NANOSIC_DIR) + "/" + decoder_library_file_name("remote_nanosic"),
            REMOTE_NANOSIC_PATH);
  EXPECT_EQ(std::string(REMOTE_R22_DIR) + "/" + decoder_library_file_name("remote_r22"),
            REMOTE_R22_PATH);
  EXPECT_EQ(std::string(REMOTE_CMCC_DIR) + "/" + decoder_library_file_name("remote_cmcc"),
            REMOTE_CMCC_PATH);
  EXPECT_EQ(decoder_library_file_name("remote_other"), "");
}

// Opens a library under the file name the loaded FFmpeg asks for and drives its exports: create,
// a decode call with a bad size (which the library's own argument check answers), destroy.
template <typename Library>
void expect_usable(bool (*open)(const std::string &, Library *, std::string *),
                   void (*close)(Library *), const std::string &directory, const char *name,
                   int bad_input_size) {
  SCOPED_TRACE(name);
  Library library;
  std::string error;
  ASSERT_TRUE(open(directory + "/" + decoder_library_file_name(name), &library, &error)) << error;
  auto *decoder = library.create();
  ASSERT_NE(decoder, nullptr);
  uint8_t input[64] = {}, output[640];
  EXPECT_EQ(library.decode(decoder, input, bad_input_size, output, sizeof output), -22);
  library.destroy(decoder);
  close(&library);
  EXPECT_EQ(library.handle, nullptr);
}

TEST(DecoderLibraryOpen, FindsEveryExportByTheHostsFileName) {
  expect_usable(nanosic_library_open, nanosic_library_close, REMOTE_NANOSIC_DIR, "remote_nanosic",
                59);
  expect_usable(r22_library_open, r22_library_close, REMOTE_R22_DIR, "remote_r22", 56);
  expect_usable(cmcc_library_open, cmcc_library_close, REMOTE_CMCC_DIR, "remote_cmcc", 39);

  nanosic_library nanosic;
  std::string error;
  ASSERT_TRUE(nanosic_library_open(
      std::string(REMOTE_NANOSIC_DIR) + "/" + decoder_library_file_name("remote_nanosic"), &nanosic,
      &error))
      << error;
  EXPECT_EQ(nanosic.concealed_count(nullptr), 0u);
  nanosic_library_close(&nanosic);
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
      std::string(REMOTE_R22_DIR) + "/" + decoder_library_file_name("remote_r22"), &nanosic,
      &error));
  EXPECT_NE(error.find("nanosic_decoder_create"), std::string::npos) << error;
  EXPECT_EQ(nanosic.handle, nullptr);
  nanosic_library_close(&nanosic);
}

}  // namespace
