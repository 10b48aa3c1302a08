#include "remote_cmcc.h"

#include <float.h>
#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec_adapter.h"
#include "remote_cmcc_internal.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

// The file name carries the majors the build system read; the gates use the
// headers' ones. They must be the same installation.
static_assert(EXPECTED_AVCODEC_MAJOR == LIBAVCODEC_VERSION_MAJOR,
              "libavcodec headers and library differ in major version");
static_assert(EXPECTED_AVUTIL_MAJOR == LIBAVUTIL_VERSION_MAJOR,
              "libavutil headers and library differ in major version");

const uint8_t cmcc_word_order[cmcc_packet_words] = {0,  1, 18, 8, 9,  5,  2, 17, 11, 16,
                                                    10, 3, 12, 7, 14, 15, 4, 13, 6,  19};

static const codec_adapter_settings cmcc_settings = {"siren", 16000, 16000};

static const float sample_scale = 32768.0f;
static const float sample_max = 32767.0f;
static const float sample_min = -32768.0f;

static codec_adapter *adapter_of(cmcc_decoder *decoder) {
  return reinterpret_cast<codec_adapter *>(decoder);
}

void cmcc_read_remote_words(const uint8_t *input, uint16_t *words) {
  for (int k = 0; k < cmcc_packet_words; ++k) {
    int j = cmcc_word_order[k];
    words[k] = static_cast<uint16_t>(input[2 * j] | (input[2 * j + 1] << 8));
  }
}

void cmcc_write_siren_frame(const uint16_t *words, uint8_t *frame_bytes) {
  for (int k = 0; k < cmcc_packet_words; ++k) {
    uint16_t word = words[k] ^ cmcc_word_mask;
    frame_bytes[2 * k] = static_cast<uint8_t>(word >> 8);
    frame_bytes[2 * k + 1] = static_cast<uint8_t>(word & 0xff);
  }
}

// Sample by sample, stopping at the first that is not finite with the ones before it written.
static int convert_until_not_finite(const float *samples, uint8_t *output) {
  for (int i = 0; i < cmcc_frame_samples; ++i) {
    float x = samples[i] * sample_scale;
    // Written so that NaN fails too.
    if (!(fabsf(x) <= FLT_MAX)) return AVERROR_INVALIDDATA;
    // The smaller of x and the maximum, then the larger of that and the minimum.
    // x is finite here, so comparisons give what fminf and fmaxf give, without
    // two libm calls per sample.
    x = x < sample_max ? x : sample_max;
    x = x > sample_min ? x : sample_min;
    // lrintf's rounding: to nearest in the current mode, which nothing changes,
    // so halves go to even. Spelled as rintf and an exact conversion of the
    // whole number because that is what 32-bit ARM compiles inline; x86-64
    // turns it back into an inline lrintf.
    long value = static_cast<long>(rintf(x));
    output[2 * i] = static_cast<uint8_t>(value & 0xff);
    output[2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
  }
  return cmcc_output_bytes;
}

#if defined(__SSE2__)
// Converts into `converted`; true when every sample is finite. Four samples per instruction:
// MINPS gives its second operand when the first is NaN, so a NaN comes out limited (and is then
// discarded), and otherwise it and MAXPS are the comparisons of the sample-by-sample pass. The
// conversion rounds in the current mode, as lrintf does, and the narrowing never saturates
// because the values are already limited.
static bool convert_all(const float *samples, int16_t *converted) {
  const __m128 scale = _mm_set1_ps(sample_scale);
  const __m128 maximum = _mm_set1_ps(sample_max);
  const __m128 minimum = _mm_set1_ps(sample_min);
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  __m128i not_finite = _mm_setzero_si128();
  for (int i = 0; i < cmcc_frame_samples; i += 8) {
    __m128 low = _mm_mul_ps(_mm_loadu_ps(samples + i), scale);
    __m128 high = _mm_mul_ps(_mm_loadu_ps(samples + i + 4), scale);
    // An all-ones exponent is an infinity or a NaN.
    __m128i low_exponent = _mm_and_si128(_mm_castps_si128(low), exponent);
    __m128i high_exponent = _mm_and_si128(_mm_castps_si128(high), exponent);
    not_finite = _mm_or_si128(not_finite, _mm_cmpeq_epi32(low_exponent, exponent));
    not_finite = _mm_or_si128(not_finite, _mm_cmpeq_epi32(high_exponent, exponent));
    low = _mm_max_ps(_mm_min_ps(low, maximum), minimum);
    high = _mm_max_ps(_mm_min_ps(high, maximum), minimum);
    __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(low), _mm_cvtps_epi32(high));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(converted + i), packed);
  }
  return _mm_movemask_epi8(not_finite) == 0;
}
#else
// The same in portable code. The rounding adds and subtracts 1.5 * 2^23: for a limited value
// (at most 2^15 in magnitude) that rounds to a whole number to nearest with ties to even, as
// lrintf does in the default mode, and the conversion of a whole number is exact. The clamp
// limits a NaN too (to the maximum), so the conversion always sees a number in range.
static bool convert_all(const float *samples, int16_t *converted) {
  const float round_constant = 12582912.0f;
  uint32_t not_finite = 0;
  for (int i = 0; i < cmcc_frame_samples; ++i) {
    float x = samples[i] * sample_scale;
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    not_finite |= (bits & 0x7f800000u) == 0x7f800000u;
    x = x < sample_max ? x : sample_max;
    x = x > sample_min ? x : sample_min;
    converted[i] =
        static_cast<int16_t>(static_cast<int32_t>((x + round_constant) - round_constant));
  }
  return not_finite == 0;
}
#endif

int cmcc_convert_samples(const float *samples, uint8_t *output) {
  // All samples into a local buffer first; only when all are finite is the output written, in
  // one piece. Otherwise the sample-by-sample pass writes it up to the first that is not.
  int16_t converted[cmcc_frame_samples];
  if (!convert_all(samples, converted)) return convert_until_not_finite(samples, output);
  // The output is little-endian, as every target the library ships for.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the output is little-endian");
  memcpy(output, converted, sizeof converted);
  return cmcc_output_bytes;
}

int cmcc_frame_to_pcm(const AVFrame *frame, uint8_t *output) {
  // The decoder's sample_rate is not examined: the remote's rate is fixed.
  if (frame->nb_samples != cmcc_frame_samples) return AVERROR_INVALIDDATA;
  if (frame->ch_layout.nb_channels != 1) return AVERROR_INVALIDDATA;
  if (frame->format != AV_SAMPLE_FMT_FLT && frame->format != AV_SAMPLE_FMT_FLTP)
    return AVERROR_INVALIDDATA;
  return cmcc_convert_samples(reinterpret_cast<const float *>(frame->extended_data[0]), output);
}

cmcc_decoder *cmcc_decoder_create(void) {
  if ((avcodec_version() >> 16) != LIBAVCODEC_VERSION_MAJOR) return nullptr;
  if ((avutil_version() >> 16) != LIBAVUTIL_VERSION_MAJOR) return nullptr;
  return reinterpret_cast<cmcc_decoder *>(codec_adapter_create(&cmcc_settings));
}

int cmcc_decoder_decode(cmcc_decoder *decoder, const uint8_t *input, int input_size,
                        uint8_t *output, int output_capacity) {
  if (!decoder || !input || input_size != cmcc_packet_bytes || !output ||
      output_capacity < cmcc_output_bytes)
    return AVERROR(EINVAL);
  codec_adapter *adapter = adapter_of(decoder);

  uint16_t words[cmcc_packet_words];
  cmcc_read_remote_words(input, words);

  int result = codec_adapter_new_packet(adapter, cmcc_packet_bytes);
  if (result < 0) return result;
  cmcc_write_siren_frame(words, adapter->packet->data);

  result = codec_adapter_send_and_receive(adapter);
  if (result < 0) return result;

  result = cmcc_frame_to_pcm(adapter->frame, output);
  codec_adapter_drain(adapter);
  return result;
}

void cmcc_decoder_destroy(cmcc_decoder *decoder) {
  codec_adapter_destroy(adapter_of(decoder));
}
