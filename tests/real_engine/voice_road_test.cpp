// The pieces the real-engine tests and the demo stand on, tested in process: the JSON reader,
// WAV input, resampling, tone audio and the CMCC packet layout.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "audio_files.h"
#include "remote_families.h"
#include "speech_workers.h"
#include "tone_audio.h"

namespace {

// Feeds small inputs with known answers through the JSON text reader, the resampler and the tone
// code, then compares one remote's decoded audio with a reference decode. The tests share no
// state, so they can run in any order. Tones tie the audio tests together: tone_digits_pcm turns
// digits into samples, and tone_segments turns samples back into digits, lengths and frequencies.
// The last test sends one signal down two paths, through remote_transfer_pcm and through FFmpeg
// directly, and needs the same samples from both.
TEST(JsonReader, ReadsTheResultLinesOfBothRecognizerKinds) {
  const char *online =
      "{\"result\":{ \"text\": \"314\", \"tokens\": [\"3\", \"1\", \"4\"], "
      "\"timestamps\": [0.28, 0.64, 1.00], \"is_final\": false},\"endpoint\":0}";
  const char *offline =
      "{\"result\":{\"lang\": \"<|en|>\", \"text\": \"27\", \"tokens\":[\"2\", "
      "\"7\"], \"words\": []},\"endpoint\":0}";
  std::string text;
  ASSERT_TRUE(json_result_text(online, &text));
  EXPECT_EQ(text, "314");
  ASSERT_TRUE(json_result_text(offline, &text));
  EXPECT_EQ(text, "27");
  // The string still holds "27" here, so this also shows that an empty result replaces the old
  // text and counts as success.
  ASSERT_TRUE(json_result_text("{\"result\":{\"text\":\"\"},\"endpoint\":0}", &text));
  EXPECT_EQ(text, "");
}

TEST(JsonReader, DecodesEscapesAndNumbers) {
  std::string text;
  // The members b, c and d are never looked at afterwards, but the reader must parse past a number
  // with an exponent, a nested array and a negative zero to accept the line.
  ASSERT_TRUE(json_result_text(
      "{\"result\":{\"text\":\"x\\\"y\\u00e9\\ud83d\\ude00\\n\",\"b\":-1.5e1,\"c\":[true,"
      "null,{}],\"d\":-0},\"endpoint\":0}",
      &text));
  EXPECT_EQ(text, "x\"y\xc3\xa9\xf0\x9f\x98\x80\n");
}

TEST(JsonReader, RefusesWhatIsNotOneJsonText) {
  // Each entry breaks the grammar in its own way. The one ending in x holds a complete object
  // first, so the reader has to check that nothing follows the value.
  const char *broken[] = {
      "",           "{",           "{\"a\":1,}",  "{\"a\" 1}", "[1 2]", "\"open",
      "{\"a\":1}x", "{\"a\":tru}", "\"bad \\q\"", "\"\x01\"",  "-",     "{\"result\":}",
  };
  std::string text;
  for (const char *line : broken) {
    EXPECT_FALSE(json_result_text(line, &text)) << line;
  }
  // These two lines are valid JSON. They are refused because there is no string at result.text:
  // the first has no result, the second has a number there.
  EXPECT_FALSE(json_result_text("{\"reset\":true}", &text));
  EXPECT_FALSE(json_result_text("{\"result\":{\"text\":3}}", &text));
}

TEST(Resampling, KeepsATonesFrequencyAndTheDuration) {
  // The rates cover shrinking by uneven ratios (44100 to 16000 is 441 to 160) and growing from
  // 8000. The 1400 Hz tone lies below half of the lowest rate, so every input can carry it.
  for (int rate : {22050, 44100, 8000, 24000}) {
    std::vector<int16_t> tone(static_cast<size_t>(rate));  // one second
    for (size_t n = 0; n < tone.size(); ++n) {
      tone[n] = static_cast<int16_t>(lrint(16000.0 * sin(2.0 * M_PI * 1400.0 * n / rate)));
    }
    std::vector<int16_t> out;
    std::string error;
    ASSERT_TRUE(resample_to_16k(tone.data(), tone.size(), rate, &out, &error)) << error;
    // The slack of 32 samples is 2 ms at 16 kHz.
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 32.0) << rate;
    const std::vector<tone_segment> segments = tone_segments(out.data(), out.size(), 16000);
    ASSERT_EQ(segments.size(), 1u) << rate;
    EXPECT_EQ(segments[0].digit, 3) << rate;
    EXPECT_NEAR(segments[0].frequency, 1400.0, 5.0) << rate;
  }
  std::vector<int16_t> out;
  std::string error;
  const int16_t one = 1;
  // A rate of zero is refused, while 16000 must hand even a single sample through unchanged.
  EXPECT_FALSE(resample_to_16k(&one, 1, 0, &out, &error));
  EXPECT_TRUE(resample_to_16k(&one, 1, 16000, &out, &error));
  EXPECT_EQ(out, std::vector<int16_t>{1});
}

TEST(ToneAudio, SegmentsWhatItWrites) {
  tone_layout layout;
  const std::vector<int16_t> pcm = tone_digits_pcm("09 5", layout);
  const std::vector<tone_segment> segments = tone_segments(pcm.data(), pcm.size(), 16000);
  EXPECT_EQ(tone_segment_digits(segments), "095");
  // Silence and tones alternate: lead-in, 0, gap, 9, double gap, 5, tail. Tones therefore sit at
  // the odd indexes, and index 3 is the digit 9.
  ASSERT_EQ(segments.size(), 7u);
  EXPECT_NEAR(static_cast<double>(segments[0].length), 4800.0, 2.0);
  EXPECT_NEAR(static_cast<double>(segments[1].length), 3200.0, 2.0);
  EXPECT_NEAR(segments[3].frequency, 3200.0, 10.0);
  // The space between 9 and 5 stands for one more gap.
  EXPECT_NEAR(static_cast<double>(segments[4].length), 2 * 2400.0, 2.0);
}

// Packets made for the CMCC remotes decode through remote_cmcc exactly as their Siren frames
// decode through FFmpeg's own "siren" decoder, driven directly.
TEST(CmccPackets, DecodeLikeTheirSirenFramesInFfmpeg) {
  const std::vector<int16_t> pcm = tone_digits_pcm("2580", tone_layout());
  remote_transfer transfer;
  ASSERT_TRUE(remote_transfer_pcm(family_cmcc, pcm.data(), pcm.size(), &transfer))
      << transfer.error;

  const AVCodec *codec = avcodec_find_decoder_by_name("siren");
  ASSERT_NE(codec, nullptr);
  AVCodecContext *context = avcodec_alloc_context3(codec);
  ASSERT_NE(context, nullptr);
  // No container describes the stream, so the rate, bit rate and channel layout are set by hand
  // before the codec is opened.
  context->sample_rate = 16000;
  context->bit_rate = 16000;
  av_channel_layout_default(&context->ch_layout, 1);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();

  // The Siren frames again, from the same encoder, straight into FFmpeg.
  std::vector<uint8_t> siren_frames;
  ASSERT_TRUE(remote_siren_frames(pcm.data(), pcm.size(), &siren_frames));
  // At 16000 bits per second a 20 ms frame takes 320 bits, or 40 bytes, and decodes to 320
  // samples.
  ASSERT_EQ(siren_frames.size(), transfer.packets * 40);
  std::vector<int16_t> reference;
  for (size_t p = 0; p < transfer.packets; ++p) {
    ASSERT_EQ(av_new_packet(packet, 40), 0);
    memcpy(packet->data, siren_frames.data() + p * 40, 40);
    ASSERT_EQ(avcodec_send_packet(context, packet), 0);
    av_packet_unref(packet);
    ASSERT_EQ(avcodec_receive_frame(context, frame), 0);
    ASSERT_EQ(frame->nb_samples, 320);
    const float *samples = reinterpret_cast<const float *>(frame->extended_data[0]);
    for (int i = 0; i < 320; ++i) {
      // Full scale 1.0 becomes 32768, which does not fit in int16_t, so the value is clamped to
      // 32767 before the cast. The comparison below is exact, so scaling, clamping and rounding
      // all matter.
      const float x = fmaxf(fminf(samples[i] * 32768.0f, 32767.0f), -32768.0f);
      reference.push_back(static_cast<int16_t>(lrintf(x)));
    }
    av_frame_unref(frame);
  }
  EXPECT_EQ(transfer.pcm, reference);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

}  // namespace
