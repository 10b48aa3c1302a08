// remote_r22 against FFmpeg's "sbc" decoder driven directly: the input is a stream of 57-byte
// packets, each decoded by both, the judge draining whatever else its decoder produced as the
// library does. Both sides see the same packets in the same order.
#include "ffmpeg_direct.h"
#include "remote_r22.h"
#include "sbc_frames.h"
#include "support.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

constexpr int output_bytes = 2 * msbc_frame_samples;

bool frame_has_remote_shape(const AVFrame *frame) {
  return frame->sample_rate == 16000 && frame->nb_samples == msbc_frame_samples &&
         frame->ch_layout.nb_channels == 1 &&
         (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  r22_decoder *ours = r22_decoder_create();
  direct_decoder judge = direct_decoder_open("sbc", 0);
  FUZZ_CHECK(ours != nullptr && judge.codec_ctx != nullptr);

  for (size_t at = 0; at + msbc_frame_bytes <= size; at += msbc_frame_bytes) {
    std::vector<uint8_t> packet(data + at, data + at + msbc_frame_bytes);
    guarded_bytes output(output_bytes);
    count_decode_call();
    int result = r22_decoder_decode(ours, packet.data(), msbc_frame_bytes, output.bytes.data(),
                                    output_bytes);

    int judge_result = direct_decoder_decode(&judge, packet.data(), msbc_frame_bytes);
    if (judge_result < 0) {
      FUZZ_CHECK(result == judge_result);
      FUZZ_CHECK(output.untouched_from(0));
    } else if (!frame_has_remote_shape(judge.frame)) {
      FUZZ_CHECK(result == AVERROR_INVALIDDATA);
      FUZZ_CHECK(output.untouched_from(0));
    } else {
      FUZZ_CHECK(result == output_bytes);
      decoded_frames++;
      std::vector<uint8_t> expected = direct_decoder_plane(&judge, output_bytes);
      FUZZ_CHECK(memcmp(output.bytes.data(), expected.data(), output_bytes) == 0);
    }
  }

  r22_decoder_destroy(ours);
  direct_decoder_close(&judge);
  return 0;
}
