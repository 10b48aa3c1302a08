/*
 * Searches the decoder's trees for a leaf and returns the path to it as a codeword. Each step down
 * appends a bit, and a failed branch restores the code before its sibling is tried.
 */
#include "nanosic_codes.h"

#include "nanosic_internal.h"

namespace {

// Depth first from a node; on success `code` holds the path to the leaf.
bool find_power_code(int region, int step, int node, nanosic_code *code) {
  for (int bit = 0; bit < 2; bit++) {
    const int entry = power_trees[region - 1][node][bit];
    const nanosic_code before = *code;
    code->bits = (code->bits << 1) | static_cast<uint32_t>(bit);
    code->length++;
    // Zero or negative entries are leaves holding the negated step, so -5 matches step 5; positive
    // ones are child nodes.
    if (entry <= 0 ? -entry == step : find_power_code(region, step, entry, code)) return true;
    *code = before;
  }
  return false;
}

bool find_vector_code(int category, uint32_t leaf, int position, nanosic_code *code) {
  for (int bit = 0; bit < 2; bit++) {
    const uint32_t entry = category_trees[category][position + bit];
    const nanosic_code before = *code;
    code->bits = (code->bits << 1) | static_cast<uint32_t>(bit);
    code->length++;
    // Odd entries are leaves with the value above the low bit, so 7 means leaf 3; even ones are
    // the position of the next pair, and 0 is skipped because it would lead back to the root.
    if (entry & 1) {
      if ((entry >> 1) == leaf) return true;
    } else if (entry != 0 && find_vector_code(category, leaf, static_cast<int>(entry), code)) {
      return true;
    }
    *code = before;
  }
  return false;
}

}  // namespace

nanosic_code nanosic_power_code(int region, int step) {
  nanosic_code code = {0, 0};
  if (region < 1 || region > power_tree_rows) return code;
  return find_power_code(region, step, 0, &code) ? code : nanosic_code{0, 0};
}

nanosic_code nanosic_vector_code(int category, uint32_t leaf) {
  nanosic_code code = {0, 0};
  if (category < 0 || category > 6) return code;
  return find_vector_code(category, leaf, 0, &code) ? code : nanosic_code{0, 0};
}
