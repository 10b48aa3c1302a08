/*
 * Builds repeatable decoder input: one synthetic melody is cut into frames and run through an
 * encoder for each packet family. The Siren and Nanosic families share one encoding loop, while
 * the CMCC packets are derived from Siren frames already made.
 */
#include "benchmark_inputs.h"

#include <math.h>

#include "cmcc_packet.h"
#include "nanosic_encoder.h"
#include "sbc_frames.h"

std::vector<int16_t> benchmark_melody(int samples) {
  const double notes[] = {440, 660, 990, 1320, 2000, 2970, 3960, 5200};
  std::vector<int16_t> pcm(samples);
  // The fixed seed gives the same samples on each run, so results can be compared.
  uint32_t noise = 1;
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // Adding up the phase keeps the wave continuous where the note changes. A note lasts 1600
    // samples, so sample 12800 is back at 440 Hz.
    phase += 2 * M_PI * notes[(i / 1600) % 8] / 16000.0;
    // The top ten noise bits give 0 to 1023, shifted to -512 to 511; the peak of about 9512 fits
    // in 16 bits.
    pcm[i] =
        static_cast<int16_t>(lrint(9000 * sin(phase) + (static_cast<int32_t>(noise >> 22) - 512)));
  }
  return pcm;
}

packet_list benchmark_msbc_frames(int count) {
  const std::vector<uint8_t> bytes = msbc_encode(benchmark_melody(count * msbc_frame_samples));
  packet_list frames;
  // Whole frames only: leftover bytes shorter than a frame are dropped.
  for (size_t at = 0; at + msbc_frame_bytes <= bytes.size(); at += msbc_frame_bytes)
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + msbc_frame_bytes);
  return frames;
}

static packet_list encoded_frames(int format, int count) {
  std::vector<int16_t> pcm = benchmark_melody(count * nanosic_encoder_frame_samples);
  // One encoder serves the whole run, so any state it keeps carries from frame to frame.
  nanosic_encoder *encoder = nanosic_encoder_create(format);
  const int frame_bytes = nanosic_encoder_frame_bytes(format);
  packet_list frames;
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame(frame_bytes);
    nanosic_encoder_encode(encoder, &pcm[f * nanosic_encoder_frame_samples], frame.data(),
                           frame_bytes, nullptr);
    frames.push_back(frame);
  }
  nanosic_encoder_destroy(encoder);
  return frames;
}

packet_list benchmark_siren_frames(int count) {
  return encoded_frames(nanosic_encoder_format_siren, count);
}

packet_list benchmark_nanosic_frames(int count) {
  return encoded_frames(nanosic_encoder_format_nanosic, count);
}

packet_list benchmark_cmcc_packets(const packet_list &siren_frames) {
  packet_list packets;
  for (const std::vector<uint8_t> &siren : siren_frames) {
    std::vector<uint8_t> packet(40);
    cmcc_packet_from_siren_frame(siren.data(), packet.data());
    packets.push_back(packet);
  }
  return packets;
}
