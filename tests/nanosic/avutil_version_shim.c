/* Preloaded in front of libavutil so that a test can make avutil_version report any version.
 * Until the test asks for another value it reports the version the tests were built with. */
#include <libavutil/version.h>

static unsigned reported_version = LIBAVUTIL_VERSION_INT;

__attribute__((visibility("default"))) unsigned avutil_version(void) {
  return reported_version;
}

__attribute__((visibility("default"))) void avutil_version_shim_report(unsigned version) {
  reported_version = version;
}
