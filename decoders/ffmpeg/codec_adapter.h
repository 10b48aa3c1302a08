// The codec adapter: how remote_r22 and remote_cmcc drive an FFmpeg decoder.
// One object per audio stream, one packet in and one frame out per decode call.
// Each library adds its own version gates, packet filling, frame check and output.
#ifndef VOICE_DECODERS_FFMPEG_CODEC_ADAPTER_H
#define VOICE_DECODERS_FFMPEG_CODEC_ADAPTER_H

#include <stdint.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

// The decoder object of both libraries: r22_decoder and cmcc_decoder are this
// structure under another name.
struct codec_adapter {
  AVCodecContext *codec_ctx;
  AVPacket *packet;
  AVFrame *frame;
};

struct codec_adapter_settings {
  const char *decoder_name;
  int sample_rate;
  // Zero keeps FFmpeg's default bit rate of the context.
  int64_t bit_rate;
};

// Looks the decoder up, allocates the object and its three FFmpeg parts, applies
// the settings and opens the context. Null on any failure, with nothing left allocated.
// The caller has already passed its version gates.
codec_adapter *codec_adapter_create(const codec_adapter_settings *settings);

// Accepts null. Also the clean-up of a create that failed half-way.
void codec_adapter_destroy(codec_adapter *adapter);

// Releases the previous payload and gives the packet a new one of packet_size
// bytes for the caller to fill. Returns 0 or FFmpeg's error.
int codec_adapter_new_packet(codec_adapter *adapter, int packet_size);

// Submits the filled packet and fetches one frame into adapter->frame. Returns 0
// or FFmpeg's error; on an error nothing is left pending in the decoder.
int codec_adapter_send_and_receive(codec_adapter *adapter);

// Discards every frame the decoder still holds, so that the next packet is
// accepted. Reuses adapter->frame: call it only once the frame's samples are no
// longer needed.
void codec_adapter_drain(codec_adapter *adapter);

#endif
