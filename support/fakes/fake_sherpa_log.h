// The fake sherpa-onnx library's log (FAKE_SHERPA_LOG, described in fake_sherpa.h) read back: the
// calls in order, each with the record members logged after it. For the tests of both workers.
#ifndef VOICE_SUPPORT_FAKES_FAKE_SHERPA_LOG_H
#define VOICE_SUPPORT_FAKES_FAKE_SHERPA_LOG_H

#include <map>
#include <string>
#include <vector>

struct fake_call {
  std::string line;                            // the call line, arguments included
  std::vector<std::string> member_lines;       // "path=value", in the order logged
  std::map<std::string, std::string> members;  // the same by path
};

// The calls of a log's text, and of the log file at `path` (none when it cannot be read).
std::vector<fake_call> fake_calls_of(const std::string &text);
std::vector<fake_call> fake_calls_in(const std::string &path);

// The function name of a call line.
std::string fake_call_name(const fake_call &call);

// The calls whose line starts with `name`, and the names of all calls in order.
std::vector<fake_call> fake_calls_named(const std::vector<fake_call> &calls, const char *name);
std::vector<std::string> fake_call_names(const std::vector<fake_call> &calls);

#endif
