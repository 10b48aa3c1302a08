// The libavutil version gate of remote_nanosic, exercised for real: the test runs with
// avutil_version_shim preloaded, which makes libavutil's version whatever a case asks for.
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/version.h>
}

namespace {

using create_fn = void *(*)();
using destroy_fn = void (*)(void *);
using report_fn = void (*)(unsigned);
using version_fn = unsigned (*)();

TEST(NanosicVersionGate, CreateAcceptsOnlyTheBuildsMajor) {
  auto report = reinterpret_cast<report_fn>(dlsym(RTLD_DEFAULT, "avutil_version_shim_report"));
  ASSERT_NE(report, nullptr) << "run with avutil_version_shim preloaded";
  void *library = dlopen(NANOSIC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<create_fn>(dlsym(library, "nanosic_decoder_create"));
  auto destroy = reinterpret_cast<destroy_fn>(dlsym(library, "nanosic_decoder_destroy"));
  ASSERT_TRUE(create && destroy);

  const unsigned major = LIBAVUTIL_VERSION_MAJOR;
  const struct {
    const char *name;
    unsigned version;
    bool accepted;
  } cases[] = {
      {"the build's version", LIBAVUTIL_VERSION_INT, true},
      {"same major, other minor and micro", AV_VERSION_INT(major, 99, 255), true},
      {"same major, minor 0", AV_VERSION_INT(major, 0, 0), true},
      {"next major", AV_VERSION_INT(major + 1, LIBAVUTIL_VERSION_MINOR, 100), false},
      {"previous major", AV_VERSION_INT(major - 1, LIBAVUTIL_VERSION_MINOR, 100), false},
      {"major 0", AV_VERSION_INT(0, 0, 0), false},
      {"major in the low bits only", major, false},
      {"all bits set", 0xFFFFFFFFu, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    report(c.version);
    // The preloaded function comes first in the global scope, where the library's reference binds.
    auto version = reinterpret_cast<version_fn>(dlsym(RTLD_DEFAULT, "avutil_version"));
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(version(), c.version);
    void *decoder = create();
    EXPECT_EQ(decoder != nullptr, c.accepted);
    destroy(decoder);
  }
  report(LIBAVUTIL_VERSION_INT);
  dlclose(library);
}

}  // namespace
