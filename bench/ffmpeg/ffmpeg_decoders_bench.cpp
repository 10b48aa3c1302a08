// Cost of one decode call of remote_r22 and remote_cmcc against FFmpeg's own
// cost for the same packet (new packet, send, receive), in the same run. Each
// benchmark also reports the allocations per call, counted by allocator
// functions this program puts in front of the C library's.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <sbc/sbc.h>
}

#include "nanosic_encoder.h"
#include "remote_cmcc.h"
#include "remote_r22.h"

namespace {
std::atomic<uint64_t> allocation_calls{0};
}

#ifndef FFMPEG_BENCH_NO_ALLOCATION_COUNT
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);
void *__libc_memalign(size_t alignment, size_t size);

void *malloc(size_t size) {
  allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
  allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) {
  allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

void free(void *pointer) {
  __libc_free(pointer);
}

// av_malloc takes its memory from here.
int posix_memalign(void **pointer, size_t alignment, size_t size) {
  allocation_calls.fetch_add(1, std::memory_order_relaxed);
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void *memory = __libc_memalign(alignment, size);
  if (!memory) return ENOMEM;
  *pointer = memory;
  return 0;
}

void *aligned_alloc(size_t alignment, size_t size) {
  allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
  allocation_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
}
#endif

namespace {

const int packet_pool = 250;
const int cmcc_word_order[20] = {0,  1, 18, 8, 9,  5,  2, 17, 11, 16,
                                 10, 3, 12, 7, 14, 15, 4, 13, 6,  19};

// Five seconds of a tone melody with a quiet noise floor, 16 kHz.
std::vector<int16_t> melody(int samples) {
  const double notes[] = {440, 660, 990, 1320, 2000, 2970, 3960, 5200};
  std::vector<int16_t> pcm(samples);
  uint32_t noise = 1;
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    noise = noise * 1664525u + 1013904223u;
    phase += 2 * M_PI * notes[(i / 1600) % 8] / 16000.0;
    pcm[i] =
        static_cast<int16_t>(lrint(9000 * sin(phase) + (static_cast<int32_t>(noise >> 22) - 512)));
  }
  return pcm;
}

std::vector<std::vector<uint8_t>> msbc_frames() {
  std::vector<int16_t> pcm = melody(packet_pool * 120);
  sbc_t sbc;
  sbc_init_msbc(&sbc, 0);
  sbc.endian = SBC_LE;
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < packet_pool; ++f) {
    std::vector<uint8_t> frame(64);
    ssize_t written = 0;
    sbc_encode(&sbc, &pcm[f * 120], 240, frame.data(), frame.size(), &written);
    frame.resize(57);
    frames.push_back(frame);
  }
  sbc_finish(&sbc);
  return frames;
}

std::vector<std::vector<uint8_t>> siren_frames() {
  std::vector<int16_t> pcm = melody(packet_pool * 320);
  nanosic_encoder *encoder = nanosic_encoder_create(nanosic_encoder_format_siren);
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < packet_pool; ++f) {
    std::vector<uint8_t> frame(40);
    nanosic_encoder_encode(encoder, &pcm[f * 320], frame.data(), 40, nullptr);
    frames.push_back(frame);
  }
  nanosic_encoder_destroy(encoder);
  return frames;
}

// The CMCC remote's packet for a Siren frame.
std::vector<uint8_t> cmcc_packet(const std::vector<uint8_t> &siren) {
  std::vector<uint8_t> remote(40);
  for (int k = 0; k < 20; ++k) {
    int j = cmcc_word_order[k];
    remote[2 * j + 1] = siren[2 * k] ^ 0x04;
    remote[2 * j] = siren[2 * k + 1] ^ 0x16;
  }
  return remote;
}

void report_allocations(benchmark::State &state, uint64_t before) {
#ifndef FFMPEG_BENCH_NO_ALLOCATION_COUNT
  state.counters["allocs/call"] = benchmark::Counter(
      static_cast<double>(allocation_calls.load() - before) / state.iterations());
#else
  (void)state;
  (void)before;
#endif
}

// FFmpeg's own cost per packet: a fresh payload, send, receive.
void decode_directly(benchmark::State &state, const char *name, int64_t bit_rate,
                     const std::vector<std::vector<uint8_t>> &packets) {
  const AVCodec *codec = avcodec_find_decoder_by_name(name);
  AVCodecContext *context = avcodec_alloc_context3(codec);
  context->sample_rate = 16000;
  if (bit_rate) context->bit_rate = bit_rate;
  av_channel_layout_default(&context->ch_layout, 1);
  avcodec_open2(context, codec, nullptr);
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  size_t next = 0;
  uint64_t before = allocation_calls.load();
  for (auto _ : state) {
    const std::vector<uint8_t> &data = packets[next];
    next = (next + 1) % packets.size();
    av_packet_unref(packet);
    av_new_packet(packet, static_cast<int>(data.size()));
    memcpy(packet->data, data.data(), data.size());
    if (avcodec_send_packet(context, packet) < 0) state.SkipWithError("send failed");
    av_frame_unref(frame);
    if (avcodec_receive_frame(context, frame) < 0) state.SkipWithError("receive failed");
    benchmark::DoNotOptimize(frame->extended_data[0][0]);
  }
  report_allocations(state, before);
  avcodec_free_context(&context);
  av_packet_free(&packet);
  av_frame_free(&frame);
}

void BM_r22_decoder_decode(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> frames = msbc_frames();
  r22_decoder *decoder = r22_decoder_create();
  uint8_t output[240];
  size_t next = 0;
  uint64_t before = allocation_calls.load();
  for (auto _ : state) {
    if (r22_decoder_decode(decoder, frames[next].data(), 57, output, sizeof output) != 240)
      state.SkipWithError("decode failed");
    next = (next + 1) % frames.size();
    benchmark::DoNotOptimize(output[0]);
  }
  report_allocations(state, before);
  r22_decoder_destroy(decoder);
}

void BM_sbc_ffmpeg_directly(benchmark::State &state) {
  decode_directly(state, "sbc", 0, msbc_frames());
}

void BM_cmcc_decoder_decode(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> packets;
  for (const std::vector<uint8_t> &siren : siren_frames()) packets.push_back(cmcc_packet(siren));
  cmcc_decoder *decoder = cmcc_decoder_create();
  uint8_t output[640];
  size_t next = 0;
  uint64_t before = allocation_calls.load();
  for (auto _ : state) {
    if (cmcc_decoder_decode(decoder, packets[next].data(), 40, output, sizeof output) != 640)
      state.SkipWithError("decode failed");
    next = (next + 1) % packets.size();
    benchmark::DoNotOptimize(output[0]);
  }
  report_allocations(state, before);
  cmcc_decoder_destroy(decoder);
}

void BM_siren_ffmpeg_directly(benchmark::State &state) {
  decode_directly(state, "siren", 16000, siren_frames());
}

BENCHMARK(BM_sbc_ffmpeg_directly);
BENCHMARK(BM_r22_decoder_decode);
BENCHMARK(BM_siren_ffmpeg_directly);
BENCHMARK(BM_cmcc_decoder_decode);

}  // namespace

BENCHMARK_MAIN();
