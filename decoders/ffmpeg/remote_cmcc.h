/* remote_cmcc: decodes the CMCC remotes' 40-byte packets into 16 kHz mono PCM by re-packing each
 * into a Siren frame for FFmpeg's "siren" decoder.
 *
 * The library file is named libremote_cmcc-avcodec<major>.so after the libavcodec major it was
 * built against; create returns NULL when it runs against any other libavcodec major, or any
 * other libavutil major than the one built with.
 *
 * A decoder object serves one stream and one thread at a time; distinct objects are independent.
 * The caller owns the buffers, and no pointer to them is kept after a call returns.
 *
 * The header is C89, C99 and C++. Hosts load the library with dlopen; docs/PROTOCOL.md gives the
 * calls, the result codes and the rule for choosing the library file. */
#ifndef VOICE_REMOTE_CMCC_H
#define VOICE_REMOTE_CMCC_H

#include <stdint.h>

#if defined(__GNUC__)
#define CMCC_DECODER_EXPORT __attribute__((visibility("default")))
#else
#define CMCC_DECODER_EXPORT
#endif

/* One packet in, 20 ms of PCM out at 16000 samples per second. */
#define CMCC_PACKET_BYTES 40
#define CMCC_FRAME_SAMPLES 320
#define CMCC_PCM_BYTES 640

/* Result codes of cmcc_decoder_decode besides CMCC_PCM_BYTES: FFmpeg's AVERROR(EINVAL) and
 * AVERROR_INVALIDDATA. Any other negative result is FFmpeg's own error, passed through. */
#define CMCC_ERROR_INVALID_ARGUMENT (-22)
#define CMCC_ERROR_INVALID_DATA (-1094995529)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cmcc_decoder cmcc_decoder;

/* NULL when the libavcodec or the libavutil loaded has another major version than the ones this
 * build was made for, when FFmpeg has no "siren" decoder, or when allocation fails. */
CMCC_DECODER_EXPORT cmcc_decoder *cmcc_decoder_create(void);

/* Decodes one 40-byte packet. Returns 640 (bytes of PCM written to output, 320 signed 16-bit
 * little-endian samples), -22 for an invalid argument, AVERROR_INVALIDDATA for a frame of the
 * wrong shape or a sample that is not a finite number, or FFmpeg's own error. On a failure output
 * is untouched, except that a non-finite sample leaves the samples before it written. */
CMCC_DECODER_EXPORT int cmcc_decoder_decode(cmcc_decoder *decoder, const uint8_t *input,
                                            int input_size, uint8_t *output, int output_capacity);

/* Accepts NULL. */
CMCC_DECODER_EXPORT void cmcc_decoder_destroy(cmcc_decoder *decoder);

/* The exports' types, for a host that finds them with dlsym (docs/PROTOCOL.md, section 2). */
typedef cmcc_decoder *(*cmcc_decoder_create_fn)(void);
typedef int (*cmcc_decoder_decode_fn)(cmcc_decoder *decoder, const uint8_t *input, int input_size,
                                      uint8_t *output, int output_capacity);
typedef void (*cmcc_decoder_destroy_fn)(cmcc_decoder *decoder);

#ifdef __cplusplus
}
#endif

#endif
