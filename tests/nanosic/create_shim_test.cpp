// remote_nanosic's create against a libavutil that misbehaves on purpose: the test runs with
// avutil_shim preloaded, which can make libavutil report any version, refuse the allocation or
// fail to set up the transform.
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/version.h>
}

namespace {

// Opens the decoder library at run time and checks how create and destroy behave when libavutil's
// version, allocation or transform setup is changed under them. The fixture looks up the shim's
// controls in the global scope and the library's two entry points through its own handle. A test
// sets the shim first, then calls create, then compares the counts with what that path should have
// taken and released. Reading the counts also clears them, so each reading covers only the calls
// since the one before.
struct shim_functions {
  void (*report_version)(unsigned);
  void (*refuse)(int, int);
  void (*counts)(int[3]);
};

struct shim_counts {
  int allocations, frees, transform_uninits;
};

class NanosicCreateShim : public testing::Test {
 protected:
  void SetUp() override {
    shim.report_version = reinterpret_cast<decltype(shim.report_version)>(
        dlsym(RTLD_DEFAULT, "avutil_shim_report_version"));
    shim.refuse =
        reinterpret_cast<decltype(shim.refuse)>(dlsym(RTLD_DEFAULT, "avutil_shim_refuse"));
    shim.counts =
        reinterpret_cast<decltype(shim.counts)>(dlsym(RTLD_DEFAULT, "avutil_shim_counts"));
    ASSERT_TRUE(shim.report_version && shim.refuse && shim.counts)
        << "run with avutil_shim preloaded";
    library = dlopen(REMOTE_NANOSIC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    create = reinterpret_cast<void *(*)()>(dlsym(library, "nanosic_decoder_create"));
    destroy = reinterpret_cast<void (*)(void *)>(dlsym(library, "nanosic_decoder_destroy"));
    ASSERT_TRUE(create && destroy);
    // Clears whatever was counted before the test body starts.
    counts();
  }
  void TearDown() override {
    // This runs even when an assertion stopped SetUp, so the pointers may still be null. The
    // shim's settings are process-wide and would otherwise carry over into the next test.
    if (shim.report_version) {
      shim.report_version(LIBAVUTIL_VERSION_INT);
      shim.refuse(0, 0);
    }
    if (library) dlclose(library);
  }
  shim_counts counts() {
    int values[3];
    shim.counts(values);
    return {values[0], values[1], values[2]};
  }

  shim_functions shim{};
  void *library = nullptr;
  void *(*create)() = nullptr;
  void (*destroy)(void *) = nullptr;
};

TEST_F(NanosicCreateShim, AcceptsOnlyTheBuildsLibavutilMajor) {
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
    shim.report_version(c.version);
    // The preloaded function comes first in the global scope, where the library's reference binds.
    ASSERT_EQ(avutil_version(), c.version);
    void *decoder = create();
    EXPECT_EQ(decoder != nullptr, c.accepted);
    shim_counts during_create = counts();
    // A refused version allocates nothing.
    EXPECT_EQ(during_create.allocations, c.accepted ? 1 : 0);
    // In the refused cases this passes null.
    destroy(decoder);
  }
}

TEST_F(NanosicCreateShim, RefusedAllocationGivesNull) {
  shim.refuse(1, 0);
  EXPECT_EQ(create(), nullptr);
  shim_counts during_create = counts();
  // The shim counts a request before refusing it, hence 1 although no memory was handed out.
  EXPECT_EQ(during_create.allocations, 1);
  EXPECT_EQ(during_create.frees, 0);
}

TEST_F(NanosicCreateShim, FailedTransformReleasesTheObject) {
  shim.refuse(0, 1);
  EXPECT_EQ(create(), nullptr);
  shim_counts during_create = counts();
  EXPECT_EQ(during_create.allocations, 1);
  EXPECT_EQ(during_create.frees, 1);
  // The shim counts the call itself, so this expects a release even though the transform was never
  // set up.
  EXPECT_EQ(during_create.transform_uninits, 1);
}

TEST_F(NanosicCreateShim, DestroyReleasesWhatCreateTook) {
  void *decoder = create();
  ASSERT_NE(decoder, nullptr);
  destroy(decoder);
  shim_counts lifetime = counts();
  EXPECT_EQ(lifetime.allocations, 1);
  EXPECT_EQ(lifetime.transform_uninits, 1);
  // Only a lower bound, since frees made while releasing the transform may be counted too.
  EXPECT_GE(lifetime.frees, 1);
  destroy(nullptr);
  shim_counts nothing = counts();
  EXPECT_EQ(nothing.frees, 0);
  EXPECT_EQ(nothing.transform_uninits, 0);
}

}  // namespace
