// Spectral envelope, rate control and the bit-allocation search (categorization).
#include "nanosic_internal.h"

extern "C" {
#include <libavutil/error.h>
}

static int32_t limit_power(int32_t power) {
  if (power < nanosic_min_power) return nanosic_min_power;
  if (power > nanosic_max_power) return nanosic_max_power;
  return power;
}

static void set_region_power(nanosic_decoder *decoder, int region, int32_t power) {
  decoder->region_power[region] = power;
  decoder->region_rms[region] = decoder->rms_table[power - nanosic_min_power];
}

int read_envelope(nanosic_decoder *decoder) {
  frame_reader *reader = &decoder->reader;
  int32_t first_power_code = (int32_t)read_bits(reader, 5);
  set_region_power(decoder, 0, limit_power(first_power_code - decoder->power_bias));
  bit_window window;
  window_start(&window, reader);
  for (int region = 1; region < decoder->region_count; region++) {
    // Before each bit of a codeword at least this many bits must be left: room for the
    // rate-control field and one bit per later region. So a codeword may take at most
    // `allowed` bits, and the walk stops at the first bit beyond that.
    int margin = decoder->region_count + 4 - region;
    int allowed = window_bits_left(&window) - margin + 1;
    int row = region - 1 < power_code_rows ? region - 1 : power_code_rows - 1;
    // The margin is at least 5, so a positive allowance leaves bits to look at.
    uint32_t entry = allowed > 0 ? lookup_code(&power_code_tables[row], window_peek(&window)) : 0;
    if (allowed <= 0 || code_length(entry) > allowed) {
      reader->bit_pos = window.bit_pos + (allowed > 0 ? allowed : 0);
      return AVERROR_INVALIDDATA;
    }
    window.bit_pos += code_length(entry);
    int32_t step = (int32_t)code_value(entry);
    set_region_power(decoder, region, limit_power(decoder->region_power[region - 1] + step - 12));
  }
  reader->bit_pos = window.bit_pos;
  return stage_done;
}

int read_rate_control(nanosic_decoder *decoder) {
  return (int)read_bits(&decoder->reader, 4);
}

int bits_available(int bits_left_after_rate_control) {
  int n = bits_left_after_rate_control;
  if (n <= 320) return n;
  // Beyond 320 bits only five eighths count: the allocation grows more slowly than the frame.
  return ((5 * n - 1600) >> 3) + 320;
}

// The category a threshold gives a region of the given power index.
static int32_t category_for(int32_t threshold, int32_t power) {
  int32_t x = threshold - power;
  x = x < 0 ? 0 : x;
  x = x > 15 ? 15 : x;
  return x >> 1;
}

int categorize_powers(const int32_t *region_power, int region_count, int bits_left,
                      int rate_control, int32_t *region_category, int32_t *balance_order) {
  if (region_count < 1 || region_count > nanosic_region_count) return AVERROR_INVALIDDATA;
  // The 4-bit rate control selects among 16 allocations, hence 15 steps for any region count.
  const int step_count = nanosic_rate_control_steps;
  int available = bits_available(bits_left);

  int32_t offset = -32;
  for (int32_t delta = 32; delta > 0; delta /= 2) {
    int32_t threshold = offset + delta;
    int32_t total = 0;
    for (int r = 0; r < region_count; r++)
      total += category_bits[category_for(threshold, region_power[r])];
    if (total >= available - 32) offset = threshold;
  }

  int32_t max_categories[nanosic_region_count];
  int32_t min_categories[nanosic_region_count];
  int32_t max_total = 0;
  for (int r = 0; r < region_count; r++) {
    max_categories[r] = category_for(offset, region_power[r]);
    min_categories[r] = max_categories[r];
    max_total += category_bits[max_categories[r]];
  }
  int32_t min_total = max_total;

  // The high list grows towards the front and the low list towards the back of one array, so the
  // balance order is simply the stretch between them.
  int32_t balance_steps[2 * nanosic_region_count];
  int high_front = nanosic_region_count;
  int low_end = nanosic_region_count;

  for (int step = 0; step < step_count; step++) {
    if (max_total + min_total > 2 * available) {
      // A region that cannot move scores the lowest value, which never wins; the selects below
      // compile without branches on the region data.
      int best = -1;
      int32_t best_value = INT32_MIN;
      for (int r = region_count - 1; r >= 0; r--) {
        int32_t value = offset - region_power[r] - 2 * min_categories[r];
        value = min_categories[r] < 7 ? value : INT32_MIN;
        bool better = value > best_value;
        best = better ? r : best;
        best_value = better ? value : best_value;
      }
      if (best < 0) return AVERROR_INVALIDDATA;
      balance_steps[low_end++] = best;
      int32_t c = min_categories[best];
      min_total += category_bits[c + 1] - category_bits[c];
      min_categories[best] = c + 1;
    } else {
      int best = -1;
      int32_t best_value = INT32_MAX;
      for (int r = 0; r < region_count; r++) {
        int32_t value = offset - region_power[r] - 2 * max_categories[r];
        value = max_categories[r] > 0 ? value : INT32_MAX;
        bool better = value < best_value;
        best = better ? r : best;
        best_value = better ? value : best_value;
      }
      if (best < 0) return AVERROR_INVALIDDATA;
      balance_steps[--high_front] = best;
      int32_t c = max_categories[best];
      max_total += category_bits[c - 1] - category_bits[c];
      max_categories[best] = c - 1;
    }
  }

  for (int r = 0; r < region_count; r++) region_category[r] = max_categories[r];
  for (int i = 0; i < step_count; i++) balance_order[i] = balance_steps[high_front + i];
  for (int i = 0; i < rate_control && i < step_count; i++) region_category[balance_order[i]]++;
  return stage_done;
}

int categorize_regions(const int32_t region_power[nanosic_region_count], int bits_left,
                       int rate_control, int32_t region_category[nanosic_region_count],
                       int32_t balance_order[nanosic_rate_control_steps]) {
  return categorize_powers(region_power, nanosic_region_count, bits_left, rate_control,
                           region_category, balance_order);
}

int categorize(nanosic_decoder *decoder, int bits_left, int rate_control) {
  return categorize_powers(decoder->region_power, decoder->region_count, bits_left, rate_control,
                           decoder->region_category, decoder->balance_order);
}
