// Spectral envelope, rate control and the bit-allocation search (categorization).
#include "nanosic_internal.h"

#include "envelope_steps.h"

// The architecture's forms of the steps, where it has them.
#if defined(__ARM_NEON)
#include "envelope_neon.h"
#endif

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
  int32_t first_power_code = static_cast<int32_t>(read_bits(reader, 5));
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
    int32_t step = static_cast<int32_t>(code_value(entry));
    set_region_power(decoder, region, limit_power(decoder->region_power[region - 1] + step - 12));
  }
  reader->bit_pos = window.bit_pos;
  return stage_done;
}

int read_rate_control(nanosic_decoder *decoder) {
  return static_cast<int>(read_bits(&decoder->reader, 4));
}

int bits_available(int bits_left_after_rate_control) {
  int n = bits_left_after_rate_control;
  if (n <= 320) return n;
  // Beyond 320 bits only five eighths count: the allocation grows more slowly than the frame.
  return ((5 * n - 1600) >> 3) + 320;
}

static int32_t limit_excess(int32_t x) {
  x = x < 0 ? 0 : x;
  return x > 15 ? 15 : x;
}

int32_t find_offset_portable(const int32_t *region_power, int region_count, int available) {
  int32_t offset = -32;
  for (int32_t delta = 32; delta > 0; delta /= 2) {
    int32_t threshold = offset + delta;
    int32_t total = 0;
    for (int r = 0; r < region_count; r++)
      total += bits_by_excess[limit_excess(threshold - region_power[r])];
    if (total >= available - 32) offset = threshold;
  }
  return offset;
}

int32_t initial_allocation_portable(const int32_t *region_power, int region_count, int32_t offset,
                                    int32_t *categories, int16_t *low_keys, int16_t *high_keys) {
  int32_t total = 0;
  for (int r = 0; r < nanosic_region_count; r++) {
    low_keys[r] = key_cannot_move_low;
    high_keys[r] = key_cannot_move_high;
  }
  for (int r = 0; r < region_count; r++) {
    int32_t category = limit_excess(offset - region_power[r]) >> 1;
    categories[r] = category;
    total += category_bits[category];
    int16_t key = static_cast<int16_t>((offset - region_power[r] - 2 * category) * 16 + r);
    low_keys[r] = category < 7 ? key : key_cannot_move_low;
    high_keys[r] = category > 0 ? key : key_cannot_move_high;
  }
  return total;
}

// The steps that the architecture header does not override take their portable form.
#ifndef NANOSIC_HAVE_FIND_OFFSET
#define find_offset find_offset_portable
#endif
#ifndef NANOSIC_HAVE_INITIAL_ALLOCATION
#define initial_allocation initial_allocation_portable
#endif

static int16_t largest_key(const int16_t *__restrict keys) {
  int16_t largest = INT16_MIN;
  for (int r = 0; r < nanosic_region_count; r++) largest = keys[r] > largest ? keys[r] : largest;
  return largest;
}

static int16_t smallest_key(const int16_t *__restrict keys) {
  int16_t smallest = INT16_MAX;
  for (int r = 0; r < nanosic_region_count; r++) smallest = keys[r] < smallest ? keys[r] : smallest;
  return smallest;
}

int categorize_powers(const int32_t *region_power, int region_count, int bits_left,
                      int rate_control, int32_t *region_category, int32_t *balance_order) {
  if (region_count < 1 || region_count > nanosic_region_count) return AVERROR_INVALIDDATA;
  // The 4-bit rate control selects among 16 allocations, hence 15 steps for any region count.
  const int step_count = nanosic_rate_control_steps;
  int available = bits_available(bits_left);

  int32_t offset = find_offset(region_power, region_count, available);

  int32_t max_categories[nanosic_region_count];
  int32_t min_categories[nanosic_region_count];
  // Keys of the step that lowers the bit count (largest wins: greatest value, then the highest
  // region) and of the one that raises it (smallest wins: smallest value, then the lowest region).
  int16_t low_keys[nanosic_region_count];
  int16_t high_keys[nanosic_region_count];
  int32_t max_total =
      initial_allocation(region_power, region_count, offset, max_categories, low_keys, high_keys);
  for (int r = 0; r < region_count; r++) min_categories[r] = max_categories[r];
  int32_t min_total = max_total;

  // The high list grows towards the front and the low list towards the back of one array, so the
  // balance order is simply the stretch between them.
  int32_t balance_steps[2 * nanosic_region_count];
  int high_front = nanosic_region_count;
  int low_end = nanosic_region_count;

  for (int step = 0; step < step_count; step++) {
    if (max_total + min_total > 2 * available) {
      int16_t key = largest_key(low_keys);
      if (key == key_cannot_move_low) return AVERROR_INVALIDDATA;
      int best = key & 15;
      balance_steps[low_end++] = best;
      int32_t c = min_categories[best];
      min_total += category_bits[c + 1] - category_bits[c];
      min_categories[best] = c + 1;
      // One category up lowers the value by 2.
      low_keys[best] = c + 1 < 7 ? static_cast<int16_t>(key - 32) : key_cannot_move_low;
    } else {
      int16_t key = smallest_key(high_keys);
      if (key == key_cannot_move_high) return AVERROR_INVALIDDATA;
      int best = key & 15;
      balance_steps[--high_front] = best;
      int32_t c = max_categories[best];
      max_total += category_bits[c - 1] - category_bits[c];
      max_categories[best] = c - 1;
      high_keys[best] = c - 1 > 0 ? static_cast<int16_t>(key + 32) : key_cannot_move_high;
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
