/*
 * Builds the launch settings for a worker that runs with the guard library preloaded, and parses
 * the log that this guard writes into records.
 */
#include "record_guard_launch.h"

#include <fstream>
#include <sstream>

worker_launch with_record_guard(const worker_launch &launch, const std::string &guard_path,
                                const std::string &log_path, const std::string &shortened) {
  worker_launch guarded = launch;
  std::vector<std::string> environment;
  for (const std::string &entry : launch.environment) {
    // Inherited guard settings are dropped, so an earlier RECORD_GUARD_SHORTEN cannot survive when
    // `shortened` is empty; 11 and 13 are the prefix lengths.
    if (entry.compare(0, 11, "LD_PRELOAD=") == 0 || entry.compare(0, 13, "RECORD_GUARD_") == 0) {
      continue;
    }
    environment.push_back(entry);
  }
  environment.push_back("LD_PRELOAD=" + guard_path);
  environment.push_back("RECORD_GUARD_LOG=" + log_path);
  if (!shortened.empty()) environment.push_back("RECORD_GUARD_SHORTEN=" + shortened);
  guarded.environment = environment;
  return guarded;
}

std::vector<guarded_record> guarded_records_in(const std::string &path) {
  std::vector<guarded_record> records;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    guarded_record record;
    // A line lacking a name and two numbers is skipped.
    if (fields >> record.record >> record.placed >> record.declared) records.push_back(record);
  }
  return records;
}
