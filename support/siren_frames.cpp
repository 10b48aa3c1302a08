#include "siren_frames.h"

#include <math.h>

#include "ffmpeg_direct.h"

siren_bytes random_bytes(std::mt19937 *random) {
  siren_bytes bytes;
  for (uint8_t &byte : bytes) byte = static_cast<uint8_t>((*random)() & 0xff);
  return bytes;
}

static float peak(const AVFrame *frame) {
  const float *samples = reinterpret_cast<const float *>(frame->extended_data[0]);
  float peak = 0;
  for (int i = 0; i < frame->nb_samples; ++i) peak = fmaxf(peak, fabsf(samples[i]));
  return peak;
}

// Most random frames that pass decode to near silence, so only frames with a
// peak above about -30 dBFS are kept, which exercises the conversion's range.
std::vector<siren_bytes> valid_siren_frames(int count) {
  std::mt19937 random(20240611);
  direct_decoder probe = direct_decoder_open("siren", 16000);
  std::vector<siren_bytes> frames;
  while (static_cast<int>(frames.size()) < count) {
    siren_bytes frame = random_bytes(&random);
    if (direct_decoder_decode(&probe, frame.data(), 40) == 0 && peak(probe.frame) > 0.03f)
      frames.push_back(frame);
  }
  direct_decoder_close(&probe);
  return frames;
}
