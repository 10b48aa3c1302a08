// The builder of the code lookup tables (code_tables.h) from the code trees (tables.h), all of it
// evaluated by the compiler: tables.cpp, where the trees are defined, asks it for every table, so
// nothing here runs at start-up and every entry is emitted as read-only data like the trees
// themselves. Included by tables.cpp alone.
#ifndef VOICE_DECODERS_NANOSIC_CODE_TABLE_BUILDER_H
#define VOICE_DECODERS_NANOSIC_CODE_TABLE_BUILDER_H

#include <stdint.h>

#include "code_tables.h"
#include "tables.h"

namespace code_table_builder {

// One step down a tree: a leaf with its value, or the next node.
struct tree_step {
  bool leaf;
  int value;
};

// A vector code tree; nodes are pair positions.
struct vector_tree {
  int category;
  constexpr tree_step child(int node, int bit) const {
    uint16_t entry = category_trees[category][node + bit];
    return (entry & 1) ? tree_step{true, entry >> 1} : tree_step{false, entry};
  }
  // The sign bits after a codeword: one per value with a non-zero reconstruction level.
  constexpr int sign_bits(int leaf_value) const {
    int count = 0;
    for (int k = 0; k < values_per_vector[category]; k++) {
      int magnitude =
          (leaf_value >> (k * bits_per_value[category])) & ((1 << bits_per_value[category]) - 1);
      if (quant_levels[category][magnitude] != 0.0f) count++;
    }
    return count;
  }
};

// A row of the power-step trees; nodes are node numbers.
struct power_tree {
  int row;
  constexpr tree_step child(int node, int bit) const {
    int entry = power_trees[row][node][bit];
    return entry <= 0 ? tree_step{true, -entry} : tree_step{false, entry};
  }
  constexpr int sign_bits(int) const { return 0; }
};

// True when every leaf below the node holds magnitudes of at most the category's largest, which
// the coefficient decoding relies on to index its levels of that category alone.
constexpr bool leaves_within_largest_magnitude(const vector_tree &tree, int node) {
  for (int bit = 0; bit < 2; bit++) {
    tree_step step = tree.child(node, bit);
    if (!step.leaf) {
      if (!leaves_within_largest_magnitude(tree, step.value)) return false;
      continue;
    }
    for (int k = 0; k < values_per_vector[tree.category]; k++) {
      int magnitude = (step.value >> (k * bits_per_value[tree.category])) &
                      ((1 << bits_per_value[tree.category]) - 1);
      if (magnitude > largest_magnitude[tree.category]) return false;
    }
  }
  return true;
}

template <typename Tree>
constexpr int subtree_depth(const Tree &tree, int node) {
  int deepest = 0;
  for (int bit = 0; bit < 2; bit++) {
    tree_step step = tree.child(node, bit);
    int depth = step.leaf ? 1 : 1 + subtree_depth(tree, step.value);
    deepest = depth > deepest ? depth : deepest;
  }
  return deepest;
}

// The longest codeword together with the sign bits after it. The decoding takes both from one
// window_word, of which at least 25 bits are valid (bit_reader.h).
template <typename Tree>
constexpr int longest_code_with_signs(const Tree &tree, int node, int depth) {
  int longest = 0;
  for (int bit = 0; bit < 2; bit++) {
    tree_step step = tree.child(node, bit);
    int length = step.leaf ? depth + 1 + tree.sign_bits(step.value)
                           : longest_code_with_signs(tree, step.value, depth + 1);
    longest = length > longest ? length : longest;
  }
  return longest;
}
constexpr bool codes_fit_the_window() {
  for (int c = 0; c < 7; c++)
    if (longest_code_with_signs(vector_tree{c}, 0, 0) > 25) return false;
  for (int row = 0; row < power_tree_rows; row++)
    if (longest_code_with_signs(power_tree{row}, 0, 0) > 25) return false;
  return true;
}

constexpr int smaller(int a, int b) {
  return a < b ? a : b;
}

constexpr uint32_t leaf_entry(int length, int sign_bits, int value) {
  return static_cast<uint32_t>(length) | static_cast<uint32_t>(sign_bits) << 8 |
         static_cast<uint32_t>(value) << 16;
}

constexpr uint32_t link_entry(int consumed, int index_bits, int offset) {
  return code_link_flag | static_cast<uint32_t>(consumed) | static_cast<uint32_t>(index_bits) << 8 |
         static_cast<uint32_t>(offset) << 16;
}

// Bits of the first lookup and of every further one. Eight bits resolve the short codewords that
// make up most of a frame in one lookup; no codeword is longer than 16 bits, so two lookups are
// the most any codeword takes.
constexpr int root_index_bits = 8;
constexpr int link_index_bits = 8;

template <typename Tree>
constexpr int root_bits_of(const Tree &tree) {
  return smaller(root_index_bits, subtree_depth(tree, 0));
}

// Lays the tables out breadth first, the root table at entry 0. Writes the entries when `entries`
// is given and returns how many there are either way.
template <typename Tree>
constexpr int build_code_table(const Tree &tree, uint32_t *entries) {
  struct pending_table {
    int node;
    int consumed;
    int index_bits;
    int offset;
  };
  pending_table pending[1024] = {};
  int first = 0;
  int last = 0;
  pending[last++] = pending_table{0, 0, root_bits_of(tree), 0};
  int used = 1 << pending[0].index_bits;
  while (first < last) {
    pending_table table = pending[first++];
    for (int index = 0; index < (1 << table.index_bits); index++) {
      int node = table.node;
      uint32_t entry = 0;
      bool resolved = false;
      for (int k = 0; k < table.index_bits && !resolved; k++) {
        tree_step step = tree.child(node, (index >> (table.index_bits - 1 - k)) & 1);
        if (step.leaf) {
          entry = leaf_entry(table.consumed + k + 1, tree.sign_bits(step.value), step.value);
          resolved = true;
        } else {
          node = step.value;
        }
      }
      if (!resolved) {
        int index_bits = smaller(link_index_bits, subtree_depth(tree, node));
        int consumed = table.consumed + table.index_bits;
        pending[last++] = pending_table{node, consumed, index_bits, used};
        entry = link_entry(consumed, index_bits, used);
        used += 1 << index_bits;
      }
      if (entries) entries[table.offset + index] = entry;
    }
  }
  return used;
}

template <int Size>
struct code_entries {
  uint32_t entry[Size];
};

template <int Size, typename Tree>
constexpr code_entries<Size> make_code_entries(const Tree &tree) {
  code_entries<Size> table = {};
  build_code_table(tree, table.entry);
  return table;
}

}  // namespace code_table_builder

#endif
