// Parts of remote_cmcc that the tests reach directly; not exported.
#ifndef VOICE_DECODERS_FFMPEG_REMOTE_CMCC_INTERNAL_H
#define VOICE_DECODERS_FFMPEG_REMOTE_CMCC_INTERNAL_H

#include <stdint.h>

extern "C" {
#include <libavutil/frame.h>
}

const int cmcc_packet_bytes = 40;
const int cmcc_packet_words = 20;
const int cmcc_frame_samples = 320;
const int cmcc_output_bytes = 2 * cmcc_frame_samples;

// The remote's packet format: Siren word k travels as remote word
// cmcc_word_order[k], XORed with cmcc_word_mask and stored little-endian.
extern const uint8_t cmcc_word_order[cmcc_packet_words];
const uint16_t cmcc_word_mask = 0x0416;

// Writes the Siren frame of a remote packet as FFmpeg reads it: word k is remote
// word cmcc_word_order[k] with the mask removed, stored high byte first. Reads
// only input and writes only frame_bytes.
void cmcc_repack(const uint8_t *input, uint8_t *frame_bytes);

// Converts 320 float samples to 16-bit PCM (pcm_output.h). Returns 640, or AVERROR_INVALIDDATA
// at the first sample that is not finite, with the samples before it written.
int cmcc_convert_samples(const float *samples, uint8_t *output);

// Checks the decoded frame's shape and converts it. Returns 640, or
// AVERROR_INVALIDDATA (output untouched for a frame of the wrong shape).
int cmcc_frame_to_pcm(const AVFrame *frame, uint8_t *output);

#endif
