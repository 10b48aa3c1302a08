// Spectral envelope, rate control and the bit-allocation search (categorization).
#include "nanosic_internal.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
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

// Bits a region needs when the threshold exceeds its power index by x (0 to 15 after limiting):
// category_bits of category x / 2.
static const uint8_t bits_by_excess[16] = {52, 52, 47, 47, 43, 43, 37, 37,
                                           29, 29, 22, 22, 16, 16, 0,  0};

static int32_t limit_excess(int32_t x) {
  x = x < 0 ? 0 : x;
  return x > 15 ? 15 : x;
}

#if defined(__ARM_NEON)
// The offset search: six passes, each adding up the bits that every region needs at a threshold,
// and keeping the threshold when the total reaches available - 32. On 32-bit ARM each pass is a
// handful of NEON instructions over all 16 regions: the excess limited to 0 to 15 as bytes, the
// bits looked up in a 16-byte table (VTBL), and the bytes added up. Integer operations only.
static int32_t find_offset(const int32_t *region_power, int region_count, int available) {
  int16x8_t low_powers, high_powers;
  if (region_count == nanosic_region_count) {
    low_powers =
        vcombine_s16(vmovn_s32(vld1q_s32(region_power)), vmovn_s32(vld1q_s32(region_power + 4)));
    high_powers = vcombine_s16(vmovn_s32(vld1q_s32(region_power + 8)),
                               vmovn_s32(vld1q_s32(region_power + 12)));
  } else {
    // Regions beyond the count get a power far below any threshold, so that their excess is 15,
    // which needs no bits.
    int16_t powers[nanosic_region_count];
    for (int r = 0; r < nanosic_region_count; r++)
      powers[r] = r < region_count ? static_cast<int16_t>(region_power[r]) : -128;
    low_powers = vld1q_s16(powers);
    high_powers = vld1q_s16(powers + 8);
  }
  const uint8x8x2_t bits_lookup = {{vld1_u8(bits_by_excess), vld1_u8(bits_by_excess + 8)}};
  const uint8x16_t largest_excess = vdupq_n_u8(15);

  int32_t offset = -32;
  for (int32_t delta = 32; delta > 0; delta /= 2) {
    int32_t threshold = offset + delta;
    const int16x8_t thresholds = vdupq_n_s16(static_cast<int16_t>(threshold));
    // Negative excesses saturate to 0, and everything is then limited to 15.
    uint8x16_t excess = vminq_u8(vcombine_u8(vqmovun_s16(vsubq_s16(thresholds, low_powers)),
                                             vqmovun_s16(vsubq_s16(thresholds, high_powers))),
                                 largest_excess);
    uint8x16_t bits = vcombine_u8(vtbl2_u8(bits_lookup, vget_low_u8(excess)),
                                  vtbl2_u8(bits_lookup, vget_high_u8(excess)));
    uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(bits)));
    int32_t total = static_cast<int32_t>(vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1));
    if (total >= available - 32) offset = threshold;
  }
  return offset;
}
#else
static int32_t find_offset(const int32_t *region_power, int region_count, int available) {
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
#endif

// The balance steps pick a region by a value and a tie-break on the region number. Both go into
// one key, value * 16 + region, so that each step is a plain maximum or minimum over 16 keys (one
// pass of vector code), and after a step only the moved region's key changes. Values lie within
// -85 to 55, so the keys fit 16 bits; the limits mark regions that cannot move.
static const int16_t key_cannot_move_low = INT16_MIN;
static const int16_t key_cannot_move_high = INT16_MAX;

// The allocation at the offset for every region: its category, and its keys for both kinds of
// balance step (regions beyond the count cannot move). Returns the bits it spends.
static int32_t allocate_regions(const int32_t *region_power, int region_count, int32_t offset,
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

#if defined(__ARM_NEON)
// The same for 16 regions at once on 32-bit ARM, integer NEON operations only; other region
// counts (the Siren frames of the tests) take the loop above.
static int32_t initial_allocation(const int32_t *region_power, int region_count, int32_t offset,
                                  int32_t *categories, int16_t *low_keys, int16_t *high_keys) {
  if (region_count != nanosic_region_count)
    return allocate_regions(region_power, region_count, offset, categories, low_keys, high_keys);
  static const int16_t region_numbers[nanosic_region_count] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                               8, 9, 10, 11, 12, 13, 14, 15};
  const int16x8_t offsets = vdupq_n_s16(static_cast<int16_t>(offset));
  const int16x8_t largest_excess = vdupq_n_s16(15);
  const int16x8_t no_excess = vdupq_n_s16(0);
  const int16x8_t last_category = vdupq_n_s16(7);
  const uint8x8x2_t bits_lookup = {{vld1_u8(bits_by_excess), vld1_u8(bits_by_excess + 8)}};
  uint8x8_t bits[2];
  for (int half = 0; half < 2; half++) {
    const int32_t *powers = region_power + 8 * half;
    int16x8_t excess = vsubq_s16(
        offsets, vcombine_s16(vmovn_s32(vld1q_s32(powers)), vmovn_s32(vld1q_s32(powers + 4))));
    int16x8_t limited = vmaxq_s16(vminq_s16(excess, largest_excess), no_excess);
    int16x8_t category = vshrq_n_s16(limited, 1);
    vst1q_s32(categories + 8 * half, vmovl_s16(vget_low_s16(category)));
    vst1q_s32(categories + 8 * half + 4, vmovl_s16(vget_high_s16(category)));
    bits[half] = vtbl2_u8(bits_lookup, vreinterpret_u8_s8(vmovn_s16(limited)));
    int16x8_t key = vaddq_s16(vshlq_n_s16(vsubq_s16(excess, vshlq_n_s16(category, 1)), 4),
                              vld1q_s16(region_numbers + 8 * half));
    vst1q_s16(low_keys + 8 * half,
              vbslq_s16(vcltq_s16(category, last_category), key, vdupq_n_s16(key_cannot_move_low)));
    vst1q_s16(high_keys + 8 * half,
              vbslq_s16(vcgtq_s16(category, no_excess), key, vdupq_n_s16(key_cannot_move_high)));
  }
  uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vcombine_u8(bits[0], bits[1]))));
  return static_cast<int32_t>(vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1));
}
#else
static int32_t initial_allocation(const int32_t *region_power, int region_count, int32_t offset,
                                  int32_t *categories, int16_t *low_keys, int16_t *high_keys) {
  return allocate_regions(region_power, region_count, offset, categories, low_keys, high_keys);
}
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
