// Decodes a number of packets with one decoder, for counting the instructions it executes under
// qemu-user (count_plugin.c):
//
//   count_decodes [--pool DIR] SUBJECT PACKETS [OBJECTS_FILE]
//
// SUBJECT is a library (remote_nanosic, remote_cmcc, remote_r22), loaded with dlopen as a host
// loads it, or an FFmpeg decoder driven directly with the calls the libraries make
// (ffmpeg_siren on the Siren frames that remote_cmcc hands it, ffmpeg_sbc on the mSBC frames of
// remote_r22; ffmpeg_siren_drained and ffmpeg_sbc_drained add the libraries' drain). The
// packets are a pool of 250 of each family taken in turn from the start: one piece of music
// (benchmark_inputs.h), or with --pool the packets of the files nanosic.packets, siren.packets
// and r22.packets in DIR (60-byte Nanosic, 40-byte Siren and 57-byte mSBC frames back to back,
// 250 of each; bench/instruction_count/speech holds such a pool). The CMCC packets are made from
// the Siren frames, so that FFmpeg's "siren" gets exactly the frames remote_cmcc hands it.
// Everything before the first packet is the same whatever PACKETS is, so the difference of two
// counts is the cost of the packets alone; with PACKETS a multiple of 250 it does not depend on
// where in the pool the counts end.
//
// OBJECTS_FILE receives, at the end, the executable address ranges of every loaded object, one
// "START END NAME" line each, for the plugin's objects= argument. Prints the packets decoded and
// failed; exits with 0 when none failed, 1 when some did, the decoder did not open or a pool file
// cannot be read or does not hold 250 packets, and 2 for a bad command line.
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "benchmark_inputs.h"
#include "decoder_library.h"
#include "ffmpeg_direct.h"

namespace {

const int packet_pool_size = 250;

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

bool read_pool_file(const char *directory, const char *name, size_t packet_bytes,
                    packet_list *packets) {
  const std::string path = std::string(directory) + "/" + name;
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) {
    fprintf(stderr, "count_decodes: cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> packet(packet_bytes);
  size_t got;
  while ((got = fread(packet.data(), 1, packet_bytes, file)) == packet_bytes)
    packets->push_back(packet);
  const bool whole = got == 0 && feof(file);
  fclose(file);
  if (!whole || packets->size() != static_cast<size_t>(packet_pool_size)) {
    fprintf(stderr, "count_decodes: %s does not hold %d packets of %zu bytes\n", path.c_str(),
            packet_pool_size, packet_bytes);
    return false;
  }
  return true;
}

// The pool that a subject decodes: made from the music, or read from pool_directory when it is
// not null.
bool make_pool(subject_kind kind, const char *pool_directory, packet_list *pool) {
  switch (kind) {
    case nanosic_library_kind:
      if (pool_directory) return read_pool_file(pool_directory, "nanosic.packets", 60, pool);
      *pool = benchmark_nanosic_frames(packet_pool_size);
      return true;
    case siren_kind:
      if (pool_directory) return read_pool_file(pool_directory, "siren.packets", 40, pool);
      *pool = benchmark_siren_frames(packet_pool_size);
      return true;
    case cmcc_library_kind: {
      packet_list siren_frames;
      if (!make_pool(siren_kind, pool_directory, &siren_frames)) return false;
      *pool = benchmark_cmcc_packets(siren_frames);
      return true;
    }
    case r22_library_kind:
    case sbc_kind:
      if (pool_directory) return read_pool_file(pool_directory, "r22.packets", 57, pool);
      *pool = benchmark_msbc_frames(packet_pool_size);
      return true;
  }
  return false;
}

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

bool count_library_decodes(subject_kind kind, const packet_list &pool, long count, tally *result) {
  uint8_t output[640];
  std::string error;
  if (kind == nanosic_library_kind) {
    nanosic_library library;
    if (!nanosic_library_open(REMOTE_NANOSIC_PATH, &library, &error))
      return report_open_failure(REMOTE_NANOSIC_PATH, error);
    nanosic_decoder *decoder = library.create();
    if (!decoder) return report_open_failure("remote_nanosic", "create failed");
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
  *result = decode_packets(pool, count, [&](const std::vector<uint8_t> &packet) {
    return library.decode(decoder, packet.data(), 57, output, sizeof output) == 240;
  });
  library.destroy(decoder);
  return true;
}

bool count_direct_decodes(subject_kind kind, bool drained, const packet_list &pool, long count,
                          tally *result) {
  const bool siren = kind == siren_kind;
  direct_decoder direct = direct_decoder_open(siren ? "siren" : "sbc", siren ? 16000 : 0);
  if (!direct.codec_ctx || !direct.packet || !direct.frame || !avcodec_is_open(direct.codec_ctx))
    return report_open_failure(siren ? "siren" : "sbc", "FFmpeg's decoder did not open");
  auto call = drained ? ffmpeg_decode_packet_and_drain : ffmpeg_decode_packet;
  *result = decode_packets(pool, count, [&](const std::vector<uint8_t> &packet) {
    return call(direct.codec_ctx, direct.packet, direct.frame, packet.data(),
                static_cast<int>(packet.size())) >= 0;
  });
  direct_decoder_close(&direct);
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
  const char *pool_directory = nullptr;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--pool") == 0) {
    pool_directory = argv[2];
    first = 3;
  }
  const subject *chosen = nullptr;
  if (argc - first == 2 || argc - first == 3) {
    for (const subject &candidate : subjects)
      if (strcmp(argv[first], candidate.name) == 0) chosen = &candidate;
  }
  char *end = nullptr;
  const long count = chosen ? strtol(argv[first + 1], &end, 10) : 0;
  if (!chosen || !end || *end != '\0' || count < 0) {
    fprintf(stderr, "usage: count_decodes [--pool DIR] SUBJECT PACKETS [OBJECTS_FILE]\nsubjects:");
    for (const subject &candidate : subjects) fprintf(stderr, " %s", candidate.name);
    fprintf(stderr, "\n");
    return 2;
  }
  const char *objects_path = argc - first == 3 ? argv[first + 2] : nullptr;

  packet_list pool;
  if (!make_pool(chosen->kind, pool_directory, &pool)) return 1;
  tally result;
  const bool opened =
      chosen->kind == siren_kind || chosen->kind == sbc_kind
          ? count_direct_decodes(chosen->kind, chosen->drained, pool, count, &result)
          : count_library_decodes(chosen->kind, pool, count, &result);
  if (!opened) return 1;

  if (objects_path) {
    FILE *objects = fopen(objects_path, "w");
    if (!objects) {
      fprintf(stderr, "count_decodes: cannot write %s\n", objects_path);
      return 1;
    }
    dl_iterate_phdr(write_object, objects);
    fclose(objects);
  }
  printf("%s: %ld packets decoded, %ld failed\n", chosen->name, result.decoded, result.failed);
  return result.failed == 0 ? 0 : 1;
}
