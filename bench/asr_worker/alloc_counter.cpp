// A preloaded counter of heap allocations (LD_PRELOAD). At exit the count of
// malloc, calloc, realloc and aligned allocations that the process made is
// written, in decimal, to the file that ALLOC_COUNTER_LOG names.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

unsigned long allocations = 0;

__attribute__((destructor)) void report_allocations() {
  const char *path = getenv("ALLOC_COUNTER_LOG");
  if (path == nullptr) return;
  char text[32];
  int length = snprintf(text, sizeof text, "%lu\n", allocations);
  int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return;
  ssize_t written = write(file, text, static_cast<size_t>(length));
  (void)written;
  close(file);
}

}  // namespace

extern "C" {

void *malloc(size_t size) __THROW {
  __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) __THROW {
  __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
  return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) __THROW {
  __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
  return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) {
  __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
  return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) __THROW {
  return memalign(alignment, size);
}

int posix_memalign(void **block, size_t alignment, size_t size) __THROW {
  void *allocated = memalign(alignment, size);
  if (allocated == nullptr) return ENOMEM;
  *block = allocated;
  return 0;
}

}  // extern "C"
