/* Decoder of the Nanosic voice remotes' audio: 60-byte frames (20 ms) in, 320 samples of 16 kHz
 * mono signed 16-bit little-endian PCM out.
 *
 * The library file is named libremote_nanosic-avutil<major>.so after the libavutil major it was
 * built against; create returns NULL when it runs against any other libavutil major.
 *
 * A decoder object serves one stream and one thread at a time; distinct objects are independent.
 * The caller owns the buffers, and no pointer to them is kept after a call returns.
 *
 * The header is C89, C99 and C++. Hosts load the library with dlopen; docs/PROTOCOL.md gives the
 * calls, the result codes and the rule for choosing the library file. */
#ifndef REMOTE_NANOSIC_H
#define REMOTE_NANOSIC_H

#include <stdint.h>

#if defined(__GNUC__)
#define NANOSIC_EXPORT __attribute__((visibility("default")))
#else
#define NANOSIC_EXPORT
#endif

/* One frame in, one block of PCM out: 20 ms at 16000 samples per second. */
#define NANOSIC_FRAME_BYTES 60
#define NANOSIC_FRAME_SAMPLES 320
#define NANOSIC_PCM_BYTES 640

/* Result codes of nanosic_decoder_decode besides NANOSIC_PCM_BYTES: FFmpeg's AVERROR(EINVAL) and
 * AVERROR_INVALIDDATA, so that a host need not include FFmpeg's headers to compare with them. */
#define NANOSIC_ERROR_INVALID_ARGUMENT (-22)
#define NANOSIC_ERROR_INVALID_DATA (-1094995529)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nanosic_decoder nanosic_decoder;

/* A new decoder, or NULL on any failure (another libavutil major, no memory, no transform). */
NANOSIC_EXPORT nanosic_decoder *nanosic_decoder_create(void);

/* Decodes one frame of exactly 60 bytes into the first 640 bytes of output.
 * Returns 640 on success (a concealed frame is a success too),
 * -22 (AVERROR(EINVAL)) for a null pointer, an input_size other than 60 or an output_capacity
 *     below 640, in which case nothing was read or written,
 * AVERROR_INVALIDDATA when the frame cannot be decoded; no audio comes from it. */
NANOSIC_EXPORT int nanosic_decoder_decode(nanosic_decoder *decoder, const uint8_t *input,
                                          int input_size, uint8_t *output, int output_capacity);

/* Frames concealed since create; 0 for NULL. */
NANOSIC_EXPORT uint32_t nanosic_decoder_concealed_count(const nanosic_decoder *decoder);

/* Releases the decoder; NULL is allowed. */
NANOSIC_EXPORT void nanosic_decoder_destroy(nanosic_decoder *decoder);

/* The exports' types, for a host that finds them with dlsym (docs/PROTOCOL.md, section 2). */
typedef nanosic_decoder *(*nanosic_decoder_create_fn)(void);
typedef int (*nanosic_decoder_decode_fn)(nanosic_decoder *decoder, const uint8_t *input,
                                         int input_size, uint8_t *output, int output_capacity);
typedef uint32_t (*nanosic_decoder_concealed_count_fn)(const nanosic_decoder *decoder);
typedef void (*nanosic_decoder_destroy_fn)(nanosic_decoder *decoder);

#ifdef __cplusplus
}
#endif

#endif
