// A preloaded count of heap allocations (LD_PRELOAD), for measuring what a
// worker process allocates. At the orderly end of the process the count of
// malloc, calloc, realloc and aligned allocations is written, in decimal, to
// the file named by ALLOCATION_COUNT_FILE.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

unsigned long allocations = 0;

void count_one() {
  __atomic_fetch_add(&allocations, 1, __ATOMIC_RELAXED);
}

__attribute__((destructor)) void write_count() {
  const char *path = getenv("ALLOCATION_COUNT_FILE");
  if (path == nullptr) return;
  char text[32];
  int length =
      snprintf(text, sizeof text, "%lu\n", __atomic_load_n(&allocations, __ATOMIC_RELAXED));
  int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return;
  ssize_t written = write(file, text, static_cast<size_t>(length));
  (void)written;
  close(file);
}

}  // namespace

extern "C" {

void *malloc(size_t size) __THROW {
  count_one();
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) __THROW {
  count_one();
  return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) __THROW {
  count_one();
  return __libc_realloc(pointer, size);
}

void *aligned_alloc(size_t alignment, size_t size) __THROW {
  count_one();
  return __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
  count_one();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) __THROW {
  count_one();
  void *pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"
