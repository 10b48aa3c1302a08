// Workers started with the record guard preloaded (record_guard.cpp), and its log read back, for
// the guard-page tests of both workers.
#ifndef VOICE_SUPPORT_FAKES_RECORD_GUARD_LAUNCH_H
#define VOICE_SUPPORT_FAKES_RECORD_GUARD_LAUNCH_H

#include <stddef.h>

#include <string>
#include <vector>

#include "worker_process.h"

// `launch` with the guard at `guard_path` preloaded, logging to `log_path`; the record named
// `shortened` (a record name of the guard's, or empty for none) is placed one member short.
worker_launch with_record_guard(const worker_launch &launch, const std::string &guard_path,
                                const std::string &log_path, const std::string &shortened);

// One guarded call as the guard logged it.
struct guarded_record {
  std::string record;   // the record's name, e.g. "SherpaOnnxOfflineTtsConfig"
  size_t placed = 0;    // bytes of it before the inaccessible page
  size_t declared = 0;  // its size in our declarations
};

// The guarded calls logged at `path`, in order (none when it cannot be read).
std::vector<guarded_record> guarded_records_in(const std::string &path);

#endif
