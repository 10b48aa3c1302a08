// FFmpeg's decoders driven directly, with the calls the libraries make: the judge of what the
// libraries return in the tests and fuzz targets, and the reference each library is compared with
// in the benchmarks.
#ifndef VOICE_SUPPORT_FFMPEG_DIRECT_H
#define VOICE_SUPPORT_FFMPEG_DIRECT_H

#include <stdint.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct direct_decoder {
  AVCodecContext *codec_ctx;
  AVPacket *packet;
  AVFrame *frame;
};

// Opens FFmpeg's decoder with the settings the remote's library uses: 16 kHz,
// mono, and bit_rate when it is not zero. codec_ctx is null when FFmpeg has no
// such decoder or the decoder does not open.
direct_decoder direct_decoder_open(const char *name, int64_t bit_rate);
void direct_decoder_close(direct_decoder *decoder);

// Sends one packet and receives one frame, leaving it in decoder->frame, then
// discards whatever else the packet produced. Returns 0 or FFmpeg's error.
int direct_decoder_decode(direct_decoder *decoder, const uint8_t *data, int size);

// The first plane of the last frame, as bytes.
std::vector<uint8_t> direct_decoder_plane(const direct_decoder *decoder, int bytes);

// FFmpeg's own cost of a packet, with nothing around it: a fresh payload, send, receive. The
// frame stays in `frame`. Returns 0 or FFmpeg's error. Kept out of line and with C names so that
// an instruction count (callgrind's --toggle-collect) can find them.
extern "C" int ffmpeg_decode_packet(AVCodecContext *context, AVPacket *packet, AVFrame *frame,
                                    const uint8_t *data, int size);
// The same, followed by the libraries' drain: one more receive, which finds nothing pending.
// Against this the libraries' figures leave the drain's cost out.
extern "C" int ffmpeg_decode_packet_and_drain(AVCodecContext *context, AVPacket *packet,
                                              AVFrame *frame, const uint8_t *data, int size);

#endif
