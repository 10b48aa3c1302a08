/*
 * Loads a decoder library at run time and fills a record with its function pointers. The open
 * functions share one pattern: reset the record, load the file, then look up the exports in a
 * chain that stops at the first failure. The handle is null after a failed open, and that is what
 * makes a later close do nothing.
 */
#include "decoder_library.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace {

bool open_handle(const std::string &path, void **handle, std::string *error) {
  *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*handle == nullptr) {
    // dlerror may return null and clears its message when read, so it is called once and kept.
    const char *reason = dlerror();
    *error = reason ? reason : path + ": cannot be loaded";
    return false;
  }
  return true;
}

// Finds one export; the first missing one closes the handle and names itself in error.
template <typename Function>
bool find_export(void **handle, const char *name, Function *function, std::string *error) {
  if (*handle == nullptr) return false;
  *function = reinterpret_cast<Function>(dlsym(*handle, name));
  if (*function == nullptr) {
    *error = std::string("no export ") + name;
    // Closing here means a caller has nothing to release after a failed open. Exports found
    // earlier stay set in the record, so success is judged by the return value, not by the
    // pointers.
    dlclose(*handle);
    *handle = nullptr;
    return false;
  }
  return true;
}

// Clearing the handle lets a second close pass harmlessly. Decoders must be destroyed before this,
// since their code lives in the library.
void close_handle(void **handle) {
  if (*handle != nullptr) dlclose(*handle);
  *handle = nullptr;
}

}  // namespace

std::string decoder_library_file_name(const std::string &library) {
  if (library == "remote_nanosic") {
    // FFmpeg packs a version as major, minor and micro with the major above bit 16, so 59.8.100
    // gives 59.
    return "lib" + library + "-avutil" + std::to_string(avutil_version() >> 16) + ".so";
  }
  if (library == "remote_r22" || library == "remote_cmcc") {
    return "lib" + library + "-avcodec" + std::to_string(avcodec_version() >> 16) + ".so";
  }
  return "";
}

// The reset overwrites the old handle without closing it, so a record that is still open must be
// closed first.
bool nanosic_library_open(const std::string &path, nanosic_library *library, std::string *error) {
  *library = nanosic_library();
  return open_handle(path, &library->handle, error) &&
         find_export(&library->handle, "nanosic_decoder_create", &library->create, error) &&
         find_export(&library->handle, "nanosic_decoder_decode", &library->decode, error) &&
         find_export(&library->handle, "nanosic_decoder_concealed_count", &library->concealed_count,
                     error) &&
         find_export(&library->handle, "nanosic_decoder_destroy", &library->destroy, error);
}

bool r22_library_open(const std::string &path, r22_library *library, std::string *error) {
  *library = r22_library();
  return open_handle(path, &library->handle, error) &&
         find_export(&library->handle, "r22_decoder_create", &library->create, error) &&
         find_export(&library->handle, "r22_decoder_decode", &library->decode, error) &&
         find_export(&library->handle, "r22_decoder_destroy", &library->destroy, error);
}

bool cmcc_library_open(const std::string &path, cmcc_library *library, std::string *error) {
  *library = cmcc_library();
  return open_handle(path, &library->handle, error) &&
         find_export(&library->handle, "cmcc_decoder_create", &library->create, error) &&
         find_export(&library->handle, "cmcc_decoder_decode", &library->decode, error) &&
         find_export(&library->handle, "cmcc_decoder_destroy", &library->destroy, error);
}

void nanosic_library_close(nanosic_library *library) {
  close_handle(&library->handle);
}

void r22_library_close(r22_library *library) {
  close_handle(&library->handle);
}

void cmcc_library_close(cmcc_library *library) {
  close_handle(&library->handle);
}
