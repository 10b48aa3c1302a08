// Cost of decoding one 20 ms frame: remote_nanosic (60-byte frames from the test encoder) against
// FFmpeg's own "siren" decoder (16 kbit/s, 14 regions, 40-byte packets) driven with send and
// receive, in the same run. Each benchmark also reports the allocations per decoded frame, counted
// by the allocator functions this program puts in front of the C library's and libavutil's.
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "allocation_count.h"
#include "decoder_library.h"
#include "ffmpeg_direct.h"
#include "in_turns.h"
#include "nanosic_encoder.h"
#include "nanosic_internal.h"
#include "remote_nanosic.h"

namespace {

std::atomic<uint64_t> av_allocation_calls{0};

uint64_t av_allocations() {
  return av_allocation_calls.load(std::memory_order_relaxed);
}

}  // namespace

#ifndef BENCH_NO_ALLOCATION_COUNT
extern "C" {
// libavutil's own entry points, counted on top of the C library calls they make.
#define FORWARD_TO_LIBAVUTIL(result, name, parameters, arguments)                          \
  result name parameters {                                                                 \
    av_allocation_calls.fetch_add(1, std::memory_order_relaxed);                           \
    static result(*const real) parameters = (result(*) parameters)dlsym(RTLD_NEXT, #name); \
    return real arguments;                                                                 \
  }
FORWARD_TO_LIBAVUTIL(void *, av_malloc, (size_t size), (size))
FORWARD_TO_LIBAVUTIL(void *, av_mallocz, (size_t size), (size))
FORWARD_TO_LIBAVUTIL(void *, av_calloc, (size_t count, size_t size), (count, size))
FORWARD_TO_LIBAVUTIL(void *, av_realloc, (void *pointer, size_t size), (pointer, size))
#undef FORWARD_TO_LIBAVUTIL
}
#endif

namespace {

constexpr int block = nanosic_encoder_frame_samples;
constexpr int frame_pool = 250;

// Five seconds of a tone melody with a quiet noise floor, as frames of the given layout.
std::vector<std::vector<uint8_t>> encoded_frames(int format) {
  nanosic_encoder *encoder = nanosic_encoder_create(format);
  std::vector<std::vector<uint8_t>> frames;
  const double notes[] = {440, 660, 990, 1320, 2000, 2970, 3960, 5200};
  uint32_t noise = 1;
  double phase = 0.0;
  for (int f = 0; f < frame_pool; f++) {
    int16_t samples[block];
    double frequency = notes[(f / 10) % 8];
    for (int i = 0; i < block; i++) {
      noise = noise * 1664525u + 1013904223u;
      phase += 2.0 * M_PI * frequency / 16000.0;
      samples[i] = (int16_t)lrint(9000.0 * sin(phase) + (double)((int32_t)(noise >> 22) - 512));
    }
    std::vector<uint8_t> frame((size_t)nanosic_encoder_frame_bytes(format));
    nanosic_encoder_encode(encoder, samples, frame.data(), (int)frame.size(), nullptr);
    frames.push_back(frame);
  }
  nanosic_encoder_destroy(encoder);
  return frames;
}

std::vector<std::vector<uint8_t>> random_packets() {
  std::vector<std::vector<uint8_t>> packets;
  uint32_t state = 2024;
  for (int p = 0; p < frame_pool; p++) {
    std::vector<uint8_t> packet(40);
    for (uint8_t &byte : packet) {
      state = state * 1103515245u + 12345u;
      byte = (uint8_t)(state >> 24);
    }
    packets.push_back(packet);
  }
  return packets;
}

// Allocations of the decode calls alone, once over the whole pool, per frame, and the frames that
// failed to decode.
template <typename DecodeSucceeds>
void report_pool_allocations(benchmark::State &state, const std::vector<std::vector<uint8_t>> &pool,
                             DecodeSucceeds decode_succeeds) {
  uint64_t allocation_count = counted_allocations();
  uint64_t release_count = counted_releases();
  uint64_t av_allocation_count = av_allocations();
  int failures = 0;
  for (const std::vector<uint8_t> &bytes : pool) {
    if (!decode_succeeds(bytes)) failures++;
  }
#ifndef BENCH_NO_ALLOCATION_COUNT
  const double frames = (double)pool.size();
  state.counters["allocs_per_frame"] = (double)(counted_allocations() - allocation_count) / frames;
  state.counters["frees_per_frame"] = (double)(counted_releases() - release_count) / frames;
  state.counters["av_allocs_per_frame"] = (double)(av_allocations() - av_allocation_count) / frames;
#else
  (void)allocation_count, (void)release_count, (void)av_allocation_count;
#endif
  state.counters["failed_frames"] = failures;
}

void remote_nanosic_decode(benchmark::State &state) {
  nanosic_library library;
  std::string error;
  if (!nanosic_library_open(REMOTE_NANOSIC_PATH, &library, &error)) {
    state.SkipWithError("remote_nanosic cannot be loaded");
    return;
  }
  std::vector<std::vector<uint8_t>> frames = encoded_frames(nanosic_encoder_format_nanosic);
  nanosic_decoder *decoder = library.create();
  uint8_t pcm[640];
  size_t next = 0;
  for (auto _ : state) {
    int result = library.decode(decoder, frames[next].data(), 60, pcm, sizeof(pcm));
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
    next = next + 1 == frames.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());

  report_pool_allocations(state, frames, [&](const std::vector<uint8_t> &frame) {
    return library.decode(decoder, frame.data(), 60, pcm, sizeof(pcm)) == 640;
  });
  library.destroy(decoder);
  nanosic_library_close(&library);
}

void ffmpeg_siren_decode(benchmark::State &state,
                         const std::vector<std::vector<uint8_t>> &packets) {
  direct_decoder siren = direct_decoder_open("siren", 16000);
  if (!siren.codec_ctx) {
    direct_decoder_close(&siren);
    state.SkipWithError("FFmpeg's siren decoder is missing or does not open");
    return;
  }
  av_new_packet(siren.packet, 40);
  auto decode_one = [&](const std::vector<uint8_t> &bytes) {
    memcpy(siren.packet->data, bytes.data(), 40);
    int result = avcodec_send_packet(siren.codec_ctx, siren.packet);
    if (result >= 0) result = avcodec_receive_frame(siren.codec_ctx, siren.frame);
    return result;
  };
  size_t next = 0;
  for (auto _ : state) {
    int result = decode_one(packets[next]);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
    next = next + 1 == packets.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());

  report_pool_allocations(
      state, packets, [&](const std::vector<uint8_t> &bytes) { return decode_one(bytes) >= 0; });
  direct_decoder_close(&siren);
}

void ffmpeg_siren_decode_random(benchmark::State &state) {
  ffmpeg_siren_decode(state, random_packets());
}

void ffmpeg_siren_decode_encoded(benchmark::State &state) {
  ffmpeg_siren_decode(state, encoded_frames(nanosic_encoder_format_siren));
}

// The machine the figures come from may be shared, and the plain benchmarks above run one
// after the other, so a disturbance can fall on one and not the other. Here remote_nanosic and
// FFmpeg's siren decoder take turns in batches of 25 frames, and the fastest batch of each is
// compared: the one least disturbed by anything else running. state.range(0) chooses FFmpeg's
// packets: 0 random, 1 encoded.
void remote_nanosic_against_siren_in_turns(benchmark::State &state) {
  const int batch_calls = 25;
  nanosic_library library;
  std::string error;
  const bool opened = nanosic_library_open(REMOTE_NANOSIC_PATH, &library, &error);
  direct_decoder siren = direct_decoder_open("siren", 16000);
  if (!opened || !siren.codec_ctx) {
    direct_decoder_close(&siren);
    state.SkipWithError("remote_nanosic or FFmpeg's siren decoder is missing");
    return;
  }
  std::vector<std::vector<uint8_t>> frames = encoded_frames(nanosic_encoder_format_nanosic);
  std::vector<std::vector<uint8_t>> packets =
      state.range(0) ? encoded_frames(nanosic_encoder_format_siren) : random_packets();
  nanosic_decoder *decoder = library.create();
  av_new_packet(siren.packet, 40);
  uint8_t pcm[640];
  size_t next_frame = 0, next_packet = 0;
  const fastest_calls fastest = time_in_turns(
      state, batch_calls,
      [&] {
        int result = library.decode(decoder, frames[next_frame].data(), 60, pcm, sizeof pcm);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
        next_frame = next_frame + 1 == frames.size() ? 0 : next_frame + 1;
      },
      [&] {
        memcpy(siren.packet->data, packets[next_packet].data(), 40);
        int result = avcodec_send_packet(siren.codec_ctx, siren.packet);
        if (result >= 0) result = avcodec_receive_frame(siren.codec_ctx, siren.frame);
        benchmark::DoNotOptimize(result);
        next_packet = next_packet + 1 == packets.size() ? 0 : next_packet + 1;
      });
  const double fastest_nanosic = fastest.first, fastest_siren = fastest.second;
  state.counters["nanosic_ns"] = fastest_nanosic * 1e9;
  state.counters["ffmpeg_ns"] = fastest_siren * 1e9;
  state.counters["nanosic/ffmpeg"] = fastest_nanosic / fastest_siren;
  direct_decoder_close(&siren);
  library.destroy(decoder);
  nanosic_library_close(&library);
}

// Where a remote_nanosic decode call spends its time: its stage groups from the decoder's internal
// library (same sources and float options as the shared library), each run over the same frames.
// The stages up to a point are timed together, through the entries the frame entry itself calls,
// since each needs the reader where the one before left it; differences between the rows give
// each stage's share.
enum decode_stages {
  stages_to_categorization = 1,
  stages_to_coefficients = 2,
};

void remote_nanosic_stages(benchmark::State &state) {
  const int last_stage = (int)state.range(0);
  std::vector<std::vector<uint8_t>> frames = encoded_frames(nanosic_encoder_format_nanosic);
  nanosic_decoder *decoder = nanosic_decoder_create();
  if (decoder == nullptr) {
    state.SkipWithError("no decoder");
    return;
  }
  uint8_t stream[nanosic_frame_bytes];
  size_t next = 0;
  for (auto _ : state) {
    frame_to_stream_order(frames[next].data(), stream);
    reader_start(&decoder->reader, stream);
    int result =
        last_stage >= stages_to_coefficients ? decode_codes(decoder) : decode_allocation(decoder);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
    next = next + 1 == frames.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
  nanosic_decoder_destroy(decoder);
}

// The frame end alone: frame check, concealment, inverse MDCT, overlap-add and PCM output.
void remote_nanosic_frame_end(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> frames = encoded_frames(nanosic_encoder_format_nanosic);
  nanosic_decoder *decoder = nanosic_decoder_create();
  if (decoder == nullptr) {
    state.SkipWithError("no decoder");
    return;
  }
  uint8_t stream[nanosic_frame_bytes];
  frame_to_stream_order(frames[40].data(), stream);
  reader_start(&decoder->reader, stream);
  decode_codes(decoder);
  uint8_t pcm[nanosic_output_bytes];
  for (auto _ : state) {
    // Each call reads the rest of the frame as filler; restarting the reader at the frame's end
    // repeats the same check.
    int result = finish_frame(decoder, pcm);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  nanosic_decoder_destroy(decoder);
}

// libavutil's inverse MDCT of 320 coefficients alone, as the decoder calls it.
void remote_nanosic_inverse_mdct(benchmark::State &state) {
  nanosic_decoder *decoder = nanosic_decoder_create();
  if (decoder == nullptr) {
    state.SkipWithError("no decoder");
    return;
  }
  for (int i = 0; i < nanosic_coefficient_count; i++) decoder->coefficients[i] = (float)(i % 7) - 3;
  for (auto _ : state) {
    decoder->transform(decoder->transform_context, decoder->current_output, decoder->coefficients,
                       sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  nanosic_decoder_destroy(decoder);
}

}  // namespace

BENCHMARK(remote_nanosic_decode);
BENCHMARK(ffmpeg_siren_decode_random);
BENCHMARK(ffmpeg_siren_decode_encoded);
BENCHMARK(remote_nanosic_against_siren_in_turns)
    ->ArgName("encoded")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4000);
BENCHMARK(remote_nanosic_stages)
    ->Arg(stages_to_categorization)
    ->Arg(stages_to_coefficients)
    ->ArgName("stages");
BENCHMARK(remote_nanosic_frame_end);
BENCHMARK(remote_nanosic_inverse_mdct);

BENCHMARK_MAIN();
