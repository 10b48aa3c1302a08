// remote_packets: 16 kHz mono 16-bit WAV in, the packets a voice remote of one family sends out.
//
//   remote_packets nanosic|r22|cmcc|siren INPUT.wav OUTPUT
//
// OUTPUT receives the packets back to back (60 bytes each for nanosic, 57 for r22, 40 for cmcc),
// with one packet of silence appended for the codec's delay: the input files of the host example.
// The packets come from the project's own encoders (the Nanosic encoder; libsbc's mSBC; the Siren
// layout re-packed as a CMCC remote sends it). siren gives the Siren frames that the cmcc packets
// are made from, in the layout FFmpeg's "siren" decoder reads (40 bytes each): the reference the
// instruction-count benchmark holds remote_cmcc to.
//
// Exit status: 0 done; 2 bad command line; 3 input unreadable or not 16 kHz mono 16-bit;
// 4 encoder failed; 5 output not writable.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "remote_families.h"
#include "wav_file.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: remote_packets nanosic|r22|cmcc|siren INPUT.wav OUTPUT\n");
    return 2;
  }
  const bool siren = strcmp(argv[1], "siren") == 0;
  const remote_family *family = nullptr;
  for (const remote_family &candidate : remote_families) {
    if (strcmp(argv[1], remote_family_name(candidate)) == 0) family = &candidate;
  }
  if (family == nullptr && !siren) {
    fprintf(stderr, "remote_packets: unknown family %s\n", argv[1]);
    return 2;
  }
  std::vector<int16_t> pcm;
  std::string error;
  if (!wav_read_16k_mono(argv[2], &pcm, &error)) {
    fprintf(stderr, "remote_packets: %s\n", error.c_str());
    return 3;
  }
  std::vector<uint8_t> packets;
  const bool encoded =
      siren ? remote_siren_frames(pcm.data(), pcm.size(), &packets)
            : remote_encode_packets(*family, pcm.data(), pcm.size(), &packets, &error);
  if (!encoded) {
    if (siren) error = "the encoder wrote no whole frame";
    fprintf(stderr, "remote_packets: %s\n", error.c_str());
    return 4;
  }
  FILE *output = fopen(argv[3], "wb");
  bool written =
      output != nullptr && fwrite(packets.data(), 1, packets.size(), output) == packets.size();
  if (output != nullptr) written = fclose(output) == 0 && written;
  if (!written) {
    fprintf(stderr, "remote_packets: cannot write %s\n", argv[3]);
    return 5;
  }
  return 0;
}
