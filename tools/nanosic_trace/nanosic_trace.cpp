// nanosic_trace: records what a remote_nanosic build does with a fixed stream of frames, and
// compares two such records, so that a build for one target can be held to the output of another.
//
//   nanosic_trace write LIBRARY FRAME_COUNT SEED TRACE     decode the stream, write the record
//   nanosic_trace compare [--exact] REFERENCE TRACE       hold TRACE to REFERENCE
//
// The record keeps, per frame, the stage results inside the decoder object (power indices,
// categories, noise generator, coefficients, saved spectrum, concealment count), the transform
// output and the PCM. The stages are our own code and must agree bit for bit. The transform is
// libavutil's, whose builds round differently from target to target (x86-64 runs SIMD code that
// the 32-bit ARM build does not have), so the PCM may differ by one in a sample whose own frame or
// previous frame had a different transform output, and nowhere else. With --exact nothing may
// differ: that holds two builds for one target against FFmpeg releases whose transforms must agree.
//
// Exit status: 0 agreed (compare) or written (write), 1 disagreement, 2 bad command line,
// 3 unreadable or unwritable file or library.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "decoder_library.h"
#include "nanosic_codes.h"
#include "nanosic_internal.h"

namespace {

// Everything is 4-byte data except the trailing samples, so the layout is the same on every
// target the decoders ship on (all little-endian).
struct trace_header {
  char magic[4];
  uint32_t frame_count;
  float rms_table[64];
  float window[nanosic_sample_count];
};

struct frame_record {
  uint8_t frame[nanosic_frame_bytes];
  int32_t result;
  uint32_t concealed_frames;
  int32_t region_power[nanosic_region_count];
  int32_t region_category[nanosic_region_count];
  uint32_t noise_words[4];
  float coefficients[nanosic_coefficient_count];
  float saved_coefficients[nanosic_coefficient_count];
  float transform_output[nanosic_sample_count];
  int16_t pcm[nanosic_sample_count];
};
static_assert(sizeof(frame_record) == 60 + 4 * (2 + 16 + 16 + 4 + 3 * 320) + 2 * 320,
              "frame_record must have no padding");

// The stream depends on nothing but the seed: integer draws only, and frame boundaries found with
// the integer parts of the decoding stages.
uint32_t next_draw(uint32_t *state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

int draw_between(uint32_t *state, int low, int high) {
  return low + (int)(next_draw(state) % (uint32_t)(high - low + 1));
}

void put_stream_bit(uint8_t *stream, int k, int bit) {
  uint8_t mask = (uint8_t)(0x80 >> (k % 8));
  if (bit) {
    stream[k / 8] |= mask;
  } else {
    stream[k / 8] &= (uint8_t)~mask;
  }
}

void put_stream_bits(uint8_t *stream, int *position, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; i--) put_stream_bit(stream, (*position)++, (value >> i) & 1);
}

// A frame that decodes and passes the frame check: an envelope that wanders within moderate
// levels, a random rate control, random coefficient codes and filler 1. With `break_filler`, one
// filler bit is 0 (a frame the decoder conceals) when there is filler.
void make_good_frame(nanosic_decoder *scratch, uint32_t *draws, bool break_filler,
                     uint8_t frame[nanosic_frame_bytes]) {
  uint8_t stream[nanosic_frame_bytes];
  for (;;) {
    int position = 0;
    int power = draw_between(draws, -7, 14);
    put_stream_bits(stream, &position, (uint32_t)(power + nanosic_power_bias), 5);
    for (int region = 1; region < nanosic_region_count; region++) {
      int next = power + draw_between(draws, -6, 6);
      next = next < -10 ? -10 : next > 18 ? 18 : next;
      nanosic_code code = nanosic_power_code(region, next - power + 12);
      put_stream_bits(stream, &position, code.bits, code.length);
      power = next;
    }
    put_stream_bits(stream, &position, next_draw(draws) & 15, 4);
    while (position < nanosic_frame_bits) put_stream_bit(stream, position++, next_draw(draws) & 1);

    reader_start(&scratch->reader, stream);
    int end = decode_codes(scratch);
    if (end < 0) continue;
    for (int k = end; k < nanosic_frame_bits; k++) put_stream_bit(stream, k, 1);
    if (break_filler && end < nanosic_frame_bits) {
      put_stream_bit(stream, draw_between(draws, end, nanosic_frame_bits - 1), 0);
    }
    break;
  }
  frame_to_stream_order(stream, frame);  // the same byte-pair swap both ways
}

int write_trace(const char *library_path, long frame_count, uint32_t seed, const char *trace_path) {
  nanosic_library library;
  std::string unused;
  if (!nanosic_library_open(library_path, &library, &unused)) return 3;
  auto create = library.create;
  auto decode = library.decode;
  auto destroy = library.destroy;
  FILE *trace = fopen(trace_path, "wb");
  if (!trace) return 3;

  nanosic_decoder *decoder = create();
  nanosic_decoder *scratch = create();
  if (!decoder || !scratch) return 3;
  trace_header header;
  memcpy(header.magic, "NTRC", 4);
  header.frame_count = (uint32_t)frame_count;
  memcpy(header.rms_table, decoder->rms_table, sizeof header.rms_table);
  memcpy(header.window, decoder->window, sizeof header.window);
  bool written = fwrite(&header, sizeof header, 1, trace) == 1;

  uint32_t draws = seed;
  static frame_record record;
  for (long i = 0; i < frame_count && written; i++) {
    memset(&record, 0, sizeof record);
    unsigned kind = next_draw(&draws) % 100;
    if (kind < 88) {
      make_good_frame(scratch, &draws, false, record.frame);
    } else if (kind < 94) {
      make_good_frame(scratch, &draws, true, record.frame);
    } else {
      for (uint8_t &byte : record.frame) byte = (uint8_t)next_draw(&draws);
    }
    uint8_t output[nanosic_output_bytes] = {};
    record.result = decode(decoder, record.frame, nanosic_frame_bytes, output, sizeof output);
    record.concealed_frames = decoder->concealed_frames;
    memcpy(record.region_power, decoder->region_power, sizeof record.region_power);
    memcpy(record.region_category, decoder->region_category, sizeof record.region_category);
    memcpy(record.noise_words, decoder->noise_words, sizeof record.noise_words);
    memcpy(record.coefficients, decoder->coefficients, sizeof record.coefficients);
    memcpy(record.saved_coefficients, decoder->saved_coefficients,
           sizeof record.saved_coefficients);
    // After a frame the two rows have been exchanged: the one just computed is the previous one.
    memcpy(record.transform_output, decoder->previous_output, sizeof record.transform_output);
    for (int n = 0; n < nanosic_sample_count; n++) {
      record.pcm[n] = (int16_t)(uint16_t)(output[2 * n] | (output[2 * n + 1] << 8));
    }
    written = fwrite(&record, sizeof record, 1, trace) == 1;
  }
  destroy(scratch);
  destroy(decoder);
  nanosic_library_close(&library);
  if (fclose(trace) != 0 || !written) return 3;
  return 0;
}

bool same_bits(const void *a, const void *b, size_t size) {
  return memcmp(a, b, size) == 0;
}

// The fields of a record that our own stages make, in the order the decoder makes them: the first
// that differs names the stage where two builds part.
struct stage_field {
  const char *name;
  size_t offset;
  size_t size;
};

#define STAGE_FIELD(name, field) \
  { name, offsetof(frame_record, field), sizeof(frame_record::field) }

const stage_field stage_fields[] = {
    STAGE_FIELD("input frame", frame),
    STAGE_FIELD("result", result),
    STAGE_FIELD("concealment count", concealed_frames),
    STAGE_FIELD("power indices", region_power),
    STAGE_FIELD("categories", region_category),
    STAGE_FIELD("noise generator", noise_words),
    STAGE_FIELD("coefficients", coefficients),
    STAGE_FIELD("saved spectrum", saved_coefficients),
};

#undef STAGE_FIELD

int compare_traces(const char *reference_path, const char *trace_path, bool exact) {
  FILE *reference = fopen(reference_path, "rb");
  FILE *trace = fopen(trace_path, "rb");
  if (!reference || !trace) return 3;
  trace_header expected_header, header;
  if (fread(&expected_header, sizeof expected_header, 1, reference) != 1 ||
      fread(&header, sizeof header, 1, trace) != 1 ||
      !same_bits(expected_header.magic, "NTRC", 4) || !same_bits(header.magic, "NTRC", 4) ||
      expected_header.frame_count != header.frame_count) {
    printf("nanosic trace: the two records do not describe the same stream\n");
    return 1;
  }
  if (!same_bits(expected_header.rms_table, header.rms_table, sizeof header.rms_table)) {
    printf("nanosic trace: level tables differ (powf/sqrtf round differently)\n");
    return 1;
  }
  // A window that rounds differently (sinf) moves every sample, as a transform difference does.
  bool window_differs = !same_bits(expected_header.window, header.window, sizeof header.window);
  if (exact && window_differs) {
    printf("nanosic trace: windows differ (sinf rounds differently)\n");
    return 1;
  }

  // The decoder starts with a zero transform output to overlap with.
  static frame_record expected, actual, previous_expected, previous_actual;
  long frames = header.frame_count, good = 0, concealed = 0, rejected = 0;
  long transform_frames = 0, transform_values = 0, pcm_differences = 0;
  long samples_with_same_inputs = 0, samples_with_differing_inputs = 0;
  long stage_failures = 0, pcm_failures = 0;
  uint32_t previous_concealed = 0;
  int failures = 0;
  for (long i = 0; i < frames; i++) {
    if (fread(&expected, sizeof expected, 1, reference) != 1 ||
        fread(&actual, sizeof actual, 1, trace) != 1) {
      printf("nanosic trace: a record ends early at frame %ld\n", i);
      return 1;
    }
    const char *stage_difference = nullptr;
    for (const stage_field &stage : stage_fields) {
      const uint8_t *expected_bytes = reinterpret_cast<const uint8_t *>(&expected);
      const uint8_t *actual_bytes = reinterpret_cast<const uint8_t *>(&actual);
      if (!same_bits(expected_bytes + stage.offset, actual_bytes + stage.offset, stage.size)) {
        stage_difference = stage.name;
        break;
      }
    }
    if (stage_difference) {
      stage_failures++;
      if (failures++ < 10) printf("nanosic trace: frame %ld: %s differ\n", i, stage_difference);
      continue;
    }
    if (actual.result < 0) {
      rejected++;
    } else if (actual.concealed_frames != previous_concealed) {
      concealed++;
    } else {
      good++;
    }
    previous_concealed = actual.concealed_frames;

    int transform_differences = 0;
    for (int n = 0; n < nanosic_sample_count; n++) {
      if (!same_bits(&expected.transform_output[n], &actual.transform_output[n], sizeof(float))) {
        transform_differences++;
      }
    }
    transform_values += transform_differences;
    if (transform_differences > 0) {
      transform_frames++;
      if (exact && failures++ < 10)
        printf("nanosic trace: frame %ld: transform output differs\n", i);
    }
    // Samples n and 319 - n come from value 159 - m of this frame's transform output and value
    // 160 + m of the previous one (m the smaller of the two); only where one of those differs may
    // the sample round the other way.
    for (int n = 0; n < nanosic_sample_count; n++) {
      int m = n < nanosic_sample_count / 2 ? n : nanosic_sample_count - 1 - n;
      bool inputs_differ = window_differs ||
                           !same_bits(&expected.transform_output[159 - m],
                                      &actual.transform_output[159 - m], sizeof(float)) ||
                           !same_bits(&previous_expected.transform_output[160 + m],
                                      &previous_actual.transform_output[160 + m], sizeof(float));
      if (inputs_differ) {
        samples_with_differing_inputs++;
      } else {
        samples_with_same_inputs++;
      }
      int difference = actual.pcm[n] - expected.pcm[n];
      if (difference == 0) continue;
      pcm_differences++;
      if (!exact && (difference == 1 || difference == -1) && inputs_differ) continue;
      pcm_failures++;
      if (failures++ < 10) {
        printf("nanosic trace: frame %ld sample %d: %d, expected %d%s\n", i, n, actual.pcm[n],
               expected.pcm[n], inputs_differ ? "" : " (its transform values agree)");
      }
    }
    // A rejected frame leaves the previous transform output in place, and so does its record.
    memcpy(&previous_expected, &expected, sizeof expected);
    memcpy(&previous_actual, &actual, sizeof actual);
  }

  printf(
      "nanosic trace: %ld frames (%ld good, %ld concealed, %ld rejected); stages differ in %ld; "
      "window %s; transform output differs in %ld frames (%ld of %ld values); PCM differs in %ld "
      "samples, %ld of them beyond one or where the transform values agree (%ld samples with "
      "differing transform values, %ld with agreeing ones)\n",
      frames, good, concealed, rejected, stage_failures, window_differs ? "differs" : "identical",
      transform_frames, transform_values, frames * (long)nanosic_sample_count, pcm_differences,
      pcm_failures, samples_with_differing_inputs, samples_with_same_inputs);
  if (failures > 0) {
    printf("nanosic trace: %d disagreements\n", failures);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 6 && strcmp(argv[1], "write") == 0) {
    char *end;
    long frame_count = strtol(argv[3], &end, 10);
    if (*end != '\0' || frame_count < 1 || frame_count > 1000000) return 2;
    unsigned long seed = strtoul(argv[4], &end, 10);
    if (*end != '\0') return 2;
    return write_trace(argv[2], frame_count, (uint32_t)seed, argv[5]);
  }
  if (argc == 4 && strcmp(argv[1], "compare") == 0) return compare_traces(argv[2], argv[3], false);
  if (argc == 5 && strcmp(argv[1], "compare") == 0 && strcmp(argv[2], "--exact") == 0) {
    return compare_traces(argv[3], argv[4], true);
  }
  printf(
      "usage: nanosic_trace write LIBRARY FRAME_COUNT SEED TRACE\n"
      "       nanosic_trace compare [--exact] REFERENCE TRACE\n");
  return 2;
}
