// Holds our declarations of the sherpa-onnx records (workers/sherpa_onnx_c_api.h) to the layout
// tables read from each release's own files (workers/sherpa_onnx_layouts/):
//
//   sherpa_onnx_layout_check TABLE...
//
// Every row of every table must be a record or member we declare, at the same offset, with the
// same size and kind; every record and member we declare must be in every table. Prints each
// difference and exits 1 when there is any. The rows are those the compiler lays out, not the
// numbers of the static assertions, so the check also holds when a declaration and its assertion
// were changed together.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "sherpa_onnx_c_api.h"

namespace {

struct layout_row {
  std::string record, member;
  size_t offset, size;
  std::string kind;
};

template <typename T>
const char *kind_of() {
  if (std::is_same<T, int32_t>::value) return "int32";
  if (std::is_same<T, float>::value) return "float";
  if (std::is_pointer<T>::value) return "pointer";
  return "record";
}

// The declared rows; members given by a path into nested records are only asserted, not
// tabled, and are left out here.
std::vector<layout_row> declared_rows() {
  std::vector<layout_row> rows;
#define SHERPA_ONNX_LAYOUT(record, size, align) \
  rows.push_back({#record, "-", 0, sizeof(record), "record"});
#define SHERPA_ONNX_MEMBER(record, member, offset, size)                                \
  if (strchr(#member, '.') == nullptr) {                                                \
    rows.push_back({#record, #member, offsetof(record, member), sizeof(record::member), \
                    kind_of<std::remove_cv<decltype(record::member)>::type>()});        \
  }
#include "sherpa_onnx_c_api_layout.inc"
#undef SHERPA_ONNX_MEMBER
#undef SHERPA_ONNX_LAYOUT
  return rows;
}

// A nested record's kind in a table is its record's name; the rest name their kind.
bool same_kind(const std::string &declared, const std::string &tabled) {
  if (declared != "record") return declared == tabled;
  return tabled != "int32" && tabled != "float" && tabled != "pointer";
}

bool read_table(const char *path, std::vector<layout_row> *rows) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    layout_row row;
    if (!(fields >> row.record >> row.member >> row.offset >> row.size >> row.kind)) {
      fprintf(stderr, "%s: malformed row: %s\n", path, line.c_str());
      return false;
    }
    rows->push_back(row);
  }
  return true;
}

int differences(const char *path, const std::vector<layout_row> &declared,
                const std::vector<layout_row> &tabled) {
  std::map<std::string, const layout_row *> by_name;
  for (const layout_row &row : declared) by_name[row.record + "." + row.member] = &row;
  int count = 0;
  std::map<std::string, bool> seen;
  for (const layout_row &row : tabled) {
    const std::string name = row.record + "." + row.member;
    seen[name] = true;
    auto found = by_name.find(name);
    if (found == by_name.end()) {
      printf("%s: %s (offset %zu, size %zu, %s) is not declared\n", path, name.c_str(), row.offset,
             row.size, row.kind.c_str());
      ++count;
      continue;
    }
    const layout_row &ours = *found->second;
    if (ours.offset != row.offset || ours.size != row.size || !same_kind(ours.kind, row.kind)) {
      printf("%s: %s is offset %zu, size %zu, %s in the table but offset %zu, size %zu, %s here\n",
             path, name.c_str(), row.offset, row.size, row.kind.c_str(), ours.offset, ours.size,
             ours.kind.c_str());
      ++count;
    }
  }
  for (const layout_row &row : declared) {
    const std::string name = row.record + "." + row.member;
    if (!seen.count(name)) {
      printf("%s: declared %s (offset %zu, size %zu) is not in the table\n", path, name.c_str(),
             row.offset, row.size);
      ++count;
    }
  }
  return count;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: sherpa_onnx_layout_check TABLE...\n");
    return 2;
  }
  const std::vector<layout_row> declared = declared_rows();
  int total = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<layout_row> tabled;
    if (!read_table(argv[i], &tabled)) {
      fprintf(stderr, "%s: cannot read the table\n", argv[i]);
      return 1;
    }
    const int found = differences(argv[i], declared, tabled);
    printf("%s: %zu rows, %d differences\n", argv[i], tabled.size(), found);
    total += found;
  }
  return total == 0 ? 0 : 1;
}
