/* Preloaded in front of libavutil so that a test can make libavutil report any version, refuse an
 * allocation or fail to set up a transform, and can count what was released. Until a test asks
 * otherwise every call goes to libavutil, and the version is the one the tests were built with.
 * The test program links libavutil itself, so that libavutil is in the global scope behind this
 * shim and RTLD_NEXT finds it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>

#include <libavutil/error.h>
#include <libavutil/tx.h>
#include <libavutil/version.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

static unsigned reported_version = LIBAVUTIL_VERSION_INT;
static int refuse_allocation;
static int refuse_transform;
static int allocations;
static int frees;
static int transform_uninits;

static void *next_function(const char *name) {
  return dlsym(RTLD_NEXT, name);
}

SHIM_EXPORT unsigned avutil_version(void) {
  return reported_version;
}

SHIM_EXPORT void *av_mallocz(size_t size) {
  allocations++;
  if (refuse_allocation) return NULL;
  void *(*next)(size_t) = (void *(*)(size_t))next_function("av_mallocz");
  return next(size);
}

SHIM_EXPORT void av_free(void *pointer) {
  if (pointer) frees++;
  void (*next)(void *) = (void (*)(void *))next_function("av_free");
  next(pointer);
}

SHIM_EXPORT int av_tx_init(AVTXContext **context, av_tx_fn *function, enum AVTXType type,
                           int inverse, int length, const void *scale, uint64_t flags) {
  if (refuse_transform) return AVERROR(EINVAL);
  int (*next)(AVTXContext **, av_tx_fn *, enum AVTXType, int, int, const void *, uint64_t) =
      (int (*)(AVTXContext **, av_tx_fn *, enum AVTXType, int, int, const void *,
               uint64_t))next_function("av_tx_init");
  return next(context, function, type, inverse, length, scale, flags);
}

SHIM_EXPORT void av_tx_uninit(AVTXContext **context) {
  transform_uninits++;
  void (*next)(AVTXContext **) = (void (*)(AVTXContext **))next_function("av_tx_uninit");
  next(context);
}

SHIM_EXPORT void avutil_shim_report_version(unsigned version) {
  reported_version = version;
}
SHIM_EXPORT void avutil_shim_refuse(int allocation, int transform) {
  refuse_allocation = allocation;
  refuse_transform = transform;
}
/* Counts since the last reset: allocations, non-null frees, transform releases. */
SHIM_EXPORT void avutil_shim_counts(int counts[3]) {
  counts[0] = allocations;
  counts[1] = frees;
  counts[2] = transform_uninits;
  allocations = frees = transform_uninits = 0;
}
