// The constant tables of the Nanosic decoder (tables.cpp): bit budgets, code trees, vector shapes,
// reconstruction levels and noise factors. The lookup tables built from the code trees are in
// code_tables.h.
#ifndef VOICE_DECODERS_NANOSIC_TABLES_H
#define VOICE_DECODERS_NANOSIC_TABLES_H

#include <stdint.h>

#include "nanosic_format.h"

// Expected bits of a region in each category 0 to 7.
extern const int32_t category_bits[nanosic_category_count];
// Power-step code trees: [row][node] = {entry on bit 0, entry on bit 1}; row r - 1 serves region r.
extern const int8_t power_trees[power_tree_rows][power_tree_nodes][2];
// Vector code trees of categories 0 to 6 and their lengths in entries.
extern const uint16_t *const category_trees[7];
extern const int32_t category_tree_sizes[7];
// Vector shape of categories 0 to 6. These and the levels are in the header because the
// coefficient decoding is compiled for each category's shape.
inline constexpr int32_t vectors_per_region[7] = {10, 10, 10, 5, 5, 4, 4};
inline constexpr int32_t values_per_vector[7] = {2, 2, 2, 4, 4, 5, 5};
inline constexpr int32_t bits_per_value[7] = {4, 4, 3, 3, 2, 2, 1};
// Largest magnitude each category codes.
inline constexpr int32_t largest_magnitude[7] = {13, 9, 6, 4, 3, 2, 1};
// Reconstruction level of each magnitude, per category 0 to 6.
inline constexpr float quant_levels[7][14] = {
    {0.0f, 0.392f, 0.761f, 1.120f, 1.477f, 1.832f, 2.183f, 2.541f, 2.893f, 3.245f, 3.598f, 3.942f,
     4.288f, 4.724f},
    {0.0f, 0.544f, 1.060f, 1.563f, 2.068f, 2.571f, 3.072f, 3.562f, 4.070f, 4.620f},
    {0.0f, 0.746f, 1.464f, 2.180f, 2.882f, 3.584f, 4.316f},
    {0.0f, 1.006f, 2.000f, 2.993f, 3.985f},
    {0.0f, 1.321f, 2.703f, 3.983f},
    {0.0f, 1.657f, 3.491f},
    {0.0f, 1.964f},
};
// Noise level factors of categories 5 and 6, by the number of non-zero coefficients (0 to 20).
extern const float noise_factors_5[21];
extern const float noise_factors_6[21];
// Noise level factor of a category 7 region.
extern const float category7_noise_factor;

#endif
