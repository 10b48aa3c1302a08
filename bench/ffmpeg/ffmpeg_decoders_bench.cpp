// Cost of one decode call of remote_r22 and remote_cmcc against FFmpeg's own
// cost for the same packet (new packet, send, receive), in the same run. Each
// benchmark also reports the allocations per call, counted by allocator
// functions this program puts in front of the C library's.
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_count.h"
#include "benchmark_inputs.h"
#include "ffmpeg_direct.h"
#include "in_turns.h"
#include "remote_cmcc.h"
#include "remote_r22.h"

namespace {

const int packet_pool = 250;

void report_allocations(benchmark::State &state, uint64_t before) {
#ifndef BENCH_NO_ALLOCATION_COUNT
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(counted_allocations() - before) / state.iterations());
#else
  (void)state;
  (void)before;
#endif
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
  direct_decoder direct = direct_decoder_open(name, bit_rate);
  decode_each_packet(state, packets, [&](const std::vector<uint8_t> &data) {
    bool decoded = ffmpeg_decode_packet(direct.codec_ctx, direct.packet, direct.frame, data.data(),
                                        static_cast<int>(data.size())) >= 0;
    benchmark::DoNotOptimize(direct.frame->extended_data[0][0]);
    return decoded;
  });
  direct_decoder_close(&direct);
}

void BM_r22_decoder_decode(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> frames = benchmark_msbc_frames(packet_pool);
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
  decode_directly(state, "sbc", 0, benchmark_msbc_frames(packet_pool));
}

void BM_cmcc_decoder_decode(benchmark::State &state) {
  packet_list packets = benchmark_cmcc_packets(benchmark_siren_frames(packet_pool));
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
  decode_directly(state, "siren", 16000, benchmark_siren_frames(packet_pool));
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
  direct_decoder direct = direct_decoder_open(name, bit_rate);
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
        direct_call(direct.codec_ctx, direct.packet, direct.frame, data.data(),
                    static_cast<int>(data.size()));
      });
  const double fastest_library = fastest.first, fastest_direct = fastest.second;
  state.counters["library_ns"] = fastest_library * 1e9;
  state.counters["ffmpeg_ns"] = fastest_direct * 1e9;
  state.counters["library/ffmpeg"] = fastest_library / fastest_direct;
  direct_decoder_close(&direct);
}

void BM_r22_against_ffmpeg_in_turns(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> frames = benchmark_msbc_frames(packet_pool);
  r22_decoder *decoder = r22_decoder_create();
  uint8_t output[240];
  compare_in_turns(state, "sbc", 0, frames, frames, [&](const std::vector<uint8_t> &frame) {
    r22_decoder_decode(decoder, frame.data(), 57, output, sizeof output);
    benchmark::DoNotOptimize(output[0]);
  });
  r22_decoder_destroy(decoder);
}

void BM_cmcc_against_ffmpeg_in_turns(benchmark::State &state) {
  std::vector<std::vector<uint8_t>> sirens = benchmark_siren_frames(packet_pool);
  packet_list packets = benchmark_cmcc_packets(sirens);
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
