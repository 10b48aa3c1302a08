/*
 * Creates the count file, names it to the preloaded counter through the environment, and reads it
 * back once the worker has exited.
 */
#include "worker_allocations.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

std::string new_allocation_count_file(const char *name) {
  const char *folder = getenv("TMPDIR");
  std::string path = std::string(folder ? folder : P_tmpdir) + "/" + name + "_XXXXXX";
  // mkstemp replaces the X's in place, so path then holds the real name.
  int file = mkstemp(&path[0]);
  if (file < 0) return "";
  close(file);
  return path;
}

std::vector<std::string> allocation_counter_environment(const std::string &count_file) {
  return {std::string("LD_PRELOAD=") + BENCH_PRELOADED_ALLOCATION_COUNTER_PATH,
          "ALLOCATION_COUNT_FILE=" + count_file};
}

long take_allocation_count(const std::string &count_file) {
  long count = -1;
  // A failed read would leave 0, which looks like a count.
  if (!(std::ifstream(count_file) >> count)) count = -1;
  // Removed even when no count could be read.
  unlink(count_file.c_str());
  return count;
}
