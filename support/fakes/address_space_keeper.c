/* A preloaded stand-in for setrlimit and prlimit that leaves the address-space limit alone, so
 * that workers built with AddressSanitizer can run: its shadow memory takes terabytes of address
 * space, and once a worker capped itself at 2 GiB or 1500 MiB every further mapping would fail.
 * A request for RLIMIT_AS reports success and changes nothing; every other request goes through.
 * Only the sanitizer build's worker tests use it (preloaded right after the sanitizer runtime, in
 * front of any shim of the test); the regular build checks that the cap is in force. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/types.h>

typedef int setrlimit_function(__rlimit_resource_t, const struct rlimit *);
typedef int prlimit_function(pid_t, __rlimit_resource_t, const struct rlimit *, struct rlimit *);

int setrlimit(__rlimit_resource_t resource, const struct rlimit *limit) {
  if (resource == RLIMIT_AS) return 0;
  setrlimit_function *next = (setrlimit_function *)dlsym(RTLD_NEXT, "setrlimit");
  return next(resource, limit);
}

int prlimit(pid_t pid, __rlimit_resource_t resource, const struct rlimit *new_limit,
            struct rlimit *old_limit) {
  prlimit_function *next = (prlimit_function *)dlsym(RTLD_NEXT, "prlimit");
  if (resource == RLIMIT_AS && new_limit != 0) {
    if (old_limit != 0) return next(pid, resource, 0, old_limit);
    return 0;
  }
  return next(pid, resource, new_limit, old_limit);
}
