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

/* The opened library's calls, each through the type its header gives it. */
static nanosic_decoder_create_fn nanosic_create;
static nanosic_decoder_decode_fn nanosic_decode;
static nanosic_decoder_destroy_fn nanosic_destroy;
static r22_decoder_create_fn r22_create;
static r22_decoder_decode_fn r22_decode;
static r22_decoder_destroy_fn r22_destroy;
static cmcc_decoder_create_fn cmcc_create;
static cmcc_decoder_decode_fn cmcc_decode;
static cmcc_decoder_destroy_fn cmcc_destroy;

/* Finds the family's three exports (family is 'n', 'r' or 'c'); 0 when one is missing. dlsym
 * returns an object pointer; POSIX guarantees that it converts to a function pointer. */
static int find_calls(void *library, char family) {
  if (family == 'n') {
    *(void **)&nanosic_create = dlsym(library, "nanosic_decoder_create");
    *(void **)&nanosic_decode = dlsym(library, "nanosic_decoder_decode");
    *(void **)&nanosic_destroy = dlsym(library, "nanosic_decoder_destroy");
    return nanosic_create != NULL && nanosic_decode != NULL && nanosic_destroy != NULL;
  }
  if (family == 'r') {
    *(void **)&r22_create = dlsym(library, "r22_decoder_create");
    *(void **)&r22_decode = dlsym(library, "r22_decoder_decode");
    *(void **)&r22_destroy = dlsym(library, "r22_decoder_destroy");
    return r22_create != NULL && r22_decode != NULL && r22_destroy != NULL;
  }
  *(void **)&cmcc_create = dlsym(library, "cmcc_decoder_create");
  *(void **)&cmcc_decode = dlsym(library, "cmcc_decoder_decode");
  *(void **)&cmcc_destroy = dlsym(library, "cmcc_decoder_destroy");
  return cmcc_create != NULL && cmcc_decode != NULL && cmcc_destroy != NULL;
}

static void *create(char family) {
  if (family == 'n') return nanosic_create();
  if (family == 'r') return r22_create();
  return cmcc_create();
}

static int decode(char family, void *decoder, const uint8_t *packet, int size, uint8_t *output,
                  int capacity) {
  if (family == 'n')
    return nanosic_decode((nanosic_decoder *)decoder, packet, size, output, capacity);
  if (family == 'r') return r22_decode((r22_decoder *)decoder, packet, size, output, capacity);
  return cmcc_decode((cmcc_decoder *)decoder, packet, size, output, capacity);
}

static void destroy(char family, void *decoder) {
  if (family == 'n')
    nanosic_destroy((nanosic_decoder *)decoder);
  else if (family == 'r')
    r22_destroy((r22_decoder *)decoder);
  else
    cmcc_destroy((cmcc_decoder *)decoder);
}

int main(int argc, char **argv) {
  const char *family = argc == 4 ? argv[1] : "", *ffmpeg;
  int packet_bytes, output_bytes, written;
  unsigned major;
  char path[4096];
  void *library, *decoder;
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
  decoder = find_calls(library, family[0]) ? create(family[0]) : NULL;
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
    destroy(family[0], decoder);
    dlclose(library);
    return 1;
  }
  /* One call per packet, in arrival order, all on the same decoder. */
  for (p = 0; p < count; ++p) {
    int result = decode(family[0], decoder, packets + p * (size_t)packet_bytes, packet_bytes,
                        pcm + pcm_bytes, output_bytes);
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
  destroy(family[0], decoder);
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
