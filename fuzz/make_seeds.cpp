// Writes the seed corpora of the fuzz targets from the project's own encoders: the Nanosic
// encoder for Nanosic frames and for Siren frames (re-packed into CMCC packets for remote_cmcc),
// libsbc's mSBC encoder for remote_r22.
//
//   fuzz_make_seeds CORPUS_DIR
//
// CORPUS_DIR/<target>/ must exist for every target; the files are named after their signal.
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "cmcc_byte_rule.h"
#include "fuzz_input.h"
#include "nanosic_encoder.h"
#include "sbc_frames.h"

extern "C" {
#include <sbc/sbc.h>
}

namespace {

constexpr int block_samples = 320;

struct signal {
  const char *name;
  double (*sample)(int n);
};

double silence(int) {
  return 0;
}
double quiet_tone(int n) {
  return 3000 * sin(2 * M_PI * 440 * n / 16000.0);
}
double loud_tone(int n) {
  return 20000 * sin(2 * M_PI * 1000 * n / 16000.0);
}
double high_tone(int n) {
  return 12000 * sin(2 * M_PI * 3500 * n / 16000.0);
}
double chirp(int n) {
  return 15000 * sin(0.0004 * n * n);
}
double noise(int n) {
  unsigned x = (unsigned)n * 2654435761u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return (double)(int)(x % 16001) - 8000;
}
double clicks(int n) {
  return n % 97 == 0 ? 30000 : 0;
}
double full_square(int n) {
  return (n / 40) % 2 ? 32767 : -32768;
}

const signal signals[] = {
    {"silence", silence},     {"quiet_tone", quiet_tone},
    {"loud_tone", loud_tone}, {"high_tone", high_tone},
    {"chirp", chirp},         {"noise", noise},
    {"clicks", clicks},       {"full_square", full_square},
};

std::vector<int16_t> samples_of(const signal &s, int count) {
  std::vector<int16_t> pcm(count);
  for (int n = 0; n < count; n++) pcm[n] = (int16_t)lrint(s.sample(n));
  return pcm;
}

// Frames of the Nanosic encoder, one per 320 samples; the first carries the silent history.
std::vector<std::vector<uint8_t>> encode_frames(int format, const signal &s, int count) {
  nanosic_encoder *encoder = nanosic_encoder_create(format);
  std::vector<int16_t> pcm = samples_of(s, count * block_samples);
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < count; k++) {
    uint8_t frame[64];
    int bytes =
        nanosic_encoder_encode(encoder, &pcm[k * block_samples], frame, sizeof frame, nullptr);
    frames.emplace_back(frame, frame + bytes);
  }
  nanosic_encoder_destroy(encoder);
  return frames;
}

std::vector<std::vector<uint8_t>> msbc_frames(const signal &s, int count) {
  std::vector<uint8_t> bytes = msbc_encode(samples_of(s, count * msbc_frame_samples));
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + msbc_frame_bytes <= bytes.size(); at += msbc_frame_bytes)
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + msbc_frame_bytes);
  return frames;
}

std::vector<uint8_t> cmcc_packet(const std::vector<uint8_t> &siren) {
  cmcc_bytes frame;
  std::copy(siren.begin(), siren.end(), frame.begin());
  cmcc_bytes packet = remote_packet_of_siren_frame(frame);
  return std::vector<uint8_t>(packet.begin(), packet.end());
}

// A call sequence over the frames: mostly right-sized decodes with growing capacities, and
// after the second frame one call of each other kind, picked by the signal's number.
std::vector<uint8_t> call_sequence(const std::vector<std::vector<uint8_t>> &frames, int variant) {
  std::vector<uint8_t> input;
  for (size_t k = 0; k < frames.size(); k++) {
    input.push_back((uint8_t)(api_op_decode | (k << 3)));
    input.insert(input.end(), frames[k].begin(), frames[k].end());
    if (k != 1) continue;
    int kind = api_op_wrong_size + variant % 4;
    input.push_back((uint8_t)kind);
    if (kind == api_op_recreate) continue;
    input.push_back((uint8_t)(variant * 37));
    input.insert(input.end(), frames[k].begin(), frames[k].end());
  }
  return input;
}

std::vector<uint8_t> concatenated(const std::vector<std::vector<uint8_t>> &frames) {
  std::vector<uint8_t> input;
  for (const std::vector<uint8_t> &frame : frames)
    input.insert(input.end(), frame.begin(), frame.end());
  return input;
}

bool write_seed(const std::string &dir, const char *target, const char *name,
                const std::vector<uint8_t> &bytes) {
  std::string path = dir + "/" + target + "/" + name;
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_make_seeds CORPUS_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  int variant = 0;
  for (const signal &s : signals) {
    std::vector<std::vector<uint8_t>> nanosic = encode_frames(nanosic_encoder_format_nanosic, s, 4);
    std::vector<std::vector<uint8_t>> siren = encode_frames(nanosic_encoder_format_siren, s, 6);
    std::vector<std::vector<uint8_t>> msbc = msbc_frames(s, 8);
    std::vector<std::vector<uint8_t>> cmcc;
    for (const std::vector<uint8_t> &frame : siren) cmcc.push_back(cmcc_packet(frame));

    // The Siren stream: plain frames, the last one also in a made-consistent and a broken-filler
    // variant of the control byte.
    std::vector<uint8_t> siren_input;
    for (size_t k = 0; k < siren.size(); k++) {
      uint8_t control = 0;
      if (k + 1 == siren.size())
        control = (uint8_t)(variant % 2 ? siren_control_make_consistent
                                        : siren_control_make_consistent |
                                              siren_control_break_filler | (variant << 2));
      siren_input.push_back(control);
      siren_input.insert(siren_input.end(), siren[k].begin(), siren[k].end());
    }

    ok = write_seed(dir, "nanosic_api", s.name, call_sequence(nanosic, variant)) && ok;
    ok = write_seed(dir, "cmcc_api", s.name,
                    call_sequence(std::vector<std::vector<uint8_t>>(cmcc.begin(), cmcc.begin() + 4),
                                  variant)) &&
         ok;
    ok = write_seed(dir, "r22_api", s.name,
                    call_sequence(std::vector<std::vector<uint8_t>>(msbc.begin(), msbc.begin() + 4),
                                  variant)) &&
         ok;
    ok = write_seed(dir, "nanosic_siren_diff", s.name, siren_input) && ok;
    ok = write_seed(dir, "cmcc_diff", s.name, concatenated(cmcc)) && ok;
    ok = write_seed(dir, "r22_diff", s.name, concatenated(msbc)) && ok;
    variant++;
  }
  // 57-byte packets of plain SBC, which FFmpeg's "sbc" decoder reads too: one frame of another
  // shape, or several short frames in one packet, between mSBC frames.
  const struct {
    const char *name;
    plain_sbc_format format;
  } plain_cases[] = {
      {"plain_32khz", {SBC_FREQ_32000, SBC_BLK_8, SBC_SB_4, SBC_MODE_MONO, 51}},
      {"plain_stereo", {SBC_FREQ_16000, SBC_BLK_8, SBC_SB_8, SBC_MODE_STEREO, 45}},
      {"plain_three_frames", {SBC_FREQ_16000, SBC_BLK_4, SBC_SB_8, SBC_MODE_MONO, 22}},
  };
  std::vector<std::vector<uint8_t>> msbc = msbc_frames(signals[2], 2);
  for (const auto &c : plain_cases) {
    std::vector<uint8_t> plain = plain_sbc_frames(c.format, msbc_frame_bytes);
    std::vector<std::vector<uint8_t>> packets = {msbc[0], plain, msbc[1], plain};
    ok = write_seed(dir, "r22_api", c.name, call_sequence(packets, variant++)) && ok;
    ok = write_seed(dir, "r22_diff", c.name, concatenated(packets)) && ok;
  }

  if (!ok) fprintf(stderr, "fuzz_make_seeds: cannot write under %s\n", dir.c_str());
  return ok ? 0 : 1;
}
