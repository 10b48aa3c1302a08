// Parts of remote_r22 that the tests reach directly; not exported.
#ifndef VOICE_DECODERS_FFMPEG_REMOTE_R22_INTERNAL_H
#define VOICE_DECODERS_FFMPEG_REMOTE_R22_INTERNAL_H

#include <stdint.h>

extern "C" {
#include <libavutil/frame.h>
}

const int r22_frame_bytes = 57;
const int r22_frame_samples = 120;
const int r22_output_bytes = 2 * r22_frame_samples;
const int r22_sample_rate = 16000;

// Checks the decoded frame's shape and copies its 240 bytes of samples into
// output. Returns 240, or AVERROR_INVALIDDATA with output untouched.
int r22_frame_to_pcm(const AVFrame *frame, uint8_t *output);

#endif
