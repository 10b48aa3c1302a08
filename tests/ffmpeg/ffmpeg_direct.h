// FFmpeg's decoders driven directly, as the judge of what the libraries return.
#ifndef VOICE_TESTS_FFMPEG_FFMPEG_DIRECT_H
#define VOICE_TESTS_FFMPEG_FFMPEG_DIRECT_H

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
// mono, and bit_rate when it is not zero.
direct_decoder direct_decoder_open(const char *name, int64_t bit_rate);
void direct_decoder_close(direct_decoder *decoder);

// Sends one packet and receives one frame, leaving it in decoder->frame, then
// discards whatever else the packet produced. Returns 0 or FFmpeg's error.
int direct_decoder_decode(direct_decoder *decoder, const uint8_t *data, int size);

// The first plane of the last frame, as bytes.
std::vector<uint8_t> direct_decoder_plane(const direct_decoder *decoder, int bytes);

#endif
