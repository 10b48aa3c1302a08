// Frame entry of the Nanosic decoder: the exported functions and the stages in their order.
#include "nanosic_internal.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

// The file name carries the major the build system read; the gate uses the headers' one. They
// must come from the same installation.
static_assert(EXPECTED_AVUTIL_MAJOR == LIBAVUTIL_VERSION_MAJOR,
              "libavutil headers and library differ in major version");

int decode_allocation(nanosic_decoder *decoder) {
  if (read_envelope(decoder) != stage_done) return AVERROR_INVALIDDATA;
  int rate_control = read_rate_control(decoder);
  return categorize(decoder, bits_left(&decoder->reader), rate_control);
}

int decode_codes(nanosic_decoder *decoder) {
  if (decode_allocation(decoder) != stage_done) return AVERROR_INVALIDDATA;
  if (decode_coefficients(decoder) != stage_done) return AVERROR_INVALIDDATA;
  return decoder->reader.bit_pos;
}

nanosic_decoder *nanosic_decoder_create(void) {
  if ((avutil_version() >> 16) != LIBAVUTIL_VERSION_MAJOR) return nullptr;
  nanosic_decoder *decoder = static_cast<nanosic_decoder *>(av_mallocz(sizeof(nanosic_decoder)));
  if (!decoder) return nullptr;
  decoder->coefficients = decoder->sample_buffers[0];
  decoder->current_output = decoder->sample_buffers[1];
  decoder->previous_output = decoder->sample_buffers[2];
  decoder->window = decoder->sample_buffers[3];
  decoder->power_bias = nanosic_power_bias;
  decoder->region_count = nanosic_region_count;
  decoder->coefficient_gain = nanosic_coefficient_gain;
  for (int i = 0; i < 4; i++) decoder->noise_words[i] = 1;
  fill_rms_table(decoder->rms_table);
  fill_window(decoder->window);
  // The scale folds the coefficient gain and the 16-bit range into the transform, so the
  // synthesized values come out in -1 to 1.
  const float scale = 1.0f / (22.0f * 32768.0f);
  if (av_tx_init(&decoder->transform_context, &decoder->transform, AV_TX_FLOAT_MDCT, 1,
                 nanosic_coefficient_count, &scale, 0) < 0) {
    nanosic_decoder_destroy(decoder);
    return nullptr;
  }
  return decoder;
}

void nanosic_decoder_destroy(nanosic_decoder *decoder) {
  if (!decoder) return;
  av_tx_uninit(&decoder->transform_context);
  av_free(decoder);
}

uint32_t nanosic_decoder_concealed_count(const nanosic_decoder *decoder) {
  return decoder ? decoder->concealed_frames : 0;
}

int nanosic_decoder_decode(nanosic_decoder *decoder, const uint8_t *input, int input_size,
                           uint8_t *output, int output_capacity) {
  if (!decoder || !input || !output || input_size != nanosic_frame_bytes ||
      output_capacity < nanosic_output_bytes)
    return AVERROR(EINVAL);

  uint8_t stream[nanosic_frame_bytes];
  frame_to_stream_order(input, stream);
  reader_start(&decoder->reader, stream);

  if (decode_codes(decoder) < 0) return AVERROR_INVALIDDATA;
  return finish_frame(decoder, output);
}
