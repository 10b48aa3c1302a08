/*
 * Parses JSON text by recursive descent into a tree of json_value nodes, and picks the recognised
 * text out of such a tree. json_parse sets a cursor over the whole string; read_value chooses a
 * reader by the next character, and the array and object readers call read_value again for what
 * they hold. All readers share that cursor and move it past what they take. A false from a value
 * reader ends the whole parse and may leave the output tree partly filled.
 */
#include "json_reader.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct json_cursor {
  const char *at;
  const char *end;
  int depth;
};

// Nesting deeper than this is refused rather than recursed into.
constexpr int max_depth = 64;

void skip_space(json_cursor *c) {
  while (c->at < c->end && (*c->at == ' ' || *c->at == '\t' || *c->at == '\n' || *c->at == '\r')) {
    ++c->at;
  }
}

// The length is compared before memcmp so that it cannot read past end. What follows the word is
// not looked at: in "nullx" the null is taken, and the x then fails in the caller, which wants a
// separator or the end.
bool take_literal(json_cursor *c, const char *word) {
  const size_t length = strlen(word);
  if (static_cast<size_t>(c->end - c->at) < length || memcmp(c->at, word, length) != 0) {
    return false;
  }
  c->at += length;
  return true;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') {
    return ch - '0';
  }
  if (ch >= 'a' && ch <= 'f') {
    return ch - 'a' + 10;
  }
  if (ch >= 'A' && ch <= 'F') {
    return ch - 'A' + 10;
  }
  return -1;
}

// The lead byte carries the high bits and each later byte six more: 0xE9 becomes 0xC0 | 3 = 0xC3,
// then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string *out, unsigned code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The cursor and *code change only after all four digits have proved good. "00e9" builds up as 0,
// 0, 14, 14 * 16 + 9 = 233.
bool read_hex4(json_cursor *c, unsigned *code) {
  if (c->end - c->at < 4) {
    return false;
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit(c->at[i]);
    if (digit < 0) {
      return false;
    }
    value = value * 16 + static_cast<unsigned>(digit);
  }
  c->at += 4;
  *code = value;
  return true;
}

bool read_string(json_cursor *c, std::string *out) {
  if (c->at >= c->end || *c->at != '"') {
    return false;
  }
  ++c->at;
  out->clear();
  while (c->at < c->end) {
    const char ch = *c->at++;
    if (ch == '"') {
      return true;
    }
    // The cast matters where char is signed: without it the bytes of non-ASCII UTF-8 text would be
    // negative and be refused as control characters.
    if (static_cast<unsigned char>(ch) < 0x20) {
      return false;
    }
    if (ch != '\\') {
      out->push_back(ch);
      continue;
    }
    if (c->at >= c->end) {
      return false;
    }
    const char escape = *c->at++;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out->push_back(escape);
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        unsigned code;
        if (!read_hex4(c, &code)) {
          return false;
        }
        if (code >= 0xD800 && code < 0xDC00 && c->end - c->at >= 6 && c->at[0] == '\\' &&
            c->at[1] == 'u') {
          // The second escape is read through a copy of the cursor. If it is no low surrogate, the
          // real cursor still stands before it and the loop reads it as an escape of its own.
          json_cursor low_cursor = {c->at + 2, c->end, c->depth};
          unsigned low;
          if (read_hex4(&low_cursor, &low) && low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            c->at = low_cursor.at;
          }
        }
        append_utf8(out, code);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// Gathers the run of characters a number may hold and leaves the grammar to strtod, which must use
// up the whole run: "1-2" is gathered entire, strtod stops after the 1, and the value is refused.
bool read_number(json_cursor *c, double *number) {
  const char *start = c->at;
  if (c->at < c->end && *c->at == '-') {
    ++c->at;
  }
  if (c->at >= c->end || !(*c->at >= '0' && *c->at <= '9')) {
    return false;
  }
  while (c->at < c->end && ((*c->at >= '0' && *c->at <= '9') || *c->at == '.' || *c->at == 'e' ||
                            *c->at == 'E' || *c->at == '+' || *c->at == '-')) {
    ++c->at;
  }
  const std::string digits(start, c->at);
  char *parsed_end = nullptr;
  *number = strtod(digits.c_str(), &parsed_end);
  return parsed_end == digits.c_str() + digits.size();
}

bool read_value(json_cursor *c, json_value *value);

bool read_array(json_cursor *c, json_value *value) {
  ++c->at;
  value->type = json_array;
  skip_space(c);
  if (c->at < c->end && *c->at == ']') {
    ++c->at;
    return true;
  }
  for (;;) {
    // The element is added first and parsed in place. The reference stays good because nested
    // reads grow the element's own vectors, not this one.
    value->items.emplace_back();
    if (!read_value(c, &value->items.back())) {
      return false;
    }
    skip_space(c);
    if (c->at >= c->end) {
      return false;
    }
    const char separator = *c->at++;
    if (separator == ']') {
      return true;
    }
    if (separator != ',') {
      return false;
    }
  }
}

bool read_object(json_cursor *c, json_value *value) {
  ++c->at;
  value->type = json_object;
  skip_space(c);
  if (c->at < c->end && *c->at == '}') {
    ++c->at;
    return true;
  }
  for (;;) {
    skip_space(c);
    // Names and values are added in turn, so member_names[i] belongs to items[i] in every object
    // that parsed. A repeated name is kept twice, and json_member finds the first.
    value->member_names.emplace_back();
    if (!read_string(c, &value->member_names.back())) {
      return false;
    }
    skip_space(c);
    if (c->at >= c->end || *c->at != ':') {
      return false;
    }
    ++c->at;
    value->items.emplace_back();
    if (!read_value(c, &value->items.back())) {
      return false;
    }
    skip_space(c);
    if (c->at >= c->end) {
      return false;
    }
    const char separator = *c->at++;
    if (separator == '}') {
      return true;
    }
    if (separator != ',') {
      return false;
    }
  }
}

bool read_value(json_cursor *c, json_value *value) {
  skip_space(c);
  // Depth is tested before the kind of value, so inside 64 open brackets even a plain number is
  // refused, while an empty 64th array still passes.
  if (c->at >= c->end || c->depth >= max_depth) {
    return false;
  }
  *value = json_value();
  switch (*c->at) {
    case '{':
    case '[': {
      ++c->depth;
      const bool ok = *c->at == '{' ? read_object(c, value) : read_array(c, value);
      --c->depth;
      return ok;
    }
    case '"':
      value->type = json_string;
      return read_string(c, &value->text);
    case 't':
      value->type = json_boolean;
      value->boolean = true;
      return take_literal(c, "true");
    case 'f':
      value->type = json_boolean;
      return take_literal(c, "false");
    case 'n':
      // The type needs no setting, since the reset above already made the value json_null.
      return take_literal(c, "null");
    default:
      value->type = json_number;
      return read_number(c, &value->number);
  }
}

}  // namespace

bool json_parse(const std::string &text, json_value *value) {
  json_cursor c = {text.data(), text.data() + text.size(), 0};
  if (!read_value(&c, value)) {
    return false;
  }
  skip_space(&c);
  return c.at == c.end;
}

// The pointer leads into value itself, so it lasts only while that tree is alive and unchanged.
const json_value *json_member(const json_value &value, const char *name) {
  if (value.type != json_object) {
    return nullptr;
  }
  for (size_t i = 0; i < value.member_names.size(); ++i) {
    if (value.member_names[i] == name) {
      return &value.items[i];
    }
  }
  return nullptr;
}

bool json_result_text(const std::string &line, std::string *text) {
  json_value reply;
  if (!json_parse(line, &reply)) {
    return false;
  }
  const json_value *result = json_member(reply, "result");
  const json_value *recognised = result ? json_member(*result, "text") : nullptr;
  if (!recognised || recognised->type != json_string) {
    return false;
  }
  *text = recognised->text;
  return true;
}
