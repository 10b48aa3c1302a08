// remote_r22: decodes the R22 remotes' 57-byte mSBC frames into 16 kHz mono PCM
// through FFmpeg's "sbc" decoder.
#ifndef VOICE_REMOTE_R22_H
#define VOICE_REMOTE_R22_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define R22_DECODER_EXPORT __attribute__((visibility("default")))

typedef struct r22_decoder r22_decoder;

// Null when the libavcodec loaded has another major version than the one this
// build was made for, when FFmpeg has no "sbc" decoder, or when allocation fails.
R22_DECODER_EXPORT r22_decoder *r22_decoder_create(void);

// Decodes one 57-byte mSBC frame. Returns 240 (bytes of PCM written to output,
// 120 signed 16-bit little-endian samples), -22 for an invalid argument,
// AVERROR_INVALIDDATA for a frame that does not decode to 120 mono samples at
// 16 kHz, or FFmpeg's own error. On a failure output is untouched.
R22_DECODER_EXPORT int r22_decoder_decode(r22_decoder *decoder, const uint8_t *input,
                                          int input_size, uint8_t *output, int output_capacity);

// Accepts null.
R22_DECODER_EXPORT void r22_decoder_destroy(r22_decoder *decoder);

#ifdef __cplusplus
}
#endif

#endif
