// main() of the decoder test programs: GoogleTest's, and after the tests a check that the process
// has mapped at most one libavutil file and one libavcodec file. A build against a private FFmpeg
// whose test program also picked up the system's copy of a library (through a dependency linked
// against it, or a library opened with dlopen) would load two majors at once and test a mix of
// both; the linker only warns about that.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

namespace {

// The files mapped whose name is `library` followed by a version suffix, keyed by device and
// inode, so that two paths to one file count once.
std::map<std::string, std::string> mapped_files(const char *library) {
  std::map<std::string, std::string> files;
  FILE *maps = fopen("/proc/self/maps", "r");
  if (!maps) return files;
  char line[4096];
  size_t library_length = strlen(library);
  while (fgets(line, sizeof line, maps)) {
    // address permissions offset device inode [path]
    char device[32];
    unsigned long inode = 0;
    int path_start = 0;
    if (sscanf(line, "%*s %*s %*s %31s %lu %n", device, &inode, &path_start) < 2) continue;
    if (inode == 0 || path_start == 0) continue;
    char *path = line + path_start;
    path[strcspn(path, "\n")] = '\0';
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    if (strncmp(name, library, library_length) != 0 || name[library_length] != '.') continue;
    files[std::string(device) + ":" + std::to_string(inode)] = path;
  }
  fclose(maps);
  return files;
}

class one_ffmpeg_per_process : public testing::Environment {
 public:
  void TearDown() override {
    for (const char *library : {"libavutil.so", "libavcodec.so"}) {
      std::map<std::string, std::string> files = mapped_files(library);
      std::string list;
      for (const auto &file : files) list += "\n  " + file.second;
      EXPECT_LE(files.size(), 1u) << "this process maps more than one " << library << ":" << list;
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new one_ffmpeg_per_process);
  return RUN_ALL_TESTS();
}
