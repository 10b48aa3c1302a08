// The C library's allocation functions, defined in the benchmark program so
// that they come before the C library's own, each counting its call.
#include <errno.h>
#include <stdlib.h>

#include "allocation_count.h"

std::atomic<uint64_t> counted_allocation_calls{0};
std::atomic<uint64_t> counted_release_calls{0};

#ifndef BENCH_NO_ALLOCATION_COUNT
// The C library's allocator under its internal names, which stay reachable when
// the program defines the public ones.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);

void *malloc(size_t size) {
  counted_allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
  counted_allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) {
  counted_allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

// av_malloc takes its memory from here.
int posix_memalign(void **pointer, size_t alignment, size_t size) {
  counted_allocation_calls.fetch_add(1, std::memory_order_relaxed);
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void *memory = __libc_memalign(alignment, size);
  if (memory == nullptr) return ENOMEM;
  *pointer = memory;
  return 0;
}

void *aligned_alloc(size_t alignment, size_t size) {
  counted_allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
  counted_allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
}
#endif
