#include "remote_cmcc.h"

#include <string.h>

#include "codec_adapter.h"
#include "pcm_output.h"
#include "remote_cmcc_internal.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

// The file name carries the majors the build system read; the gates use the
// headers' ones. They must be the same installation.
static_assert(EXPECTED_AVCODEC_MAJOR == LIBAVCODEC_VERSION_MAJOR,
              "libavcodec headers and library differ in major version");
static_assert(EXPECTED_AVUTIL_MAJOR == LIBAVUTIL_VERSION_MAJOR,
              "libavutil headers and library differ in major version");

const uint8_t cmcc_word_order[cmcc_packet_words] = {0,  1, 18, 8, 9,  5,  2, 17, 11, 16,
                                                    10, 3, 12, 7, 14, 15, 4, 13, 6,  19};

static const codec_adapter_settings cmcc_settings = {"siren", 16000, 16000};

static codec_adapter *adapter_of(cmcc_decoder *decoder) {
  return reinterpret_cast<codec_adapter *>(decoder);
}

// A word at a time, unrolled, so that each word is one load, exclusive or, byte swap and store
// with its offsets known. On a little-endian host a word loaded from the packet is the remote's
// word, and the swapped word stored is the Siren word high byte first.
void cmcc_repack(const uint8_t *input, uint8_t *frame_bytes) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the remote's words are little-endian");
#pragma GCC unroll 20
  for (int k = 0; k < cmcc_packet_words; ++k) {
    uint16_t word;
    memcpy(&word, input + 2 * cmcc_word_order[k], sizeof word);
    word = __builtin_bswap16(static_cast<uint16_t>(word ^ cmcc_word_mask));
    memcpy(frame_bytes + 2 * k, &word, sizeof word);
  }
}

static_assert(cmcc_frame_samples == pcm_frame_samples && cmcc_output_bytes == pcm_frame_bytes,
              "a Siren frame's PCM output is one pcm_output.h frame");

int cmcc_convert_samples(const float *samples, uint8_t *output) {
  return pcm_write_frame(samples, output);
}

int cmcc_frame_to_pcm(const AVFrame *frame, uint8_t *output) {
  // The decoder's sample_rate is not examined: the remote's rate is fixed.
  if (frame->nb_samples != cmcc_frame_samples) return AVERROR_INVALIDDATA;
  if (frame->ch_layout.nb_channels != 1) return AVERROR_INVALIDDATA;
  if (frame->format != AV_SAMPLE_FMT_FLT && frame->format != AV_SAMPLE_FMT_FLTP)
    return AVERROR_INVALIDDATA;
  return cmcc_convert_samples(reinterpret_cast<const float *>(frame->extended_data[0]), output);
}

cmcc_decoder *cmcc_decoder_create(void) {
  if ((avcodec_version() >> 16) != LIBAVCODEC_VERSION_MAJOR) return nullptr;
  if ((avutil_version() >> 16) != LIBAVUTIL_VERSION_MAJOR) return nullptr;
  return reinterpret_cast<cmcc_decoder *>(codec_adapter_create(&cmcc_settings));
}

int cmcc_decoder_decode(cmcc_decoder *decoder, const uint8_t *input, int input_size,
                        uint8_t *output, int output_capacity) {
  if (!decoder || !input || input_size != cmcc_packet_bytes || !output ||
      output_capacity < cmcc_output_bytes)
    return AVERROR(EINVAL);
  codec_adapter *adapter = adapter_of(decoder);

  int result = codec_adapter_new_packet(adapter, cmcc_packet_bytes);
  if (result < 0) return result;
  cmcc_repack(input, adapter->packet->data);

  result = codec_adapter_send_and_receive(adapter);
  if (result < 0) return result;

  result = cmcc_frame_to_pcm(adapter->frame, output);
  codec_adapter_drain(adapter);
  return result;
}

void cmcc_decoder_destroy(cmcc_decoder *decoder) {
  codec_adapter_destroy(adapter_of(decoder));
}
