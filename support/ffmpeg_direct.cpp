/*
 * Runs one FFmpeg audio decoder packet by packet. Opening allocates a context, packet and frame
 * that later calls reuse and closing frees. Each decode copies its input into the packet, sends it
 * and receives into the frame, whose samples last until the next decode.
 */
#include "ffmpeg_direct.h"

#include <string.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

direct_decoder direct_decoder_open(const char *name, int64_t bit_rate) {
  direct_decoder decoder = {};
  const AVCodec *codec = avcodec_find_decoder_by_name(name);
  if (!codec) return decoder;
  decoder.codec_ctx = avcodec_alloc_context3(codec);
  decoder.codec_ctx->sample_rate = 16000;
  if (bit_rate != 0) decoder.codec_ctx->bit_rate = bit_rate;
  av_channel_layout_default(&decoder.codec_ctx->ch_layout, 1);
  // Freeing also nulls the pointer, which is how callers see the failure; packet and frame are
  // still allocated, so close is needed even then.
  if (avcodec_open2(decoder.codec_ctx, codec, nullptr) < 0)
    avcodec_free_context(&decoder.codec_ctx);
  decoder.packet = av_packet_alloc();
  decoder.frame = av_frame_alloc();
  return decoder;
}

void direct_decoder_close(direct_decoder *decoder) {
  avcodec_free_context(&decoder->codec_ctx);
  av_packet_free(&decoder->packet);
  av_frame_free(&decoder->frame);
}

int direct_decoder_decode(direct_decoder *decoder, const uint8_t *data, int size) {
  int result =
      ffmpeg_decode_packet(decoder->codec_ctx, decoder->packet, decoder->frame, data, size);
  // A failed send returns before the frame is touched, so without this the previous packet's
  // samples would remain.
  if (result < 0) av_frame_unref(decoder->frame);
  // Extra output goes to a separate frame, because receiving into decoder->frame would discard the
  // result.
  AVFrame *rest = av_frame_alloc();
  while (avcodec_receive_frame(decoder->codec_ctx, rest) >= 0) {
  }
  av_frame_free(&rest);
  return result;
}

std::vector<uint8_t> direct_decoder_plane(const direct_decoder *decoder, int bytes) {
  // Call only after a successful decode, with `bytes` no larger than the plane.
  const uint8_t *plane = decoder->frame->extended_data[0];
  return std::vector<uint8_t>(plane, plane + bytes);
}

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

extern "C" __attribute__((noinline)) int ffmpeg_decode_packet_and_drain(
    AVCodecContext *context, AVPacket *packet, AVFrame *frame, const uint8_t *data, int size) {
  int result = ffmpeg_decode_packet(context, packet, frame, data, size);
  // The libraries read the frame's samples before their drain reuses the frame.
  if (result >= 0) {
    volatile uint8_t first_byte = frame->extended_data[0][0];
    (void)first_byte;
  }
  // Receiving unreferences the frame first, so its samples are gone afterwards even when nothing
  // is pending.
  avcodec_receive_frame(context, frame);
  return result;
}
