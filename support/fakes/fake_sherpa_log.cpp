/*
 * Rebuilds the call list from log text by attaching each indented line to the latest unindented
 * one. The other helpers filter that list or reduce it to names.
 */
#include "fake_sherpa_log.h"

#include <fstream>
#include <sstream>

std::vector<fake_call> fake_calls_of(const std::string &text) {
  std::vector<fake_call> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("  ", 0) == 0 && !calls.empty()) {
      const std::string member = line.substr(2);
      const size_t equals = member.find('=');
      calls.back().member_lines.push_back(member);
      // Splits at the first '=', so a value may contain more. Without one, npos + 1 wraps to 0 and
      // the whole text becomes both key and value. A repeated path keeps its last value here,
      // while member_lines keeps both.
      calls.back().members[member.substr(0, equals)] = member.substr(equals + 1);
    } else {
      calls.push_back({line, {}, {}});
    }
  }
  return calls;
}

std::vector<fake_call> fake_calls_in(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return fake_calls_of(text.str());
}

std::string fake_call_name(const fake_call &call) {
  return call.line.substr(0, call.line.find(' '));
}

std::vector<fake_call> fake_calls_named(const std::vector<fake_call> &calls, const char *name) {
  std::vector<fake_call> named;
  for (const fake_call &call : calls) {
    // A prefix match: "SherpaOnnxDestroyOfflineTts" also selects
    // "SherpaOnnxDestroyOfflineTtsGeneratedAudio" lines.
    if (call.line.rfind(name, 0) == 0) named.push_back(call);
  }
  return named;
}

std::vector<std::string> fake_call_names(const std::vector<fake_call> &calls) {
  std::vector<std::string> names;
  for (const fake_call &call : calls) names.push_back(fake_call_name(call));
  return names;
}
