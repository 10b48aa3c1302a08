// Cost of one decode call of remote_r22 and remote_cmcc against FFmpeg's own
// cost for the same packet (new packet, send, receive), in the same run. Each
// benchmark also reports the allocations per call, counted by allocator
// functions this program puts in front of the C library's.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <sbc/sbc.h>
}

#include "allocation_count.h"
#include "nanosic_encoder.h"
#include "cmcc_packet.h"
#include "in_turns.h"
#include "remote_cmcc.h"
#include "remote_r22.h"

namespace {

const int packet_pool = 250;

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
  cmcc_packet_from_siren_frame(siren.data(), remote.data());
  return remote;
}

void report_allocations(benchmark::State &state, uint64_t before) {
#ifndef BENCH_NO_ALLOCATION_COUNT
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(counted_allocations() - before) / state.iterations());
#else
  (void)state;
  (void)before;
#endif
}

// FFmpeg's own cost per packet: a fresh payload, send, receive. Kept out of line
// so that an instruction count (valgrind --tool=callgrind --toggle-collect=...)
// can compare it with the libraries' decode functions.
extern "C" __attribute__((noinline)) int ffmpeg_decode_packet(AVCodecContext *context,
                                                              AVPacket *packet, AVFrame *frame,
                                                              const uint8_t *data, int size) {
  av_packet_unref(packet);
  int result = av_new_packet(packet, size);
  if (result < 0) return result;
  memcpy(packet->data, data, size);
  result = avcodec_send_packet(context, packet);
  if (result < 0) return result;
  av_frame_unref(frame);
  return avcodec_receive_frame(context, frame);
}

// The same, followed by the libraries' drain: one more receive, which finds nothing
// pending. Against this the libraries' figures leave the drain's cost out.
extern "C" __attribute__((noinline)) int ffmpeg_decode_packet_and_drain(
    AVCodecContext *context, AVPacket *packet, AVFrame *frame, const uint8_t *data, int size) {
  int result = ffmpeg_decode_packet(context, packet, frame, data, size);
  benchmark::DoNotOptimize(frame->extended_data[0][0]);
  avcodec_receive_frame(context, frame);
  return result;
}

// FFmpeg's decoder `name` opened as the direct calls need it.
struct direct_decoder {
  AVCodecContext *context;
  AVPacket *packet;
  AVFrame *frame;
};

direct_decoder open_directly(const char *name, int64_t bit_rate) {
  const AVCodec *codec = avcodec_find_decoder_by_name(name);
  direct_decoder decoder = {avcodec_alloc_context3(codec), av_packet_alloc(), av_frame_alloc()};
  decoder.context->sample_rate = 16000;
  if (bit_rate) decoder.context->bit_rate = bit_rate;
  av_channel_layout_default(&decoder.context->ch_layout, 1);
  avcodec_open2(decoder.context, codec, nullptr);
  return decoder;
}

void close_directly(direct_decoder *decoder) {
  avcodec_free_context(&decoder->context);
  av_packet_free(&decoder->packet);
  av_frame_free(&decoder->frame);
}

// One decode call per iteration, through the pool in turn, with the allocations per call.
template <typename DecodeSucceeds>
void decode_each_packet(benchmark::State &state, const std::vector<std::vector<uint8_t>> &packets,
                        DecodeSucceeds decode_succeeds) {
  size_t next = 0;
  uint64_t before = counted_allocations();
  for (auto _ : state) {
    const std::vector<uint8_t> &data = packets[next];
    next = (next + 1) % packets.size();
    if (!decode_succeeds(data)) state.SkipWithError("decode failed");
  }
  report_allocations(state, before);
}

void decode_directly(benchmark::State &state, const char *name, int64_t bit_rate,
                     const std::vector<std::vector<uint8_t>> &packets) {
  direct_decoder direct = open_directly(name, bit_rate);
  decode_each_packet(state, packets, [&](const std::vector<uint8_t> &data) {
    bool decoded = ffmpeg_decode_packet(direct.context, direct.packet, direct.frame, data.data(),
                                        static_cast<int>(data.size())) >= 0;
    benchmark::DoNotOptimize(direct.frame->extended_data[0][0]);
    return decoded;
  });
  close_directly(&direct);
}

void BM_r22_decoder_decode(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> frames = msbc_frames();
  r22_decoder *decoder = r22_decoder_create();
  uint8_t output[240];
  decode_each_packet(state, frames, [&](const std::vector<uint8_t> &frame) {
    bool decoded = r22_decoder_decode(decoder, frame.data(), 57, output, sizeof output) == 240;
    benchmark::DoNotOptimize(output[0]);
    return decoded;
  });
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
  decode_each_packet(state, packets, [&](const std::vector<uint8_t> &packet) {
    bool decoded = cmcc_decoder_decode(decoder, packet.data(), 40, output, sizeof output) == 640;
    benchmark::DoNotOptimize(output[0]);
    return decoded;
  });
  cmcc_decoder_destroy(decoder);
}

void BM_siren_ffmpeg_directly(benchmark::State &state) {
  decode_directly(state, "siren", 16000, siren_frames());
}

// The machine is shared, so the plain benchmarks above swing by more than the
// difference sought. Here the library and FFmpeg driven directly take turns in
// batches of the same packets, and the fastest batch of each is compared: the
// fastest batch is the one least disturbed by anything else running.
const int batch_calls = 25;

// With `drain` FFmpeg's turn also makes the libraries' drain call (state.range(0) is 1).
template <typename LibraryCall>
void compare_in_turns(benchmark::State &state, const char *name, int64_t bit_rate,
                      const std::vector<std::vector<uint8_t>> &library_packets,
                      const std::vector<std::vector<uint8_t>> &ffmpeg_packets,
                      LibraryCall library_call) {
  const bool drain = state.range(0) != 0;
  auto direct_call = drain ? ffmpeg_decode_packet_and_drain : ffmpeg_decode_packet;
  direct_decoder direct = open_directly(name, bit_rate);
  size_t next_library = 0, next_direct = 0;
  const fastest_calls fastest = time_in_turns(
      state, batch_calls,
      [&] {
        library_call(library_packets[next_library]);
        next_library = (next_library + 1) % library_packets.size();
      },
      [&] {
        const std::vector<uint8_t> &data = ffmpeg_packets[next_direct];
        next_direct = (next_direct + 1) % ffmpeg_packets.size();
        direct_call(direct.context, direct.packet, direct.frame, data.data(),
                    static_cast<int>(data.size()));
      });
  const double fastest_library = fastest.first, fastest_direct = fastest.second;
  state.counters["library_ns"] = fastest_library * 1e9;
  state.counters["ffmpeg_ns"] = fastest_direct * 1e9;
  state.counters["library/ffmpeg"] = fastest_library / fastest_direct;
  close_directly(&direct);
}

void BM_r22_against_ffmpeg_in_turns(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> frames = msbc_frames();
  r22_decoder *decoder = r22_decoder_create();
  uint8_t output[240];
  compare_in_turns(state, "sbc", 0, frames, frames, [&](const std::vector<uint8_t> &frame) {
    r22_decoder_decode(decoder, frame.data(), 57, output, sizeof output);
    benchmark::DoNotOptimize(output[0]);
  });
  r22_decoder_destroy(decoder);
}

void BM_cmcc_against_ffmpeg_in_turns(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> sirens = siren_frames();
  std::vector<std::vector<uint8_t>> packets;
  for (const std::vector<uint8_t> &siren : sirens) packets.push_back(cmcc_packet(siren));
  cmcc_decoder *decoder = cmcc_decoder_create();
  uint8_t output[640];
  compare_in_turns(state, "siren", 16000, packets, sirens, [&](const std::vector<uint8_t> &packet) {
    cmcc_decoder_decode(decoder, packet.data(), 40, output, sizeof output);
    benchmark::DoNotOptimize(output[0]);
  });
  cmcc_decoder_destroy(decoder);
}

BENCHMARK(BM_sbc_ffmpeg_directly);
BENCHMARK(BM_r22_decoder_decode);
BENCHMARK(BM_siren_ffmpeg_directly);
BENCHMARK(BM_cmcc_decoder_decode);
// drain:0 compares with FFmpeg as the libraries drive it; drain:1 adds the drain to FFmpeg's
// turn, so that the ratio shows what the libraries add apart from it.
BENCHMARK(BM_r22_against_ffmpeg_in_turns)->ArgName("drain")->Arg(0)->Arg(1)->Iterations(4000);
BENCHMARK(BM_cmcc_against_ffmpeg_in_turns)->ArgName("drain")->Arg(0)->Arg(1)->Iterations(4000);

}  // namespace

BENCHMARK_MAIN();
