// The Nanosic decoding stages run over 14 regions against FFmpeg's "siren" decoder: a 16 kbit/s
// Siren frame is the 14-region, 320-bit, byte-ordered sibling of the Nanosic frame, decoded with
// the same envelope, categorization, coefficients, noise, concealment and synthesis. Over the same
// frames both must give the same verdicts and the same floats, bit for bit.
//
// Each frame is a control byte and 40 bytes (fuzz_input.h). The control byte can make the frame
// consistent, so that the fuzzer reaches the synthesis of good frames and not only concealment.
#include "ffmpeg_direct.h"
#include "nanosic_internal.h"
#include "siren_stages.h"
#include "support.h"

namespace {

nanosic_decoder *create_siren_stages() {
  nanosic_decoder *decoder = nanosic_decoder_create();
  FUZZ_CHECK(decoder != nullptr);
  decoder->region_count = siren_region_count;
  return decoder;
}

void set_bit(uint8_t *frame, int k, bool one) {
  uint8_t mask = (uint8_t)(0x80 >> (k % 8));
  frame[k / 8] = one ? (uint8_t)(frame[k / 8] | mask) : (uint8_t)(frame[k / 8] & ~mask);
}

// Where a frame's coefficient codes end does not depend on the decoder's state, so one object
// serves every input for the fix-ups.
nanosic_decoder *const scratch = create_siren_stages();

void apply_control(uint8_t control, uint8_t *frame) {
  if (!(control & siren_control_make_consistent)) return;
  uint8_t stream[nanosic_frame_bytes] = {};
  memcpy(stream, frame, siren_frame_bytes);
  int end = siren_decode_codes(scratch, stream);
  if (end < 0) return;
  for (int k = end; k < siren_frame_bits; k++) set_bit(frame, k, true);
  if ((control & siren_control_break_filler) && end < siren_frame_bits)
    set_bit(frame, end + (control >> 2) % (siren_frame_bits - end), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  nanosic_decoder *ours = create_siren_stages();
  direct_decoder judge = direct_decoder_open("siren", 16000);
  FUZZ_CHECK(judge.codec_ctx != nullptr);

  byte_source source = {data, size, 0};
  while (size - source.pos >= 1 + siren_frame_bytes) {
    uint8_t control = take_byte(&source);
    uint8_t frame[siren_frame_bytes];
    take_bytes(&source, frame, siren_frame_bytes);
    apply_control(control, frame);

    uint8_t stream[nanosic_frame_bytes] = {};
    memcpy(stream, frame, siren_frame_bytes);
    count_decode_call();
    bool decoded = siren_decode_codes(ours, stream) >= 0;
    float samples[nanosic_sample_count];
    if (decoded) synthesize_frame(ours, samples);

    int judge_result = direct_decoder_decode(&judge, frame, siren_frame_bytes);
    FUZZ_CHECK(decoded == (judge_result == 0));
    if (!decoded) {
      FUZZ_CHECK(judge_result == AVERROR_INVALIDDATA);
      continue;
    }
    decoded_frames++;
    FUZZ_CHECK(judge.frame->nb_samples == nanosic_sample_count);
    FUZZ_CHECK(memcmp(samples, judge.frame->extended_data[0], sizeof samples) == 0);
  }

  nanosic_decoder_destroy(ours);
  direct_decoder_close(&judge);
  return 0;
}
