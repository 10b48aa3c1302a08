// remote_cmcc: decodes the CMCC remotes' 40-byte packets into 16 kHz mono PCM by
// re-packing each into a Siren frame for FFmpeg's "siren" decoder.
#ifndef VOICE_REMOTE_CMCC_H
#define VOICE_REMOTE_CMCC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CMCC_DECODER_EXPORT __attribute__((visibility("default")))

typedef struct cmcc_decoder cmcc_decoder;

// Null when the libavcodec or the libavutil loaded has another major version than
// the ones this build was made for, when FFmpeg has no "siren" decoder, or when
// allocation fails.
CMCC_DECODER_EXPORT cmcc_decoder *cmcc_decoder_create(void);

// Decodes one 40-byte packet. Returns 640 (bytes of PCM written to output, 320
// signed 16-bit little-endian samples), -22 for an invalid argument,
// AVERROR_INVALIDDATA for a frame of the wrong shape or a sample that is not a
// finite number, or FFmpeg's own error. On a failure output is untouched, except
// that a non-finite sample leaves the samples before it written.
CMCC_DECODER_EXPORT int cmcc_decoder_decode(cmcc_decoder *decoder, const uint8_t *input,
                                            int input_size, uint8_t *output, int output_capacity);

// Accepts null.
CMCC_DECODER_EXPORT void cmcc_decoder_destroy(cmcc_decoder *decoder);

#ifdef __cplusplus
}
#endif

#endif
