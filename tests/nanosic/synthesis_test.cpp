// The Nanosic decoder's frame end: the frame check, concealment, and the state a frame leaves
// behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "stage_fixture.h"

#if defined(__ARM_NEON)
#include "synthesis_neon.h"
#endif

extern "C" {
#include <libavutil/error.h>
}

namespace {

// A spectrum of infinities must make finish_frame return AVERROR_INVALIDDATA, but only after the
// output rows have changed places and the spectrum has been saved. The expectations fix that
// order: an error at this stage doesn't roll the decoder back, and it isn't counted as a concealed
// frame.
TEST(NanosicOutput, NonFiniteSampleRejectsAfterTheStateMoved) {
  decoder_ptr decoder = new_decoder();
  uint8_t stream[nanosic_frame_bytes] = {};
  reader_start(&decoder->reader, stream);
  // The stream bytes are all zero, so any bits left over would fail the filler check and the frame
  // would be concealed. Position 480 is the end of the 60 bytes, which leaves nothing to check and
  // lets the infinities reach the synthesis.
  decoder->reader.bit_pos = 480;  // no filler
  for (int i = 0; i < 320; i++) decoder->coefficients[i] = INFINITY;
  // Must be read before the call, because finish_frame moves this row to previous_output.
  float *row_before = decoder->current_output;
  uint8_t output[640];
  EXPECT_EQ(finish_frame(decoder.get(), output), AVERROR_INVALIDDATA);
  EXPECT_EQ(decoder->previous_output, row_before);
  EXPECT_EQ(decoder->saved_coefficients[0], INFINITY);
  EXPECT_EQ(decoder->concealed_frames, 0u);
}

// Keeps one decoder alive across calls, so that saved spectrum, overlap, noise words and concealed
// count carry over from frame to frame. Each decode passes 60 bytes in and declares room for 640
// bytes out, so the caller's buffer must hold that many.
struct stream_decoder {
  decoder_ptr decoder = new_decoder();
  int decode(const frame_bytes &frame, uint8_t *output) {
    return nanosic_decoder_decode(decoder.get(), frame.data(), 60, output, 640);
  }
};

// Takes the frame by value, so the caller's copy keeps its original bit.
frame_bytes with_stream_bit(frame_bytes frame, int k, int bit) {
  set_stream_bit(frame, k, bit);
  return frame;
}

TEST(NanosicConcealment, AllOnesFrameIsGood) {
  stream_decoder stream;
  uint8_t output[640];
  EXPECT_EQ(stream.decode(filled_frame(0xFF), output), 640);
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 0u);
}

TEST(NanosicConcealment, AZeroAnywhereInTheFillerConceals) {
  // Bit 479 is the last of the frame's 480 bits, so the check has to run to the very end. Each
  // position gets a new decoder, which is why the count is 1 every time.
  for (int k : {227, 300, 479}) {
    stream_decoder stream;
    uint8_t output[640];
    // The pattern is nonzero, so the zeros expected below can only come from the decoder having
    // written all 640 bytes.
    std::memset(output, 0xA5, sizeof output);
    // A bad first frame conceals with the all-zero spectrum of a new object.
    EXPECT_EQ(stream.decode(with_stream_bit(filled_frame(0xFF), k, 0), output), 640) << k;
    EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 1u) << k;
    for (uint8_t byte : output) ASSERT_EQ(byte, 0) << k;
  }
}

TEST(NanosicConcealment, CodesEndingAtTheLastBitLeaveNoFillerToCheck) {
  std::mt19937 rng(9);
  decoder_ptr scratch = new_decoder();
  int found = 0;
  // The search for random frames is capped so that it ends even if few turn up. The final check on
  // found then fails, instead of the test passing with too few frames examined.
  for (int attempt = 0; attempt < 100000 && found < 3; attempt++) {
    stream_bits bits;
    while ((int)bits.bits.size() < nanosic_frame_bits) bits.bits.push_back((int)(rng() & 1));
    frame_bytes frame = bits.to_frame(1);
    // This call also leaves the frame's region powers in scratch, which the range test below
    // reads.
    if (coefficient_end(scratch.get(), frame) != nanosic_frame_bits) continue;
    // Frames with a power outside -31 to 33 are passed over, so that a concealment caused by the
    // power range can't be mistaken for one caused by the filler check.
    bool powers_fit = true;
    for (int r = 0; r < 16; r++)
      powers_fit &= scratch->region_power[r] <= 33 && scratch->region_power[r] >= -31;
    if (!powers_fit) continue;
    found++;
    stream_decoder stream;
    uint8_t output[640];
    EXPECT_EQ(stream.decode(frame, output), 640);
    EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 0u);
    // Confirms that the full decode, like the scratch pass, stopped at bit 480 with no filler
    // left.
    EXPECT_EQ(stream.decoder->reader.bit_pos, nanosic_frame_bits);
  }
  EXPECT_EQ(found, 3);
}

// The value 34 conceals while 33 and -24 are accepted. The third case has its only bad value, 35,
// in the last region, so a check that stopped one region early would miss it.
TEST(NanosicConcealment, PowerIndicesOutsideTheAcceptedRangeConceal) {
  const struct {
    std::array<int, 16> powers;
    uint32_t concealed;
  } cases[] = {
      {{24, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34}, 1},
      {{24, 33, 30, 20, 10, 0, -10, -20, -24, -24, -24, -24, -24, -24, -24, -24}, 0},
      {{24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 35}, 1},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  std::mt19937 rng(11);
  for (const auto &c : cases) {
    // The second power is 34, 33, 24 or 0, different in each case, so it identifies the failing
    // one.
    SCOPED_TRACE(c.powers[1]);
    stream_bits prefix = envelope_bits(c.powers);
    prefix.put(rng() & 15, 4);
    decoder_ptr scratch = new_decoder();
    frame_bytes frame = quiet_frame(scratch.get(), prefix);
    // Checks first that the built frame really decodes to the powers in the table; otherwise the
    // concealed count below would say nothing about the range.
    EXPECT_EQ(first(scratch->region_power, 16),
              std::vector<int32_t>(c.powers.begin(), c.powers.end()));
    stream_decoder stream;
    uint8_t output[640];
    // Good and concealed frames both return 640, so only the count tells them apart.
    EXPECT_EQ(stream.decode(frame, output), 640);
    EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), c.concealed);
  }
}

// Synthesizes the given spectrum as a good frame would, on a reference object.
void synthesize(nanosic_decoder *decoder, const float *spectrum, uint8_t *output) {
  static const uint8_t no_filler[nanosic_frame_bytes] = {};
  reader_start(&decoder->reader, no_filler);
  // With the position at the end there is no filler, so the zero bytes are never taken for a bad
  // one.
  decoder->reader.bit_pos = nanosic_frame_bits;
  // Powers left by an earlier frame could be out of range and trigger concealment; zeros are
  // accepted.
  for (int r = 0; r < 16; r++) decoder->region_power[r] = 0;
  for (int i = 0; i < 320; i++) decoder->coefficients[i] = spectrum[i];
  // A failed ASSERT returns from this helper only, and the calling test runs on.
  ASSERT_EQ(finish_frame(decoder, output), 640);
}

TEST(NanosicConcealment, GoodBadBadGood) {
  std::mt19937 rng(3);
  decoder_ptr scratch = new_decoder();
  frame_bytes good_a = random_good_frame(scratch.get(), rng);
  frame_bytes good_b = random_good_frame(scratch.get(), rng);
  int end_1 = 0;
  frame_bytes bad_1 = random_good_frame(scratch.get(), rng, &end_1);
  // Codes must end before bit 480, so that bit 479 is filler and clearing it spoils the frame
  // without altering a code.
  ASSERT_LT(end_1, 480);
  set_stream_bit(bad_1, 479, 0);
  frame_bytes bad_2 = with_stream_bit(filled_frame(0xFF), 400, 0);

  stream_decoder stream;
  decoder_ptr reference = new_decoder();
  uint8_t output[640], expected[640];

  ASSERT_EQ(stream.decode(good_a, output), 640);
  ASSERT_EQ(nanosic_decoder_decode(reference.get(), good_a.data(), 60, expected, 640), 640);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));
  // Copied now because the first bad frame uses up the saved spectrum and leaves zeros in its
  // place.
  std::vector<float> spectrum_a(stream.decoder->saved_coefficients,
                                stream.decoder->saved_coefficients + 320);
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 0u);

  // First bad frame: A's spectrum once more.
  ASSERT_EQ(stream.decode(bad_1, output), 640);
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 1u);
  for (float c : stream.decoder->saved_coefficients) ASSERT_EQ(c, 0.0f);
  synthesize(reference.get(), spectrum_a.data(), expected);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));

  // Second bad frame: silence, but still the tail of the first bad frame.
  ASSERT_EQ(stream.decode(bad_2, output), 640);
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 2u);
  std::vector<float> silence(320, 0.0f);
  synthesize(reference.get(), silence.data(), expected);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));
  // Guards against the comparison above passing merely because both outputs are silent.
  bool tail_heard = false;
  for (int i = 0; i < 640; i++) tail_heard |= output[i] != 0;
  EXPECT_TRUE(tail_heard);

  // A good frame after them decodes normally and is the new saved spectrum.
  std::memcpy(reference->noise_words, stream.decoder->noise_words, sizeof reference->noise_words);
  // The noise words were matched first because the reference never decoded the bad frames' bits,
  // only synthesized their expected spectra, so its noise could lag behind.
  ASSERT_EQ(stream.decode(good_b, output), 640);
  ASSERT_EQ(nanosic_decoder_decode(reference.get(), good_b.data(), 60, expected, 640), 640);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 2u);
  EXPECT_EQ(0, std::memcmp(stream.decoder->saved_coefficients, reference->saved_coefficients,
                           sizeof reference->saved_coefficients));
}

TEST(NanosicConcealment, RejectedFrameLeavesTheOutputStateButAdvancesTheNoise) {
  std::mt19937 rng(5);
  decoder_ptr scratch = new_decoder();
  frame_bytes good_a = random_good_frame(scratch.get(), rng);
  frame_bytes good_b = random_good_frame(scratch.get(), rng);

  stream_decoder stream;
  decoder_ptr reference = new_decoder();
  uint8_t output[640], expected[640];
  ASSERT_EQ(stream.decode(good_a, output), 640);
  ASSERT_EQ(nanosic_decoder_decode(reference.get(), good_a.data(), 60, expected, 640), 640);

  std::array<uint32_t, 4> words_before = noise_words_of(stream.decoder.get());
  std::memset(output, 0xA5, sizeof output);
  // Unlike a concealed frame, this one returns an error, leaves the caller's buffer untouched and
  // isn't counted.
  EXPECT_EQ(stream.decode(filled_frame(0x00), output), AVERROR_INVALIDDATA);
  for (uint8_t byte : output) ASSERT_EQ(byte, 0xA5);
  EXPECT_NE(noise_words_of(stream.decoder.get()), words_before);
  EXPECT_EQ(0, std::memcmp(stream.decoder->saved_coefficients, reference->saved_coefficients,
                           sizeof reference->saved_coefficients));
  // previous_output is a pointer, so the length is spelled out; sizeof on it would give the
  // pointer's size.
  EXPECT_EQ(0, std::memcmp(stream.decoder->previous_output, reference->previous_output,
                           320 * sizeof(float)));
  EXPECT_EQ(nanosic_decoder_concealed_count(stream.decoder.get()), 0u);

  // The next frame overlaps with A as if the rejected frame had never come.
  std::memcpy(reference->noise_words, stream.decoder->noise_words, sizeof reference->noise_words);
  ASSERT_EQ(stream.decode(good_b, output), 640);
  ASSERT_EQ(nanosic_decoder_decode(reference.get(), good_b.data(), 60, expected, 640), 640);
  EXPECT_EQ(0, std::memcmp(output, expected, 640));
}

// ---- The NEON forms of the frame-end passes (32-bit ARM) ----

// Transform outputs as a decoder's frames give them: zero, or of either sign from about 2^-40 to
// 1, with the window that create fills. Advanced SIMD would flush subnormal operands, which no
// frame brings here (see synthesis_neon.h), so none are among them.
TEST(NanosicSynthesisNeon, OverlapAddAgreesWithThePortableForm) {
#if defined(__ARM_NEON)
  float window[nanosic_sample_count];
  fill_window(window);
  std::mt19937 rng(24);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int trial = 0; trial < 2000; trial++) {
    float previous[nanosic_sample_count], current[nanosic_sample_count];
    for (int n = 0; n < nanosic_sample_count; n++) {
      // One value in eight is zero. The others are scaled by 2^0 down to 2^-39, so a draw of 0.5
      // with the largest shift gives 2^-40.
      previous[n] = rng() % 8 == 0 ? 0.0f : std::ldexp(unit(rng), -static_cast<int>(rng() % 40));
      current[n] = rng() % 8 == 0 ? 0.0f : std::ldexp(unit(rng), -static_cast<int>(rng() % 40));
    }
    float synthesized[nanosic_sample_count], expected[nanosic_sample_count];
    overlap_add_neon(previous, current, window, synthesized);
    overlap_add_portable(previous, current, window, expected);
    // Comparing bits is stricter than comparing floats: it tells 0.0 from -0.0 and allows no
    // rounding difference.
    ASSERT_EQ(bits_of(synthesized, nanosic_sample_count), bits_of(expected, nanosic_sample_count))
        << "trial " << trial;
  }
#else
  GTEST_SKIP() << "no NEON form on this target";
#endif
}

// Copies and sign changes are bit operations: any bit patterns, NaNs and subnormals among them.
TEST(NanosicSynthesisNeon, SavedSpectrumAndSignChangeAgreeWithThePortableForms) {
#if defined(__ARM_NEON)
  std::mt19937 rng(25);
  for (int trial = 0; trial < 500; trial++) {
    uint32_t coefficient_bits[nanosic_coefficient_count], saved_bits[nanosic_coefficient_count];
    for (uint32_t &bits : coefficient_bits) bits = static_cast<uint32_t>(rng());
    for (uint32_t &bits : saved_bits) bits = static_cast<uint32_t>(rng());
    float coefficients[nanosic_coefficient_count], saved[nanosic_coefficient_count];
    float expected_coefficients[nanosic_coefficient_count];
    float expected_saved[nanosic_coefficient_count];
    // Both paths start from the same patterns. The arrays are reloaded on each pass because the
    // functions change them in place.
    for (bool good_frame : {true, false}) {
      std::memcpy(coefficients, coefficient_bits, sizeof coefficients);
      std::memcpy(expected_coefficients, coefficient_bits, sizeof coefficients);
      std::memcpy(saved, saved_bits, sizeof saved);
      std::memcpy(expected_saved, saved_bits, sizeof saved);
      if (good_frame) {
        save_and_change_signs_neon(coefficients, saved);
        save_and_change_signs_portable(expected_coefficients, expected_saved);
      } else {
        restore_and_change_signs_neon(coefficients, saved);
        restore_and_change_signs_portable(expected_coefficients, expected_saved);
      }
      // Bits are compared because a NaN never equals itself as a float.
      ASSERT_EQ(bits_of(coefficients, nanosic_coefficient_count),
                bits_of(expected_coefficients, nanosic_coefficient_count))
          << "trial " << trial << (good_frame ? ", good frame" : ", bad frame");
      ASSERT_EQ(bits_of(saved, nanosic_coefficient_count),
                bits_of(expected_saved, nanosic_coefficient_count))
          << "trial " << trial << (good_frame ? ", good frame" : ", bad frame");
    }
  }
#else
  GTEST_SKIP() << "no NEON form on this target";
#endif
}

}  // namespace
