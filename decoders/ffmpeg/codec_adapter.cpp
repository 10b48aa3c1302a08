#include "codec_adapter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

// An SBC frame takes at least 6 bytes, so a 57-byte packet holds at most nine; the limit
// only keeps a decoder that never reports itself empty from stalling the call.
static const int pending_frame_limit = 64;

codec_adapter *codec_adapter_create(const codec_adapter_settings *settings) {
  const AVCodec *codec = avcodec_find_decoder_by_name(settings->decoder_name);
  if (!codec) return nullptr;

  codec_adapter *adapter = static_cast<codec_adapter *>(av_mallocz(sizeof(codec_adapter)));
  if (!adapter) return nullptr;

  adapter->codec_ctx = avcodec_alloc_context3(codec);
  adapter->packet = av_packet_alloc();
  adapter->frame = av_frame_alloc();
  if (!adapter->codec_ctx || !adapter->packet || !adapter->frame) {
    codec_adapter_destroy(adapter);
    return nullptr;
  }

  adapter->codec_ctx->sample_rate = settings->sample_rate;
  if (settings->bit_rate != 0) adapter->codec_ctx->bit_rate = settings->bit_rate;
  av_channel_layout_default(&adapter->codec_ctx->ch_layout, 1);

  if (avcodec_open2(adapter->codec_ctx, codec, nullptr) < 0) {
    codec_adapter_destroy(adapter);
    return nullptr;
  }
  return adapter;
}

void codec_adapter_destroy(codec_adapter *adapter) {
  if (!adapter) return;
  avcodec_free_context(&adapter->codec_ctx);
  av_packet_free(&adapter->packet);
  av_frame_free(&adapter->frame);
  av_free(adapter);
}

int codec_adapter_new_packet(codec_adapter *adapter, int packet_size) {
  av_packet_unref(adapter->packet);
  return av_new_packet(adapter->packet, packet_size);
}

int codec_adapter_send_and_receive(codec_adapter *adapter) {
  int result = avcodec_send_packet(adapter->codec_ctx, adapter->packet);
  if (result < 0) {
    codec_adapter_drain(adapter);
    return result;
  }
  // One frame per call, never a retry: EAGAIN is returned like any other error. The previous
  // frame needs no release first: the drain that follows every submitted packet already released
  // it, and avcodec_receive_frame releases the frame it is given before anything else.
  result = avcodec_receive_frame(adapter->codec_ctx, adapter->frame);
  if (result < 0) {
    codec_adapter_drain(adapter);
    return result;
  }
  return 0;
}

void codec_adapter_drain(codec_adapter *adapter) {
  // A packet that holds several frames (possible for a corrupted SBC packet)
  // would otherwise leave frames behind, and FFmpeg would refuse every later
  // packet with EAGAIN. Receiving submits nothing and never waits.
  for (int i = 0; i < pending_frame_limit; ++i) {
    int result = avcodec_receive_frame(adapter->codec_ctx, adapter->frame);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
  }
}
