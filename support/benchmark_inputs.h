// What the decoder benchmarks share: the packets they decode, made from one piece of music by
// the project's encoders. FFmpeg's decoders driven directly, the reference each library is
// compared with, are in ffmpeg_direct.h. Used by the timed benchmarks and by the
// instruction-count harness, which also runs on 32-bit ARM.
#ifndef VOICE_SUPPORT_BENCHMARK_INPUTS_H
#define VOICE_SUPPORT_BENCHMARK_INPUTS_H

#include <stdint.h>

#include <vector>

using packet_list = std::vector<std::vector<uint8_t>>;

// A tone melody with a quiet noise floor at 16 kHz: eight notes from 440 Hz to 5.2 kHz of
// 100 ms each, in turn, at about -11 dB below full scale.
std::vector<int16_t> benchmark_melody(int samples);

// The melody as `count` consecutive packets of each family.
packet_list benchmark_msbc_frames(int count);     // 57 bytes, libsbc's mSBC encoder (7.5 ms)
packet_list benchmark_siren_frames(int count);    // 40 bytes, the layout FFmpeg's "siren" reads
packet_list benchmark_nanosic_frames(int count);  // 60 bytes, the Nanosic format
// The CMCC remote's packet of each Siren frame.
packet_list benchmark_cmcc_packets(const packet_list &siren_frames);

#endif  // VOICE_SUPPORT_BENCHMARK_INPUTS_H
