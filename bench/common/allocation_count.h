// Counts of the heap calls made by this process, from the counting allocator
// functions that bench_allocation_count (and bench_release_count) link into a
// benchmark program. Under BENCH_NO_ALLOCATION_COUNT nothing is counted and
// the counts stay at zero.
#ifndef VOICE_BENCH_COMMON_ALLOCATION_COUNT_H
#define VOICE_BENCH_COMMON_ALLOCATION_COUNT_H

#include <stdint.h>

#include <atomic>

extern std::atomic<uint64_t> counted_allocation_calls;
extern std::atomic<uint64_t> counted_release_calls;

// malloc, calloc, realloc, posix_memalign, aligned_alloc and memalign calls.
inline uint64_t counted_allocations() {
  return counted_allocation_calls.load(std::memory_order_relaxed);
}

// free calls with a block; these stay at zero unless bench_release_count is
// linked in too.
inline uint64_t counted_releases() {
  return counted_release_calls.load(std::memory_order_relaxed);
}

#endif
