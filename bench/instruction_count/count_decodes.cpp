// Decodes a number of packets with one decoder, for counting the instructions it executes under
// qemu-user (count_plugin.c):
//
//   count_decodes SUBJECT PACKETS [OBJECTS_FILE]
//
// SUBJECT is a library (remote_nanosic, remote_cmcc, remote_r22), loaded with dlopen as a host
// loads it, or an FFmpeg decoder driven directly with the calls the libraries make
// (ffmpeg_siren on the Siren frames that remote_cmcc hands it, ffmpeg_sbc on the mSBC frames of
// remote_r22; ffmpeg_siren_drained and ffmpeg_sbc_drained add the libraries' drain). The
// packets are one piece of music (benchmark_inputs.h), a pool of 250 taken in turn from the
// start. Everything before the first packet is the same whatever PACKETS is, so the difference
// of two counts is the cost of the packets alone.
//
// OBJECTS_FILE receives, at the end, the executable address ranges of every loaded object, one
// "START END NAME" line each, for the plugin's objects= argument. Prints the packets decoded and
// failed; exits with 0 when none failed, 1 when some did or the decoder did not open, and 2 for
// a bad command line.
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "benchmark_inputs.h"
#include "decoder_library.h"

namespace {

const int packet_pool = 250;

enum subject_kind {
  nanosic_library_kind,
  cmcc_library_kind,
  r22_library_kind,
  siren_kind,
  sbc_kind
};

struct subject {
  const char *name;
  subject_kind kind;
  bool drained;
};

const subject subjects[] = {
    {"remote_nanosic", nanosic_library_kind, false}, {"remote_cmcc", cmcc_library_kind, false},
    {"remote_r22", r22_library_kind, false},         {"ffmpeg_siren", siren_kind, false},
    {"ffmpeg_siren_drained", siren_kind, true},      {"ffmpeg_sbc", sbc_kind, false},
    {"ffmpeg_sbc_drained", sbc_kind, true},
};

struct tally {
  long decoded = 0;
  long failed = 0;
};

// The same loop for every subject, so that what it adds per packet is the same for all.
template <typename DecodeSucceeds>
tally decode_packets(const packet_list &pool, long count, DecodeSucceeds decode_succeeds) {
  tally result;
  size_t next = 0;
  for (long i = 0; i < count; ++i) {
    if (decode_succeeds(pool[next]))
      result.decoded++;
    else
      result.failed++;
    next = next + 1 == pool.size() ? 0 : next + 1;
  }
  return result;
}

bool report_open_failure(const char *what, const std::string &error) {
  fprintf(stderr, "count_decodes: %s: %s\n", what, error.c_str());
  return false;
}

bool count_library_decodes(subject_kind kind, long count, tally *result) {
  uint8_t output[640];
  std::string error;
  if (kind == nanosic_library_kind) {
    nanosic_library library;
    if (!nanosic_library_open(REMOTE_NANOSIC_PATH, &library, &error))
      return report_open_failure(REMOTE_NANOSIC_PATH, error);
    nanosic_decoder *decoder = library.create();
    if (!decoder) return report_open_failure("remote_nanosic", "create failed");
    const packet_list pool = benchmark_nanosic_frames(packet_pool);
    *result = decode_packets(pool, count, [&](const std::vector<uint8_t> &packet) {
      return library.decode(decoder, packet.data(), 60, output, sizeof output) == 640;
    });
    library.destroy(decoder);
    return true;
  }
  if (kind == cmcc_library_kind) {
    cmcc_library library;
    if (!cmcc_library_open(REMOTE_CMCC_PATH, &library, &error))
      return report_open_failure(REMOTE_CMCC_PATH, error);
    cmcc_decoder *decoder = library.create();
    if (!decoder) return report_open_failure("remote_cmcc", "create failed");
    const packet_list pool = benchmark_cmcc_packets(benchmark_siren_frames(packet_pool));
    *result = decode_packets(pool, count, [&](const std::vector<uint8_t> &packet) {
      return library.decode(decoder, packet.data(), 40, output, sizeof output) == 640;
    });
    library.destroy(decoder);
    return true;
  }
  r22_library library;
  if (!r22_library_open(REMOTE_R22_PATH, &library, &error))
    return report_open_failure(REMOTE_R22_PATH, error);
  r22_decoder *decoder = library.create();
  if (!decoder) return report_open_failure("remote_r22", "create failed");
  const packet_list pool = benchmark_msbc_frames(packet_pool);
  *result = decode_packets(pool, count, [&](const std::vector<uint8_t> &packet) {
    return library.decode(decoder, packet.data(), 57, output, sizeof output) == 240;
  });
  library.destroy(decoder);
  return true;
}

bool count_direct_decodes(subject_kind kind, bool drained, long count, tally *result) {
  const bool siren = kind == siren_kind;
  const packet_list pool =
      siren ? benchmark_siren_frames(packet_pool) : benchmark_msbc_frames(packet_pool);
  ffmpeg_direct direct = ffmpeg_direct_open(siren ? "siren" : "sbc", siren ? 16000 : 0);
  if (!direct.context || !direct.packet || !direct.frame || !avcodec_is_open(direct.context))
    return report_open_failure(siren ? "siren" : "sbc", "FFmpeg's decoder did not open");
  auto call = drained ? ffmpeg_decode_packet_and_drain : ffmpeg_decode_packet;
  *result = decode_packets(pool, count, [&](const std::vector<uint8_t> &packet) {
    return call(direct.context, direct.packet, direct.frame, packet.data(),
                static_cast<int>(packet.size())) >= 0;
  });
  ffmpeg_direct_close(&direct);
  return true;
}

// The executable segments of every loaded object.
int write_object(struct dl_phdr_info *info, size_t, void *data) {
  FILE *file = static_cast<FILE *>(data);
  const char *path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "count_decodes";
  const char *slash = strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
    unsigned long long start = info->dlpi_addr + header.p_vaddr;
    fprintf(file, "%llx %llx %s\n", start, start + header.p_memsz, name);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const subject *chosen = nullptr;
  if (argc == 3 || argc == 4) {
    for (const subject &candidate : subjects)
      if (strcmp(argv[1], candidate.name) == 0) chosen = &candidate;
  }
  char *end = nullptr;
  const long count = chosen ? strtol(argv[2], &end, 10) : 0;
  if (!chosen || !end || *end != '\0' || count < 0) {
    fprintf(stderr, "usage: count_decodes SUBJECT PACKETS [OBJECTS_FILE]\nsubjects:");
    for (const subject &candidate : subjects) fprintf(stderr, " %s", candidate.name);
    fprintf(stderr, "\n");
    return 2;
  }

  tally result;
  const bool opened = chosen->kind == siren_kind || chosen->kind == sbc_kind
                          ? count_direct_decodes(chosen->kind, chosen->drained, count, &result)
                          : count_library_decodes(chosen->kind, count, &result);
  if (!opened) return 1;

  if (argc == 4) {
    FILE *objects = fopen(argv[3], "w");
    if (!objects) {
      fprintf(stderr, "count_decodes: cannot write %s\n", argv[3]);
      return 1;
    }
    dl_iterate_phdr(write_object, objects);
    fclose(objects);
  }
  printf("%s: %ld packets decoded, %ld failed\n", chosen->name, result.decoded, result.failed);
  return result.failed == 0 ? 0 : 1;
}
