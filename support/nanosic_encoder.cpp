#include "nanosic_encoder.h"

#include <math.h>
#include <string.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include "nanosic_internal.h"

namespace {

constexpr int frame_samples = nanosic_encoder_frame_samples;
constexpr int coded_categories = 7;
constexpr int noise_only_category = 7;
constexpr int max_vectors = 10;
constexpr int max_codebook_entries = 520;
constexpr int power_steps = 24;
// The decoder conceals any frame with a power index above 33.
constexpr int highest_power = 33;
// Prices of a bit in squared quantization error (in units of the region's rms squared). At 0 each
// vector takes its nearest codeword; higher prices trade accuracy for shorter codewords and fewer
// sign bits, which lets a finer rate control fit the frame instead of dropping whole vectors.
constexpr float bit_prices[] = {0.0f, 0.03f, 0.08f, 0.15f, 0.3f, 0.6f, 1.2f};
constexpr int bit_price_count = sizeof(bit_prices) / sizeof(bit_prices[0]);

struct codebook_entry {
  uint16_t code;
  uint8_t length;
  uint8_t nonzero;
  uint8_t magnitude[5];
};

struct category_codebook {
  codebook_entry entries[max_codebook_entries];
  int count;
  int zero_entry;
};

struct region_choice {
  uint16_t entry[max_vectors];
  int bits;
  int ready;
};

}  // namespace

struct nanosic_encoder {
  // The transform's buffers come from av_malloc, whose alignment is what av_tx wants on each CPU.
  float *segment;
  float *spectrum;
  float window[2 * frame_samples];
  float history[frame_samples];
  float rms_table[64];
  int region_count;
  int frame_bits;
  int frame_bytes;
  int swap_byte_pairs;
  AVTXContext *analysis;
  av_tx_fn analysis_fn;
  uint16_t power_code[nanosic_region_count - 1][power_steps];
  uint8_t power_length[nanosic_region_count - 1][power_steps];
  category_codebook codebooks[coded_categories];
};

namespace {

struct bit_writer {
  uint8_t *data;
  int bit_pos;
  int bit_limit;
};

void write_bits(bit_writer *writer, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; i--) {
    if (writer->bit_pos >= writer->bit_limit) return;
    if ((value >> i) & 1) writer->data[writer->bit_pos >> 3] |= 0x80 >> (writer->bit_pos & 7);
    writer->bit_pos++;
  }
}

// Collects every leaf of a category tree with the codeword that reaches it.
void collect_category_codes(const uint16_t *tree, int position, uint16_t code, int length,
                            int category, category_codebook *book) {
  for (int bit = 0; bit < 2; bit++) {
    uint16_t entry = tree[position + bit];
    uint16_t next_code = (uint16_t)((code << 1) | bit);
    if ((entry & 1) == 0) {
      collect_category_codes(tree, entry, next_code, length + 1, category, book);
      continue;
    }
    codebook_entry *leaf = &book->entries[book->count++];
    int value = entry >> 1;
    int width = bits_per_value[category];
    leaf->code = next_code;
    leaf->length = (uint8_t)(length + 1);
    leaf->nonzero = 0;
    for (int i = 0; i < values_per_vector[category]; i++) {
      leaf->magnitude[i] = (uint8_t)(value & ((1 << width) - 1));
      value >>= width;
      if (leaf->magnitude[i] != 0) leaf->nonzero++;
    }
  }
}

void collect_power_codes(const int8_t (*row)[2], int node, uint16_t code, int length,
                         uint16_t *codes, uint8_t *lengths) {
  for (int bit = 0; bit < 2; bit++) {
    int entry = row[node][bit];
    uint16_t next_code = (uint16_t)((code << 1) | bit);
    if (entry > 0) {
      collect_power_codes(row, entry, next_code, length + 1, codes, lengths);
    } else {
      codes[-entry] = next_code;
      lengths[-entry] = (uint8_t)(length + 1);
    }
  }
}

void build_codebooks(nanosic_encoder *encoder) {
  for (int c = 0; c < coded_categories; c++) {
    category_codebook *book = &encoder->codebooks[c];
    collect_category_codes(category_trees[c], 0, 0, 0, c, book);
    for (int i = 0; i < book->count; i++) {
      if (book->entries[i].nonzero == 0) book->zero_entry = i;
    }
  }
  for (int r = 1; r < nanosic_region_count; r++) {
    collect_power_codes(power_trees[r - 1], 0, 0, 0, encoder->power_code[r - 1],
                        encoder->power_length[r - 1]);
  }
}

// Forward MDCT of the last two input blocks, windowed and scaled so that the decoder's
// synthesis (sign change of the even coefficients, inverse MDCT, overlap-add) gives back the
// samples. The spectrum is in the decoder's units: a coded coefficient is level × rms.
void analyse(nanosic_encoder *encoder, const int16_t *samples) {
  for (int i = 0; i < frame_samples; i++) {
    encoder->segment[i] = encoder->history[i] * encoder->window[i];
    float sample = (float)samples[i];
    encoder->segment[frame_samples + i] = sample * encoder->window[frame_samples + i];
    encoder->history[i] = sample;
  }
  encoder->analysis_fn(encoder->analysis, encoder->spectrum, encoder->segment, sizeof(float));
  // av_tx's inverse MDCT returns the negated middle half of the textbook one, and the decoder
  // negates the even coefficients before it: together the odd coefficients change sign.
  for (int k = 1; k < frame_samples; k += 2) encoder->spectrum[k] = -encoder->spectrum[k];
}

int clamp_int(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

void estimate_powers(const nanosic_encoder *encoder, int *power) {
  for (int r = 0; r < encoder->region_count; r++) {
    double energy = 0.0;
    for (int i = 0; i < nanosic_region_size; i++) {
      double value = encoder->spectrum[r * nanosic_region_size + i];
      energy += value * value;
    }
    double rms = sqrt(energy / nanosic_region_size);
    int index = rms > 0.0 ? (int)lrint(2.0 * log2(rms)) : nanosic_min_power;
    power[r] = clamp_int(index, nanosic_min_power, highest_power);
  }
}

// Makes the envelope codable: steps between neighbours of −12 to +11, region 0 within the
// first power code's range. Regions are raised rather than lowered where possible, since a
// level below the signal clips every coefficient at the largest magnitude.
void limit_power_steps(int region_count, int *power) {
  for (int r = region_count - 2; r >= 0; r--) {
    if (power[r] < power[r + 1] - 11) power[r] = power[r + 1] - 11;
  }
  power[0] = clamp_int(power[0], -nanosic_power_bias, 31 - nanosic_power_bias);
  for (int r = 1; r < region_count; r++) {
    power[r] = clamp_int(power[r], power[r - 1] - 12, power[r - 1] + 11);
  }
}

// The vector with a codeword whose squared error of the decoded magnitudes, plus its bits at the
// given price, is least; among equal costs the shorter codeword.
int nearest_entry(const category_codebook *book, const float *levels, const float *target,
                  int values, float bit_price) {
  int best = book->zero_entry;
  float best_error = INFINITY;
  for (int i = 0; i < book->count; i++) {
    const codebook_entry *entry = &book->entries[i];
    float error = bit_price * (float)(entry->length + entry->nonzero);
    for (int j = 0; j < values; j++) {
      float difference = levels[entry->magnitude[j]] - target[j];
      error += difference * difference;
    }
    if (error < best_error || (error == best_error && entry->length < book->entries[best].length)) {
      best = i;
      best_error = error;
    }
  }
  return best;
}

void quantize_region(const nanosic_encoder *encoder, int region, int category, float rms,
                     float bit_price, region_choice *choice) {
  const category_codebook *book = &encoder->codebooks[category];
  const float *levels = quant_levels[category];
  const float *coefficients = &encoder->spectrum[region * nanosic_region_size];
  int values = values_per_vector[category];
  choice->bits = 0;
  for (int v = 0; v < nanosic_region_size / values; v++) {
    float target[5];
    for (int j = 0; j < values; j++) target[j] = fabsf(coefficients[v * values + j]) / rms;
    int entry = nearest_entry(book, levels, target, values, bit_price);
    choice->entry[v] = (uint16_t)entry;
    choice->bits += book->entries[entry].length + book->entries[entry].nonzero;
  }
  choice->ready = 1;
}

int envelope_bits(const nanosic_encoder *encoder, const int *power) {
  int bits = 5;
  for (int r = 1; r < encoder->region_count; r++) {
    bits += encoder->power_length[r - 1][power[r] - power[r - 1] + 12];
  }
  return bits;
}

struct frame_plan {
  int power[nanosic_region_count];
  int category[nanosic_region_count];
  int rate_control;
  int price;  // index into bit_prices
  int envelope_bits;
  int coefficient_bits;
  int dropped_vectors;
  region_choice choices[bit_price_count][nanosic_region_count][coded_categories];
};

const region_choice *choice_for(nanosic_encoder *encoder, frame_plan *plan, int region,
                                int category) {
  region_choice *choice = &plan->choices[plan->price][region][category];
  if (!choice->ready) {
    quantize_region(encoder, region, category,
                    encoder->rms_table[plan->power[region] - nanosic_min_power],
                    bit_prices[plan->price], choice);
  }
  return choice;
}

// The decoder's own allocation search, over the layout's region count.
int categorize_plan(const nanosic_encoder *encoder, frame_plan *plan, int bits_left, int rc) {
  int32_t power[nanosic_region_count];
  int32_t category[nanosic_region_count];
  int32_t balance_order[nanosic_rate_control_steps];
  for (int r = 0; r < encoder->region_count; r++) power[r] = plan->power[r];
  if (categorize_powers(power, encoder->region_count, bits_left, rc, category, balance_order) !=
      stage_done) {
    return -1;
  }
  for (int r = 0; r < encoder->region_count; r++) plan->category[r] = category[r];
  return 0;
}

int coefficient_bits(nanosic_encoder *encoder, frame_plan *plan) {
  int bits = 0;
  for (int r = 0; r < encoder->region_count; r++) {
    if (plan->category[r] != noise_only_category) {
      bits += choice_for(encoder, plan, r, plan->category[r])->bits;
    }
  }
  return bits;
}

// Squared error of a region's coded magnitudes against its spectrum, in the decoder's units.
// Noise fill is left out: a region of category 7 counts its whole energy.
double region_error(const nanosic_encoder *encoder, int region, int category, float rms,
                    const region_choice *choice) {
  const float *coefficients = &encoder->spectrum[region * nanosic_region_size];
  double error = 0.0;
  if (category == noise_only_category) {
    for (int i = 0; i < nanosic_region_size; i++)
      error += (double)coefficients[i] * coefficients[i];
    return error;
  }
  const category_codebook *book = &encoder->codebooks[category];
  int values = values_per_vector[category];
  for (int v = 0; v < nanosic_region_size / values; v++) {
    const codebook_entry *entry = &book->entries[choice->entry[v]];
    for (int j = 0; j < values; j++) {
      // A coded magnitude carries the coefficient's sign, so only the sizes differ.
      double difference = fabs(coefficients[v * values + j]) -
                          (double)quant_levels[category][entry->magnitude[j]] * rms;
      error += difference * difference;
    }
  }
  return error;
}

double plan_error(const nanosic_encoder *encoder, const frame_plan *plan) {
  double error = 0.0;
  for (int r = 0; r < encoder->region_count; r++) {
    int category = plan->category[r];
    error +=
        region_error(encoder, r, category, encoder->rms_table[plan->power[r] - nanosic_min_power],
                     &plan->choices[plan->price][r][category]);
  }
  return error;
}

// Codes the highest vectors of the plan's choices as all-zero until the frame fits.
void drop_vectors_until_fit(nanosic_encoder *encoder, frame_plan *plan, int bits_left) {
  for (int r = encoder->region_count - 1; r >= 0; r--) {
    int category = plan->category[r];
    if (category == noise_only_category) continue;
    const category_codebook *book = &encoder->codebooks[category];
    region_choice *choice = &plan->choices[plan->price][r][category];
    for (int v = nanosic_region_size / values_per_vector[category] - 1; v >= 0; v--) {
      if (plan->coefficient_bits <= bits_left) return;
      const codebook_entry *entry = &book->entries[choice->entry[v]];
      if (entry->nonzero == 0) continue;
      int saved = entry->length + entry->nonzero - book->entries[book->zero_entry].length;
      choice->entry[v] = (uint16_t)book->zero_entry;
      choice->bits -= saved;
      plan->coefficient_bits -= saved;
      plan->dropped_vectors++;
    }
  }
}

int select_plan(nanosic_encoder *encoder, frame_plan *plan, int bits_left, int price, int rc) {
  plan->price = price;
  plan->rate_control = rc;
  if (categorize_plan(encoder, plan, bits_left, rc) != 0) return -1;
  plan->coefficient_bits = coefficient_bits(encoder, plan);
  return 0;
}

// Candidates: for each bit price, the lowest rate-control index whose allocation fits; and at
// price 0 with rate control 15, the nearest codewords with the highest vectors coded as all-zero
// until the frame fits. The plan takes the candidate that codes the spectrum closest. Returns 0,
// or −1 when nothing fits.
int plan_coefficients(nanosic_encoder *encoder, frame_plan *plan) {
  memset(plan->choices, 0, sizeof(plan->choices));
  plan->envelope_bits = envelope_bits(encoder, plan->power);
  int bits_left = encoder->frame_bits - plan->envelope_bits - 4;
  plan->dropped_vectors = 0;
  int best_rc = -1;
  int best_price = 0;
  double best_error = INFINITY;
  for (int price = 0; price < bit_price_count; price++) {
    plan->price = price;
    for (int rc = 0; rc < 16; rc++) {
      if (categorize_plan(encoder, plan, bits_left, rc) != 0) return -1;
      if (coefficient_bits(encoder, plan) > bits_left) continue;
      // A higher index at the same price only codes coarser.
      double error = plan_error(encoder, plan);
      if (error < best_error) {
        best_error = error;
        best_rc = rc;
        best_price = price;
      }
      break;
    }
    // Nearest codewords that fit need no cheaper ones.
    if (price == 0 && best_rc >= 0) break;
  }
  if (best_rc < 0 || best_price > 0) {
    if (select_plan(encoder, plan, bits_left, 0, 15) != 0) return -1;
    drop_vectors_until_fit(encoder, plan, bits_left);
    if (plan->coefficient_bits <= bits_left && plan_error(encoder, plan) <= best_error) return 0;
    if (best_rc < 0) return -1;
    plan->dropped_vectors = 0;
  }
  if (select_plan(encoder, plan, bits_left, best_price, best_rc) != 0) return -1;
  return plan->coefficient_bits <= bits_left ? 0 : -1;
}

// The rounded level of a region is not always the best scale for its quantizer: a level above
// it clips less, one below it resolves finer. Each coded region tries its neighbours at the
// category it was given; the frame takes the new envelope only if its whole plan codes closer.
bool refine_powers(nanosic_encoder *encoder, const frame_plan *base, frame_plan *refined) {
  memset(refined, 0, sizeof(*refined));
  for (int r = 0; r < encoder->region_count; r++) {
    int power = base->power[r];
    int category = base->category[r];
    refined->power[r] = power;
    if (category == noise_only_category) continue;
    double best_error =
        region_error(encoder, r, category, encoder->rms_table[power - nanosic_min_power],
                     &base->choices[base->price][r][category]);
    for (int step = -1; step <= 2; step++) {
      int candidate = power + step;
      if (step == 0 || candidate < nanosic_min_power || candidate > highest_power) continue;
      region_choice choice;
      float rms = encoder->rms_table[candidate - nanosic_min_power];
      quantize_region(encoder, r, category, rms, bit_prices[base->price], &choice);
      double error = region_error(encoder, r, category, rms, &choice);
      if (error < best_error) {
        best_error = error;
        refined->power[r] = candidate;
      }
    }
  }
  limit_power_steps(encoder->region_count, refined->power);
  if (memcmp(refined->power, base->power, sizeof(base->power)) == 0) return false;
  if (plan_coefficients(encoder, refined) != 0) return false;
  return plan_error(encoder, refined) < plan_error(encoder, base);
}

void write_frame(const nanosic_encoder *encoder, const frame_plan *plan, uint8_t *frame) {
  uint8_t stream[60];
  memset(stream, 0, sizeof(stream));
  bit_writer writer = {stream, 0, encoder->frame_bits};
  write_bits(&writer, (uint32_t)(plan->power[0] + nanosic_power_bias), 5);
  for (int r = 1; r < encoder->region_count; r++) {
    int step = plan->power[r] - plan->power[r - 1] + 12;
    write_bits(&writer, encoder->power_code[r - 1][step], encoder->power_length[r - 1][step]);
  }
  write_bits(&writer, (uint32_t)plan->rate_control, 4);
  for (int r = 0; r < encoder->region_count; r++) {
    int category = plan->category[r];
    if (category == noise_only_category) continue;
    const category_codebook *book = &encoder->codebooks[category];
    const region_choice *choice = &plan->choices[plan->price][r][category];
    const float *coefficients = &encoder->spectrum[r * nanosic_region_size];
    int values = values_per_vector[category];
    for (int v = 0; v < nanosic_region_size / values; v++) {
      const codebook_entry *entry = &book->entries[choice->entry[v]];
      write_bits(&writer, entry->code, entry->length);
      for (int j = 0; j < values; j++) {
        if (entry->magnitude[j] != 0) write_bits(&writer, coefficients[v * values + j] >= 0.0f, 1);
      }
    }
  }
  while (writer.bit_pos < writer.bit_limit) write_bits(&writer, 1, 1);
  for (int i = 0; i < encoder->frame_bytes; i++) frame[i] = stream[i ^ encoder->swap_byte_pairs];
}

}  // namespace

extern "C" {

int nanosic_encoder_frame_bytes(int format) {
  if (format == nanosic_encoder_format_nanosic) return 60;
  if (format == nanosic_encoder_format_siren) return 40;
  return nanosic_encoder_invalid_argument;
}

nanosic_encoder *nanosic_encoder_create(int format) {
  int frame_bytes = nanosic_encoder_frame_bytes(format);
  if (frame_bytes < 0) return nullptr;
  nanosic_encoder *encoder = (nanosic_encoder *)av_mallocz(sizeof(nanosic_encoder));
  if (encoder == nullptr) return nullptr;
  encoder->segment = (float *)av_malloc(2 * frame_samples * sizeof(float));
  encoder->spectrum = (float *)av_malloc(frame_samples * sizeof(float));
  if (encoder->segment == nullptr || encoder->spectrum == nullptr) {
    nanosic_encoder_destroy(encoder);
    return nullptr;
  }
  encoder->frame_bytes = frame_bytes;
  encoder->frame_bits = 8 * frame_bytes;
  encoder->region_count = format == nanosic_encoder_format_nanosic ? 16 : 14;
  encoder->swap_byte_pairs = format == nanosic_encoder_format_nanosic ? 1 : 0;
  for (int i = 0; i < 2 * frame_samples; i++) {
    encoder->window[i] = (float)sin((i + 0.5) * M_PI / (2 * frame_samples));
  }
  fill_rms_table(encoder->rms_table);
  build_codebooks(encoder);
  // The textbook MDCT pair reconstructs with 2 / N on one side; the decoder's inverse has none.
  const float scale = 2.0f / frame_samples;
  if (av_tx_init(&encoder->analysis, &encoder->analysis_fn, AV_TX_FLOAT_MDCT, 0, frame_samples,
                 &scale, 0) < 0) {
    nanosic_encoder_destroy(encoder);
    return nullptr;
  }
  return encoder;
}

int nanosic_encoder_encode(nanosic_encoder *encoder, const int16_t *samples, uint8_t *frame,
                           int frame_capacity, nanosic_encoder_frame_info *info) {
  if (encoder == nullptr || samples == nullptr || frame == nullptr ||
      frame_capacity < encoder->frame_bytes) {
    return nanosic_encoder_invalid_argument;
  }
  analyse(encoder, samples);
  frame_plan plan = {};
  estimate_powers(encoder, plan.power);
  limit_power_steps(encoder->region_count, plan.power);
  int flattened = 0;
  if (plan_coefficients(encoder, &plan) != 0) {
    // A flat envelope costs about three bits a region and always leaves room for all-zero
    // vectors, so this second plan fits.
    int loudest = plan.power[0];
    for (int r = 1; r < encoder->region_count; r++) {
      if (plan.power[r] > loudest) loudest = plan.power[r];
    }
    loudest = clamp_int(loudest, -nanosic_power_bias, 31 - nanosic_power_bias);
    for (int r = 0; r < encoder->region_count; r++) plan.power[r] = loudest;
    plan_coefficients(encoder, &plan);
    flattened = 1;
  } else {
    frame_plan refined;
    if (refine_powers(encoder, &plan, &refined)) plan = refined;
  }
  write_frame(encoder, &plan, frame);
  if (info != nullptr) {
    memset(info, 0, sizeof(*info));
    for (int r = 0; r < encoder->region_count; r++) {
      info->power_index[r] = plan.power[r];
      info->category[r] = plan.category[r];
    }
    info->rate_control = plan.rate_control;
    info->envelope_bits = plan.envelope_bits;
    info->coefficient_bits = plan.coefficient_bits;
    info->filler_bits = encoder->frame_bits - plan.envelope_bits - 4 - plan.coefficient_bits;
    info->dropped_vectors = plan.dropped_vectors;
    info->flattened_envelope = flattened;
  }
  return encoder->frame_bytes;
}

void nanosic_encoder_destroy(nanosic_encoder *encoder) {
  if (encoder == nullptr) return;
  av_tx_uninit(&encoder->analysis);
  av_free(encoder->segment);
  av_free(encoder->spectrum);
  av_free(encoder);
}
}
