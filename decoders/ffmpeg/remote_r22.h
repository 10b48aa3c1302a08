/* remote_r22: decodes the R22 remotes' 57-byte mSBC frames into 16 kHz mono PCM through FFmpeg's
 * "sbc" decoder.
 *
 * The library file is named libremote_r22-avcodec<major>.so after the libavcodec major it was
 * built against; create returns NULL when it runs against any other libavcodec major.
 *
 * A decoder object serves one stream and one thread at a time; distinct objects are independent.
 * The caller owns the buffers, and no pointer to them is kept after a call returns.
 *
 * The header is C89, C99 and C++. Hosts load the library with dlopen; docs/PROTOCOL.md gives the
 * calls, the result codes and the rule for choosing the library file. */
#ifndef VOICE_REMOTE_R22_H
#define VOICE_REMOTE_R22_H

#include <stdint.h>

#if defined(__GNUC__)
#define R22_DECODER_EXPORT __attribute__((visibility("default")))
#else
#define R22_DECODER_EXPORT
#endif

/* One mSBC frame in, 7.5 ms of PCM out at 16000 samples per second. */
#define R22_FRAME_BYTES 57
#define R22_FRAME_SAMPLES 120
#define R22_PCM_BYTES 240

/* Result codes of r22_decoder_decode besides R22_PCM_BYTES: FFmpeg's AVERROR(EINVAL) and
 * AVERROR_INVALIDDATA. Any other negative result is FFmpeg's own error, passed through. */
#define R22_ERROR_INVALID_ARGUMENT (-22)
#define R22_ERROR_INVALID_DATA (-1094995529)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct r22_decoder r22_decoder;

/* NULL when the libavcodec loaded has another major version than the one this build was made
 * for, when FFmpeg has no "sbc" decoder, or when allocation fails. */
R22_DECODER_EXPORT r22_decoder *r22_decoder_create(void);

/* Decodes one 57-byte mSBC frame. Returns 240 (bytes of PCM written to output, 120 signed 16-bit
 * little-endian samples), -22 for an invalid argument, AVERROR_INVALIDDATA for a frame that does
 * not decode to 120 mono samples at 16 kHz, or FFmpeg's own error. On a failure output is
 * untouched. */
R22_DECODER_EXPORT int r22_decoder_decode(r22_decoder *decoder, const uint8_t *input,
                                          int input_size, uint8_t *output, int output_capacity);

/* Accepts NULL. */
R22_DECODER_EXPORT void r22_decoder_destroy(r22_decoder *decoder);

/* The exports' types, for a host that finds them with dlsym (docs/PROTOCOL.md, section 2). */
typedef r22_decoder *(*r22_decoder_create_fn)(void);
typedef int (*r22_decoder_decode_fn)(r22_decoder *decoder, const uint8_t *input, int input_size,
                                     uint8_t *output, int output_capacity);
typedef void (*r22_decoder_destroy_fn)(r22_decoder *decoder);

#ifdef __cplusplus
}
#endif

#endif
