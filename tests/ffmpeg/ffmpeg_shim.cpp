// Preloaded in front of FFmpeg by the version-gate tests. For calls made from a
// remote_* library it can report another library version, make a chosen call
// fail (before or after FFmpeg did its work), and count the calls, so that the tests see what
// create and decode do against an FFmpeg they cannot otherwise install side by side.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

const char *const counted_names[] = {
    "avcodec_version",     "avutil_version",         "avcodec_find_decoder_by_name",
    "av_mallocz",          "avcodec_alloc_context3", "av_packet_alloc",
    "av_frame_alloc",      "avcodec_open2",          "av_new_packet",
    "avcodec_send_packet", "avcodec_receive_frame",  "avcodec_free_context",
    "av_packet_free",      "av_frame_free",          "av_free",
};
const int counted_count = sizeof counted_names / sizeof counted_names[0];
int call_counts[counted_count];

void count(const char *name) {
  for (int i = 0; i < counted_count; ++i)
    if (strcmp(counted_names[i], name) == 0) ++call_counts[i];
}

// The error an injected failure returns, distinct from anything FFmpeg returns here.
const int injected_error = AVERROR(EIO);

bool called_from_remote_library(void *return_address) {
  Dl_info info;
  if (!dladdr(return_address, &info) || !info.dli_fname) return false;
  return strstr(info.dli_fname, "libremote_") != nullptr;
}

bool named_in(const char *variable, const char *name) {
  const char *value = getenv(variable);
  return value && strcmp(value, name) == 0;
}

// Counts the call when it comes from a remote library; true when it must fail.
bool note_call(const char *name, void *return_address) {
  if (!called_from_remote_library(return_address)) return false;
  count(name);
  return named_in("FFMPEG_SHIM_FAIL", name);
}

// Whether a call from a remote library must fail after FFmpeg did its work
// (FFMPEG_SHIM_FAIL_LATE), as when FFmpeg fails late in the call.
bool fails_late(const char *name, void *return_address) {
  return called_from_remote_library(return_address) && named_in("FFMPEG_SHIM_FAIL_LATE", name);
}

// Blocks that av_mallocz gave a remote library. Their release is counted by the
// pointer, since the library may reach av_free by a tail call that leaves no
// return address inside it.
void *remote_blocks[64];

void remember_remote_block(void *block) {
  for (void *&slot : remote_blocks) {
    if (!slot) {
      slot = block;
      return;
    }
  }
}

bool forget_remote_block(void *block) {
  if (!block) return false;
  for (void *&slot : remote_blocks) {
    if (slot == block) {
      slot = nullptr;
      return true;
    }
  }
  return false;
}

template <typename Function>
Function real(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

unsigned reported_version(const char *variable, unsigned real_version) {
  const char *value = getenv(variable);
  return value ? static_cast<unsigned>(strtoul(value, nullptr, 0)) : real_version;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ffmpeg_shim_calls(const char *name) {
  for (int i = 0; i < counted_count; ++i)
    if (strcmp(counted_names[i], name) == 0) return call_counts[i];
  return -1;
}

__attribute__((visibility("default"))) void ffmpeg_shim_reset(void) {
  memset(call_counts, 0, sizeof call_counts);
}

unsigned avcodec_version(void) {
  note_call("avcodec_version", __builtin_return_address(0));
  return reported_version("FFMPEG_SHIM_AVCODEC_VERSION",
                          real<unsigned (*)(void)>("avcodec_version")());
}

unsigned avutil_version(void) {
  note_call("avutil_version", __builtin_return_address(0));
  return reported_version("FFMPEG_SHIM_AVUTIL_VERSION",
                          real<unsigned (*)(void)>("avutil_version")());
}

const AVCodec *avcodec_find_decoder_by_name(const char *name) {
  if (note_call("avcodec_find_decoder_by_name", __builtin_return_address(0))) return nullptr;
  return real<const AVCodec *(*)(const char *)>("avcodec_find_decoder_by_name")(name);
}

void *av_mallocz(size_t size) {
  bool from_remote = called_from_remote_library(__builtin_return_address(0));
  if (note_call("av_mallocz", __builtin_return_address(0))) return nullptr;
  void *block = real<void *(*)(size_t)>("av_mallocz")(size);
  if (from_remote && block) remember_remote_block(block);
  return block;
}

AVCodecContext *avcodec_alloc_context3(const AVCodec *codec) {
  if (note_call("avcodec_alloc_context3", __builtin_return_address(0))) return nullptr;
  return real<AVCodecContext *(*)(const AVCodec *)>("avcodec_alloc_context3")(codec);
}

AVPacket *av_packet_alloc(void) {
  if (note_call("av_packet_alloc", __builtin_return_address(0))) return nullptr;
  return real<AVPacket *(*)(void)>("av_packet_alloc")();
}

AVFrame *av_frame_alloc(void) {
  if (note_call("av_frame_alloc", __builtin_return_address(0))) return nullptr;
  return real<AVFrame *(*)(void)>("av_frame_alloc")();
}

int avcodec_open2(AVCodecContext *context, const AVCodec *codec, AVDictionary **options) {
  if (note_call("avcodec_open2", __builtin_return_address(0))) return injected_error;
  return real<int (*)(AVCodecContext *, const AVCodec *, AVDictionary **)>("avcodec_open2")(
      context, codec, options);
}

int av_new_packet(AVPacket *packet, int size) {
  if (note_call("av_new_packet", __builtin_return_address(0))) return AVERROR(ENOMEM);
  return real<int (*)(AVPacket *, int)>("av_new_packet")(packet, size);
}

// Refused before FFmpeg sees the packet (FFMPEG_SHIM_FAIL), or after FFmpeg took
// it and decoded what it could (FFMPEG_SHIM_FAIL_LATE).
int avcodec_send_packet(AVCodecContext *context, const AVPacket *packet) {
  if (note_call("avcodec_send_packet", __builtin_return_address(0))) return injected_error;
  int result =
      real<int (*)(AVCodecContext *, const AVPacket *)>("avcodec_send_packet")(context, packet);
  if (result >= 0 && fails_late("avcodec_send_packet", __builtin_return_address(0))) {
    return injected_error;
  }
  return result;
}

// The frame is really taken from the decoder before the failure is reported, as
// when FFmpeg fails late in the call.
int avcodec_receive_frame(AVCodecContext *context, AVFrame *frame) {
  bool fail = note_call("avcodec_receive_frame", __builtin_return_address(0));
  int result = real<int (*)(AVCodecContext *, AVFrame *)>("avcodec_receive_frame")(context, frame);
  if (fail && result >= 0) {
    av_frame_unref(frame);
    return injected_error;
  }
  return result;
}

void avcodec_free_context(AVCodecContext **context) {
  note_call("avcodec_free_context", __builtin_return_address(0));
  real<void (*)(AVCodecContext **)>("avcodec_free_context")(context);
}

void av_packet_free(AVPacket **packet) {
  note_call("av_packet_free", __builtin_return_address(0));
  real<void (*)(AVPacket **)>("av_packet_free")(packet);
}

void av_frame_free(AVFrame **frame) {
  note_call("av_frame_free", __builtin_return_address(0));
  real<void (*)(AVFrame **)>("av_frame_free")(frame);
}

void av_free(void *pointer) {
  if (forget_remote_block(pointer)) count("av_free");
  real<void (*)(void *)>("av_free")(pointer);
}

}  // extern "C"
