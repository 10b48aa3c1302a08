#include "benchmark_inputs.h"

#include <math.h>
#include <string.h>
#include <sys/types.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <sbc/sbc.h>
}

#include "cmcc_packet.h"
#include "nanosic_encoder.h"

std::vector<int16_t> benchmark_melody(int samples) {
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

packet_list benchmark_msbc_frames(int count) {
  std::vector<int16_t> pcm = benchmark_melody(count * 120);
  sbc_t sbc;
  sbc_init_msbc(&sbc, 0);
  sbc.endian = SBC_LE;
  packet_list frames;
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame(64);
    ssize_t written = 0;
    sbc_encode(&sbc, &pcm[f * 120], 240, frame.data(), frame.size(), &written);
    frame.resize(57);
    frames.push_back(frame);
  }
  sbc_finish(&sbc);
  return frames;
}

static packet_list encoded_frames(int format, int count) {
  std::vector<int16_t> pcm = benchmark_melody(count * nanosic_encoder_frame_samples);
  nanosic_encoder *encoder = nanosic_encoder_create(format);
  const int frame_bytes = nanosic_encoder_frame_bytes(format);
  packet_list frames;
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame(frame_bytes);
    nanosic_encoder_encode(encoder, &pcm[f * nanosic_encoder_frame_samples], frame.data(),
                           frame_bytes, nullptr);
    frames.push_back(frame);
  }
  nanosic_encoder_destroy(encoder);
  return frames;
}

packet_list benchmark_siren_frames(int count) {
  return encoded_frames(nanosic_encoder_format_siren, count);
}

packet_list benchmark_nanosic_frames(int count) {
  return encoded_frames(nanosic_encoder_format_nanosic, count);
}

packet_list benchmark_cmcc_packets(const packet_list &siren_frames) {
  packet_list packets;
  for (const std::vector<uint8_t> &siren : siren_frames) {
    std::vector<uint8_t> packet(40);
    cmcc_packet_from_siren_frame(siren.data(), packet.data());
    packets.push_back(packet);
  }
  return packets;
}

ffmpeg_direct ffmpeg_direct_open(const char *name, int64_t bit_rate) {
  const AVCodec *codec = avcodec_find_decoder_by_name(name);
  ffmpeg_direct decoder = {avcodec_alloc_context3(codec), av_packet_alloc(), av_frame_alloc()};
  decoder.context->sample_rate = 16000;
  if (bit_rate) decoder.context->bit_rate = bit_rate;
  av_channel_layout_default(&decoder.context->ch_layout, 1);
  avcodec_open2(decoder.context, codec, nullptr);
  return decoder;
}

void ffmpeg_direct_close(ffmpeg_direct *decoder) {
  avcodec_free_context(&decoder->context);
  av_packet_free(&decoder->packet);
  av_frame_free(&decoder->frame);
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
  avcodec_receive_frame(context, frame);
  return result;
}
