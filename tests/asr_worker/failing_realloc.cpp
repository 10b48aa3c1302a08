// A preloaded realloc that fails for every request above FAILING_REALLOC_ABOVE
// bytes, so that a test can watch a worker whose buffer cannot grow.

#include <stdlib.h>

extern "C" void *__libc_realloc(void *block, size_t size);

extern "C" void *realloc(void *block, size_t size) __THROW {
  const char *limit = getenv("FAILING_REALLOC_ABOVE");
  if (limit != nullptr && size > strtoul(limit, nullptr, 10)) return nullptr;
  return __libc_realloc(block, size);
}
