// The decoder libraries loaded with dlopen, as a host loads them: by an explicit path, or by the
// file name that carries the majors of the FFmpeg loaded in this process.
#ifndef VOICE_SUPPORT_DECODER_LIBRARY_H
#define VOICE_SUPPORT_DECODER_LIBRARY_H

#include <stdint.h>

#include <string>

struct nanosic_decoder;
struct r22_decoder;
struct cmcc_decoder;

// Each library's exports. A library opens only when every one of them is there.
struct nanosic_library {
  void *handle = nullptr;
  nanosic_decoder *(*create)() = nullptr;
  int (*decode)(nanosic_decoder *, const uint8_t *, int, uint8_t *, int) = nullptr;
  uint32_t (*concealed_count)(const nanosic_decoder *) = nullptr;
  void (*destroy)(nanosic_decoder *) = nullptr;
};

struct r22_library {
  void *handle = nullptr;
  r22_decoder *(*create)() = nullptr;
  int (*decode)(r22_decoder *, const uint8_t *, int, uint8_t *, int) = nullptr;
  void (*destroy)(r22_decoder *) = nullptr;
};

struct cmcc_library {
  void *handle = nullptr;
  cmcc_decoder *(*create)() = nullptr;
  int (*decode)(cmcc_decoder *, const uint8_t *, int, uint8_t *, int) = nullptr;
  void (*destroy)(cmcc_decoder *) = nullptr;
};

// The file name of the build of `library` ("remote_nanosic", "remote_r22" or "remote_cmcc") that
// fits the FFmpeg in this process: the major of the FFmpeg library that the build checks first
// (avutil_version() >> 16 for remote_nanosic, avcodec_version() >> 16 for the other two), e.g.
// libremote_r22-avcodec59.so. Empty for an unknown library.
std::string decoder_library_file_name(const std::string &library);

// Opens the library at `path` (RTLD_NOW, RTLD_LOCAL) and finds its exports. False, with the
// reason in error, when the file cannot be loaded or lacks an export.
bool nanosic_library_open(const std::string &path, nanosic_library *library, std::string *error);
bool r22_library_open(const std::string &path, r22_library *library, std::string *error);
bool cmcc_library_open(const std::string &path, cmcc_library *library, std::string *error);

// Closes a library opened above; nothing happens for one that is not open.
void nanosic_library_close(nanosic_library *library);
void r22_library_close(r22_library *library);
void cmcc_library_close(cmcc_library *library);

// The same calls by overload, for code written once for the three libraries, whose exports differ
// only in the type of their decoder object.
inline bool library_open(const std::string &path, nanosic_library *library, std::string *error) {
  return nanosic_library_open(path, library, error);
}
inline bool library_open(const std::string &path, r22_library *library, std::string *error) {
  return r22_library_open(path, library, error);
}
inline bool library_open(const std::string &path, cmcc_library *library, std::string *error) {
  return cmcc_library_open(path, library, error);
}
inline void library_close(nanosic_library *library) {
  nanosic_library_close(library);
}
inline void library_close(r22_library *library) {
  r22_library_close(library);
}
inline void library_close(cmcc_library *library) {
  cmcc_library_close(library);
}

// Frames concealed since create: only the Nanosic decoder counts them; FFmpeg conceals without
// saying, so the other two give 0.
inline uint32_t library_concealed_count(const nanosic_library &library,
                                        const nanosic_decoder *decoder) {
  return library.concealed_count(decoder);
}
template <typename Library, typename Decoder>
uint32_t library_concealed_count(const Library &, const Decoder *) {
  return 0;
}

#endif  // VOICE_SUPPORT_DECODER_LIBRARY_H
