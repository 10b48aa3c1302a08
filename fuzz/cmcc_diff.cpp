// remote_cmcc against FFmpeg's "siren" decoder driven directly: the input is a stream of 40-byte
// remote packets; the judge re-packs each one by the packet format's byte rule, decodes it with
// its own "siren" context and converts the samples itself. Both sides see the same packets in the
// same order, so their decoder states stay the same.
#include <math.h>

#include "cmcc_byte_rule.h"
#include "ffmpeg_direct.h"
#include "remote_cmcc.h"
#include "support.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

constexpr int packet_bytes = 40;
constexpr int frame_samples = 320;
constexpr int output_bytes = 2 * frame_samples;

// The result and the bytes remote_cmcc owes for the frame the judge decoded.
int expected_output(const AVFrame *frame, uint8_t *output) {
  if (frame->nb_samples != frame_samples || frame->ch_layout.nb_channels != 1 ||
      (frame->format != AV_SAMPLE_FMT_FLT && frame->format != AV_SAMPLE_FMT_FLTP))
    return AVERROR_INVALIDDATA;
  const float *samples = reinterpret_cast<const float *>(frame->extended_data[0]);
  for (int i = 0; i < frame_samples; i++) {
    float x = samples[i] * 32768.0f;
    if (!isfinite(x)) return AVERROR_INVALIDDATA;
    long value = lrintf(fmaxf(fminf(x, 32767.0f), -32768.0f));
    output[2 * i] = (uint8_t)(value & 0xFF);
    output[2 * i + 1] = (uint8_t)((value >> 8) & 0xFF);
  }
  return output_bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cmcc_decoder *ours = cmcc_decoder_create();
  direct_decoder judge = direct_decoder_open("siren", 16000);
  FUZZ_CHECK(ours != nullptr && judge.codec_ctx != nullptr);

  for (size_t at = 0; at + packet_bytes <= size; at += packet_bytes) {
    cmcc_bytes packet;
    memcpy(packet.data(), data + at, packet_bytes);
    guarded_bytes output(output_bytes);
    count_decode_call();
    int result =
        cmcc_decoder_decode(ours, packet.data(), packet_bytes, output.bytes.data(), output_bytes);

    cmcc_bytes siren = siren_frame_of_remote_packet(packet);
    int judge_result = direct_decoder_decode(&judge, siren.data(), packet_bytes);
    if (judge_result < 0) {
      FUZZ_CHECK(result == judge_result);
      FUZZ_CHECK(output.untouched_from(0));
      continue;
    }
    uint8_t expected[output_bytes];
    int expected_result = expected_output(judge.frame, expected);
    FUZZ_CHECK(result == expected_result);
    if (result == output_bytes) {
      decoded_frames++;
      FUZZ_CHECK(memcmp(output.bytes.data(), expected, output_bytes) == 0);
    }
  }

  cmcc_decoder_destroy(ours);
  direct_decoder_close(&judge);
  return 0;
}
