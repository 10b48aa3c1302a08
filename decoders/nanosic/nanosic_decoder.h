// The Nanosic decoder object: its state between frames, the bit reader of the frame at hand and
// the buffers of the inverse transform.
#ifndef VOICE_DECODERS_NANOSIC_NANOSIC_DECODER_H
#define VOICE_DECODERS_NANOSIC_NANOSIC_DECODER_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <libavutil/tx.h>
}

#include "bit_reader.h"
#include "remote_nanosic.h"

// The field order is part of the layout contract: with it, sample_buffers lands on a multiple of
// 32 bytes on x86-64 (and of 16 on 32-bit ARM), which together with the alignment of av_mallocz is
// what av_tx wants from its buffers. No member may need more alignment than av_mallocz gives on
// every target, so nothing here carries alignas.
struct nanosic_decoder {
  frame_reader reader;
  int32_t power_bias;
  int32_t region_count;
  int32_t coefficient_gain;
  uint32_t noise_words[4];
  int32_t region_power[32];
  float region_rms[32];
  int32_t region_category[32];
  int32_t balance_order[32];
  float rms_table[64];
  float saved_coefficients[320];
  av_tx_fn transform;
  AVTXContext *transform_context;
  float sample_buffers[4][320];
  uint32_t concealed_frames;
  float *window;
  float *coefficients;
  float *current_output;
  float *previous_output;
};

#if defined(__x86_64__)
static_assert(offsetof(nanosic_decoder, sample_buffers) % 32 == 0,
              "av_tx needs 32-byte aligned buffers on x86-64");
#else
static_assert(offsetof(nanosic_decoder, sample_buffers) % 16 == 0,
              "av_tx needs 16-byte aligned buffers");
#endif

#endif
