/*
 * Brings mono 16-bit PCM to 16 kHz in one pass: the output vector is sized first, filled by one
 * convert call and one flush, then cut to the samples really written.
 */
#include "audio_files.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

constexpr int target_rate = 16000;

bool resample_to_16k(const int16_t *pcm, size_t samples, int sample_rate, std::vector<int16_t> *out,
                     std::string *error) {
  if (sample_rate == target_rate) {
    out->assign(pcm, pcm + samples);
    return true;
  }
  if (sample_rate <= 0) {
    *error = "cannot resample from a rate of " + std::to_string(sample_rate) + " Hz";
    return false;
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext *swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, target_rate, &mono, AV_SAMPLE_FMT_S16,
                          sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    *error = "libswresample refused " + std::to_string(sample_rate) + " Hz to 16 kHz";
    return false;
  }
  // libswresample gives an upper bound here, so the vector starts larger than needed. Both calls
  // below write through a pointer into it, so it must not be resized until they are done.
  const int room = swr_get_out_samples(swr, static_cast<int>(samples)) + 256;
  out->assign(static_cast<size_t>(room), 0);
  uint8_t *output = reinterpret_cast<uint8_t *>(out->data());
  const uint8_t *input = reinterpret_cast<const uint8_t *>(pcm);
  int produced = swr_convert(swr, &output, room, &input, static_cast<int>(samples));
  if (produced >= 0) {
    // Offsets are in bytes, two per sample: after 480 samples the rest starts at byte 960. The
    // null input drains what the filter still holds; without it the clip would lose its end.
    uint8_t *rest = output + produced * 2;
    const int flushed = swr_convert(swr, &rest, room - produced, nullptr, 0);
    // A failed flush makes produced negative, so one check after the free covers both calls.
    produced = flushed < 0 ? flushed : produced + flushed;
  }
  swr_free(&swr);
  if (produced < 0) {
    *error = "libswresample failed while converting";
    return false;
  }
  out->resize(static_cast<size_t>(produced));
  return true;
}
