// The benchmark's side of counting a worker process's heap allocations with
// bench_preloaded_allocation_counter: a file for the count, the environment
// that preloads the counter into the worker, and the count read back.
#ifndef VOICE_BENCH_COMMON_WORKER_ALLOCATIONS_H
#define VOICE_BENCH_COMMON_WORKER_ALLOCATIONS_H

#include <string>
#include <vector>

// A new empty file in TMPDIR (or the system's temporary folder) whose name
// starts with `name`, or "" when none can be made.
std::string new_allocation_count_file(const char *name);

// LD_PRELOAD of the counter and the file it writes its count to at exit.
std::vector<std::string> allocation_counter_environment(const std::string &count_file);

// The count the worker wrote, or -1 when it wrote none; removes the file.
long take_allocation_count(const std::string &count_file);

#endif
