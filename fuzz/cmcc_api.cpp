// remote_cmcc through its C interface: a sequence of calls on one object (fuzz_input.h).
#include "cmcc_byte_rule.h"
#include "remote_cmcc.h"
#include "siren_frames.h"
#include "support.h"

namespace {

decoder_api cmcc_api() {
  decoder_api api = {};
  // The table holds decoders as void pointers, so these wrappers cast back to cmcc_decoder; decode
  // and destroy must only get a pointer that create returned.
  api.create = []() -> void * { return cmcc_decoder_create(); };
  api.decode = [](void *decoder, const uint8_t *input, int input_size, uint8_t *output,
                  int output_capacity) {
    return cmcc_decoder_decode(static_cast<cmcc_decoder *>(decoder), input, input_size, output,
                               output_capacity);
  };
  api.destroy = [](void *decoder) { cmcc_decoder_destroy(static_cast<cmcc_decoder *>(decoder)); };
  api.frame_bytes = 40;
  // 640 bytes of 16-bit mono PCM are 320 samples, 20 ms at 16 kHz, for each 40-byte packet.
  api.output_bytes = 640;
  api.partial_output_on_invalid_data = true;
  api.passes_ffmpeg_errors = true;
  cmcc_bytes packet = remote_packet_of_siren_frame(valid_siren_frames(1)[0]);
  // Copied, since packet is a local that ends with this function.
  api.good_frame.assign(packet.begin(), packet.end());
  return api;
}

// Built once before the first input runs, then shared read-only by every run.
const decoder_api api = cmcc_api();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  run_api_sequence(&api, data, size);
  return 0;
}
