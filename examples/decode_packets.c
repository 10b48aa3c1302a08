/* decode_packets: a file of one voice-remote family's packets, decoded into a 16 kHz WAV file by
 * the decoder library whose build fits the FFmpeg that this process runs with.
 *
 *   decode_packets nanosic|r22|cmcc PACKETS OUT.wav
 *
 * PACKETS holds the packets back to back (60, 57 or 40 bytes each), as remote_packets writes
 * them. The calls, sizes and result codes are in PROTOCOL.md, section 2. Build it from the kit:
 *
 *   cc -std=c99 decode_packets.c -o decode_packets \
 *     $(pkg-config --cflags remote_nanosic remote_r22 remote_cmcc) \
 *     -DVOICE_LIBDIR="\"$(pkg-config --variable=libdir remote_nanosic)\"" \
 *     $(pkg-config --libs libavcodec libavutil) -ldl
 *
 * Exit status: 0 done, 1 failed (the message says why), 2 bad command line. */
#define _POSIX_C_SOURCE 200809L

#include "host_example.h"

#include <dlfcn.h>

#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>

#include <remote_cmcc.h>
#include <remote_nanosic.h>
#include <remote_r22.h>

#ifndef VOICE_LIBDIR
#define VOICE_LIBDIR "."
#endif

/* The three libraries' create, decode and destroy have one shape each, up to the object type. */
typedef void *(*create_fn)(void);
typedef int (*decode_fn)(void *, const uint8_t *, int, uint8_t *, int);
typedef void (*destroy_fn)(void *);

int main(int argc, char **argv) {
  const char *family = argc == 4 ? argv[1] : "", *ffmpeg;
  int packet_bytes, output_bytes, written;
  unsigned major;
  char path[4096], symbol[64];
  void *library, *decoder;
  create_fn create;
  decode_fn decode;
  destroy_fn destroy;
  uint8_t *packets, *pcm;
  size_t size = 0, count, p;
  uint32_t pcm_bytes = 0;
  unsigned long skipped = 0;

  if (strcmp(family, "nanosic") == 0) {
    ffmpeg = "avutil";
    packet_bytes = NANOSIC_FRAME_BYTES;
    output_bytes = NANOSIC_PCM_BYTES;
  } else if (strcmp(family, "r22") == 0) {
    ffmpeg = "avcodec";
    packet_bytes = R22_FRAME_BYTES;
    output_bytes = R22_PCM_BYTES;
  } else if (strcmp(family, "cmcc") == 0) {
    ffmpeg = "avcodec";
    packet_bytes = CMCC_PACKET_BYTES;
    output_bytes = CMCC_PCM_BYTES;
  } else {
    fprintf(stderr, "usage: decode_packets nanosic|r22|cmcc PACKETS OUT.wav\n");
    return 2;
  }

  /* The file-choice rule: the build whose name carries the major of the FFmpeg loaded here. */
  major = (strcmp(ffmpeg, "avutil") == 0 ? avutil_version() : avcodec_version()) >> 16;
  snprintf(path, sizeof path, "%s/libremote_%s-%s%u.so", VOICE_LIBDIR, family, ffmpeg, major);
  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "decode_packets: no build of remote_%s for lib%s %u: %s\n", family, ffmpeg,
            major, dlerror());
    return 1;
  }
  /* dlsym returns an object pointer; POSIX guarantees it converts to a function pointer. */
  snprintf(symbol, sizeof symbol, "%s_decoder_create", family);
  *(void **)&create = dlsym(library, symbol);
  snprintf(symbol, sizeof symbol, "%s_decoder_decode", family);
  *(void **)&decode = dlsym(library, symbol);
  snprintf(symbol, sizeof symbol, "%s_decoder_destroy", family);
  *(void **)&destroy = dlsym(library, symbol);
  decoder = create != NULL && decode != NULL && destroy != NULL ? create() : NULL;
  if (decoder == NULL) {
    fprintf(stderr,
            "decode_packets: %s refused to start: it was built for another FFmpeg major, FFmpeg "
            "lacks its decoder, or memory ran out\n",
            path);
    dlclose(library);
    return 1;
  }

  packets = read_file(argv[2], &size);
  count = size / (size_t)packet_bytes;
  pcm = malloc(count * (size_t)output_bytes + 1);
  if (packets == NULL || pcm == NULL) {
    fprintf(stderr, "decode_packets: %s\n",
            packets == NULL ? "cannot read the packet file" : "no memory");
    free(pcm);
    free(packets);
    destroy(decoder);
    dlclose(library);
    return 1;
  }
  /* One call per packet, in arrival order, all on the same decoder. */
  for (p = 0; p < count; ++p) {
    int result = decode(decoder, packets + p * (size_t)packet_bytes, packet_bytes, pcm + pcm_bytes,
                        output_bytes);
    if (result > 0) {
      pcm_bytes += (uint32_t)result;
    } else if (result != NANOSIC_ERROR_INVALID_ARGUMENT) { /* the same value in all three headers */
      /* The library's own verdict or FFmpeg's error (R22's "sbc" reports a damaged header with -2
       * or -3): this packet gives no audio, and the same decoder goes on with the next. */
      ++skipped;
    } else {
      /* Only a wrong call gives -22: a bug in this host, so nothing that follows can be trusted. */
      fprintf(stderr, "decode_packets: packet %lu: invalid argument (%d)\n", (unsigned long)p,
              result);
      break;
    }
  }
  destroy(decoder);
  dlclose(library);
  free(packets);

  written = p == count && write_wav(argv[3], pcm, pcm_bytes, 16000);
  free(pcm);
  if (p < count) return 1; /* stopped at a wrong call */
  if (!written) {
    fprintf(stderr, "decode_packets: cannot write %s\n", argv[3]);
    return 1;
  }
  printf("%s: %lu packets, %lu skipped, %lu samples\n", path + strlen(VOICE_LIBDIR) + 1,
         (unsigned long)count, skipped, (unsigned long)(pcm_bytes / 2));
  return 0;
}
