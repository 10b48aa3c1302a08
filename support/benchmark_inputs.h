// What the decoder benchmarks share: the packets they decode, made from one piece of music by
// the project's encoders, and FFmpeg's decoders driven directly with the calls the libraries
// make, as the reference each library is compared with. Used by the timed benchmarks and by the
// instruction-count harness, which also runs on 32-bit ARM.
#ifndef VOICE_SUPPORT_BENCHMARK_INPUTS_H
#define VOICE_SUPPORT_BENCHMARK_INPUTS_H

#include <stdint.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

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

// An FFmpeg decoder opened as the libraries open theirs: 16 kHz, mono, bit_rate when not zero.
struct ffmpeg_direct {
  AVCodecContext *context;
  AVPacket *packet;
  AVFrame *frame;
};
ffmpeg_direct ffmpeg_direct_open(const char *name, int64_t bit_rate);
void ffmpeg_direct_close(ffmpeg_direct *decoder);

// FFmpeg's own cost of a packet, with nothing around it: a fresh payload, send, receive. The
// frame stays in decoder->frame. Returns 0 or FFmpeg's error. Kept out of line and with C names
// so that an instruction count (callgrind's --toggle-collect) can find them.
extern "C" int ffmpeg_decode_packet(AVCodecContext *context, AVPacket *packet, AVFrame *frame,
                                    const uint8_t *data, int size);
// The same, followed by the libraries' drain: one more receive, which finds nothing pending.
// Against this the libraries' figures leave the drain's cost out.
extern "C" int ffmpeg_decode_packet_and_drain(AVCodecContext *context, AVPacket *packet,
                                              AVFrame *frame, const uint8_t *data, int size);

#endif  // VOICE_SUPPORT_BENCHMARK_INPUTS_H
