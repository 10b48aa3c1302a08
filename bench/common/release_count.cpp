// free, defined in the benchmark program before the C library's own, counting
// each call that releases a block.
#include <stdlib.h>

#include "allocation_count.h"

#ifndef BENCH_NO_ALLOCATION_COUNT
extern "C" {
void __libc_free(void *pointer);

void free(void *pointer) {
  if (pointer != nullptr) counted_release_calls.fetch_add(1, std::memory_order_relaxed);
  __libc_free(pointer);
}
}
#endif
