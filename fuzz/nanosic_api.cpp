// remote_nanosic through its C interface: a sequence of calls on one object (fuzz_input.h).
#include "remote_nanosic.h"
#include "support.h"

namespace {

decoder_api nanosic_api() {
  decoder_api api = {};
  api.create = []() -> void * { return nanosic_decoder_create(); };
  api.decode = [](void *decoder, const uint8_t *input, int input_size, uint8_t *output,
                  int output_capacity) {
    return nanosic_decoder_decode(static_cast<nanosic_decoder *>(decoder), input, input_size,
                                  output, output_capacity);
  };
  api.destroy = [](void *decoder) {
    nanosic_decoder_destroy(static_cast<nanosic_decoder *>(decoder));
  };
  api.concealed_count = [](const void *decoder) {
    return nanosic_decoder_concealed_count(static_cast<const nanosic_decoder *>(decoder));
  };
  api.frame_bytes = 60;
  api.output_bytes = 640;
  api.partial_output_on_invalid_data = true;
  api.passes_ffmpeg_errors = false;
  // All ones: a consistent frame (its filler is all 1 and its powers are in range).
  api.good_frame.assign(60, 0xFF);
  return api;
}

const decoder_api api = nanosic_api();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  run_api_sequence(&api, data, size);
  return 0;
}
