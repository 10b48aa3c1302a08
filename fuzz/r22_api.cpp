// remote_r22 through its C interface: a sequence of calls on one object (fuzz_input.h).
#include "remote_r22.h"
#include "sbc_frames.h"
#include "support.h"

namespace {

decoder_api r22_api() {
  // Value initialization leaves concealed_count null, which makes the driver skip its concealment
  // checks for this library.
  decoder_api api = {};
  api.create = []() -> void * { return r22_decoder_create(); };
  api.decode = [](void *decoder, const uint8_t *input, int input_size, uint8_t *output,
                  int output_capacity) {
    return r22_decoder_decode(static_cast<r22_decoder *>(decoder), input, input_size, output,
                              output_capacity);
  };
  api.destroy = [](void *decoder) { r22_decoder_destroy(static_cast<r22_decoder *>(decoder)); };
  api.frame_bytes = msbc_frame_bytes;
  api.output_bytes = 2 * msbc_frame_samples;
  // On AVERROR_INVALIDDATA the output block must still hold its fill pattern from byte 0.
  api.partial_output_on_invalid_data = false;
  api.passes_ffmpeg_errors = true;
  std::vector<uint8_t> frames = msbc_encode(sine_tone(1000, 8000, 0, msbc_frame_samples));
  // run_api_sequence decodes this packet last, after any mix of calls, and requires a result of
  // exactly output_bytes.
  api.good_frame.assign(frames.begin(), frames.begin() + msbc_frame_bytes);
  return api;
}

// Built once at static initialization, so the good frame isn't encoded again for each input.
const decoder_api api = r22_api();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  run_api_sequence(&api, data, size);
  return 0;
}
