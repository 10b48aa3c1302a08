/*
 * Decodes one fixed-size packet per call by passing it through the shared codec adapter to
 * FFmpeg's "sbc" decoder. Each decode copies the input into a new packet, fetches one frame,
 * checks its shape, copies out the samples and then drains the decoder. The adapter's packet and
 * frame are reused from call to call.
 */
#include "remote_r22.h"

#include <string.h>

#include "codec_adapter.h"
#include "remote_r22_internal.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

// The file name carries the major the build system read; the gate uses the
// headers' one. They must be the same installation.
static_assert(EXPECTED_AVCODEC_MAJOR == LIBAVCODEC_VERSION_MAJOR,
              "libavcodec headers and library differ in major version");

static const codec_adapter_settings r22_settings = {"sbc", r22_sample_rate, 0};

// Undoes the cast made in r22_decoder_create; null stays null, so destroy can forward it.
static codec_adapter *adapter_of(r22_decoder *decoder) {
  return reinterpret_cast<codec_adapter *>(decoder);
}

// The copy has a fixed length, so the sample count and format checks must come first to keep it
// inside the plane. A rejected frame leaves output untouched.
int r22_frame_to_pcm(const AVFrame *frame, uint8_t *output) {
  if (frame->sample_rate != r22_sample_rate) return AVERROR_INVALIDDATA;
  if (frame->nb_samples != r22_frame_samples) return AVERROR_INVALIDDATA;
  if (frame->ch_layout.nb_channels != 1) return AVERROR_INVALIDDATA;
  if (frame->format != AV_SAMPLE_FMT_S16 && frame->format != AV_SAMPLE_FMT_S16P)
    return AVERROR_INVALIDDATA;
  // With one channel the packed and the planar layout share the first plane.
  memcpy(output, frame->extended_data[0], r22_output_bytes);
  return r22_output_bytes;
}

r22_decoder *r22_decoder_create(void) {
  // The major sits above the low 16 bits: 60.3.100 is 60 * 65536 + 3 * 256 + 100, which shifts
  // down to 60. FFmpeg's structures may change layout between majors, so this precedes any use of
  // them.
  if ((avcodec_version() >> 16) != LIBAVCODEC_VERSION_MAJOR) return nullptr;
  return reinterpret_cast<r22_decoder *>(codec_adapter_create(&r22_settings));
}

int r22_decoder_decode(r22_decoder *decoder, const uint8_t *input, int input_size, uint8_t *output,
                       int output_capacity) {
  if (!decoder || !input || input_size != r22_frame_bytes || !output ||
      output_capacity < r22_output_bytes)
    return AVERROR(EINVAL);
  codec_adapter *adapter = adapter_of(decoder);

  int result = codec_adapter_new_packet(adapter, r22_frame_bytes);
  if (result < 0) return result;
  memcpy(adapter->packet->data, input, r22_frame_bytes);

  result = codec_adapter_send_and_receive(adapter);
  // The adapter has already drained the decoder on this path.
  if (result < 0) return result;

  result = r22_frame_to_pcm(adapter->frame, output);
  // Draining reuses the frame, so it follows the copy; it also runs when the shape was rejected,
  // leaving the decoder ready for the next packet.
  codec_adapter_drain(adapter);
  return result;
}

void r22_decoder_destroy(r22_decoder *decoder) {
  codec_adapter_destroy(adapter_of(decoder));
}
