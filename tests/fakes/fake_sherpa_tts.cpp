// The text-to-speech half of the fake sherpa-onnx C API (see fake_sherpa.h):
// SherpaOnnxCreateOfflineTts, SherpaOnnxDestroyOfflineTts,
// SherpaOnnxOfflineTtsSampleRate, SherpaOnnxOfflineTtsGenerateWithConfig and
// SherpaOnnxDestroyOfflineTtsGeneratedAudio belong here, written like the
// recognition half: a call line per call, configuration records through
// FAKE_LOG_MEMBER and "  other_nonzero_bytes=N", nulls through
// fake_returns_null("create") and fake_returns_null("result"), handles from
// fake_next_handle().

#include "fake_sherpa.h"
#include "sherpa_onnx_c_api.h"
