// remote_pass: 16 kHz speech through one remote family, as a host receives it.
//
//   remote_pass FAMILY INPUT OUTPUT [INPUT OUTPUT ...]
//
// FAMILY is nanosic, r22 or cmcc. Each INPUT (a 16 kHz mono 16-bit WAV file) is encoded as the
// family's packets and decoded by the family's decoder library (remote_families.h); OUTPUT
// receives the decoded audio as a WAV file, with the codec's delay left in it. Many pairs in one
// call spare the start-up of a process per file.
//
// Exit status: 0 done; 2 bad command line; 3 an input cannot be read or is not 16 kHz mono
// 16-bit; 4 the family's encoder or decoder failed; 5 an output cannot be written.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "remote_families.h"
#include "wav_file.h"

namespace {

enum exit_status {
  exit_done = 0,
  exit_usage = 2,
  exit_input = 3,
  exit_transfer = 4,
  exit_output = 5,
};

bool family_named(const char *name, remote_family *family) {
  for (remote_family f : remote_families) {
    if (strcmp(name, remote_family_name(f)) == 0) {
      *family = f;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  remote_family family;
  if (argc < 4 || argc % 2 != 0 || !family_named(argv[1], &family)) {
    fprintf(stderr, "usage: remote_pass nanosic|r22|cmcc INPUT OUTPUT [INPUT OUTPUT ...]\n");
    return exit_usage;
  }
  for (int i = 2; i < argc; i += 2) {
    std::vector<int16_t> pcm;
    std::string error;
    if (!wav_read_16k_mono(argv[i], &pcm, &error)) {
      fprintf(stderr, "remote_pass: %s: %s\n", argv[i], error.c_str());
      return exit_input;
    }
    remote_transfer transfer;
    if (!remote_transfer_pcm(family, pcm.data(), pcm.size(), &transfer)) {
      fprintf(stderr, "remote_pass: %s: %s\n", argv[i], transfer.error.c_str());
      return exit_transfer;
    }
    if (!wav_write_mono(argv[i + 1], transfer.pcm.data(), transfer.pcm.size(), 16000)) {
      fprintf(stderr, "remote_pass: cannot write %s\n", argv[i + 1]);
      return exit_output;
    }
  }
  return exit_done;
}
