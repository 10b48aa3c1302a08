// A small, strict JSON reader for the lines the workers write. The result objects inside them
// come from sherpa-onnx, whose spacing differs between recognizer kinds, so they are read as JSON
// rather than compared as text.
#pragma once

#include <string>
#include <vector>

enum json_type { json_null, json_boolean, json_number, json_string, json_array, json_object };

struct json_value {
  json_type type = json_null;
  bool boolean = false;
  double number = 0.0;
  std::string text;                       // json_string
  std::vector<json_value> items;          // json_array, or the member values of json_object
  std::vector<std::string> member_names;  // json_object, parallel to items
};

// Parses one complete JSON text (surrounding white space allowed). False on any syntax error.
bool json_parse(const std::string &text, json_value *value);

// The member of an object by name, or null when value is not an object or has no such member.
const json_value *json_member(const json_value &value, const char *name);

// The recognised text of a recognition worker's result or placeholder line
// ({"result":{...,"text":"..."},...}). False when the line is not such a line.
bool json_result_text(const std::string &line, std::string *text);
