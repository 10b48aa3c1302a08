// What both workers share: the pipes to the host and the check of the
// sherpa-onnx library they run against. Included by each worker's one source.
//
// The pipes are read and written on their descriptors in byte-counting loops:
// stdio cannot say how much of a failed flush went out, and fread of a
// 4-byte item loses a partial item. A host may hand over a pipe in
// non-blocking mode; that mode belongs to the open file, which the host may
// share, so it is left as it is, and a read or write that cannot go on now
// waits in poll() until it can.
#ifndef VOICE_WORKERS_WORKER_SHARED_H
#define VOICE_WORKERS_WORKER_SHARED_H

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum pipe_outcome {
  pipe_complete,  // every byte went through
  pipe_ended,     // the input ended first
  pipe_failed,    // the descriptor reported an error
};

// Waits until `descriptor` can be read or written (`events`), or until poll()
// sees it closed or broken, which the next read or write then reports.
bool wait_for_pipe(int descriptor, short events) {
  struct pollfd pipe_end = {descriptor, events, 0};
  while (poll(&pipe_end, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether a read or write that returned -1 may be tried again, after waiting
// for the pipe when it would have blocked.
bool retry_after(int descriptor, short events) {
  if (errno == EINTR) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_for_pipe(descriptor, events);
  return false;
}

// Reads exactly `size` bytes of standard input into `data`.
pipe_outcome read_input(void *data, size_t size) {
  char *next = static_cast<char *>(data);
  size_t received = 0;
  while (received < size) {
    ssize_t got = read(STDIN_FILENO, next + received, size - received);
    if (got > 0) {
      received += static_cast<size_t>(got);
    } else if (got == 0) {
      return pipe_ended;
    } else if (!retry_after(STDIN_FILENO, POLLIN)) {
      return pipe_failed;
    }
  }
  return pipe_complete;
}

// Writes the pieces to standard output, in order, as one byte stream. The
// array is used up as the pieces go out. True when every byte went out.
bool write_output(struct iovec *pieces, int count) {
  for (;;) {
    while (count > 0 && pieces->iov_len == 0) {
      ++pieces;
      --count;
    }
    if (count == 0) return true;
    ssize_t written = writev(STDOUT_FILENO, pieces, count);
    if (written < 0) {
      if (!retry_after(STDOUT_FILENO, POLLOUT)) return false;
      continue;
    }
    if (written == 0) return false;
    size_t left = static_cast<size_t>(written);
    while (left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
      if (count == 0) return true;
    }
    pieces->iov_base = static_cast<char *>(pieces->iov_base) + left;
    pieces->iov_len -= left;
  }
}

bool write_bytes(const void *data, size_t size) {
  struct iovec piece = {const_cast<void *>(data), size};
  return write_output(&piece, 1);
}

// Reads the leading "x.y.z" of a version string as one number that orders like
// the version; returns the text after it, or null when the text does not start
// that way.
const char *read_version_number(const char *text, uint64_t *number) {
  constexpr uint64_t part_limit = 1u << 20;
  *number = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0 && *text++ != '.') return nullptr;
    if (*text < '0' || *text > '9') return nullptr;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
      value = value * 10 + static_cast<uint64_t>(*text - '0');
      if (value >= part_limit) return nullptr;
    }
    *number = *number * part_limit + value;
  }
  return text;
}

// Our declarations of the library's records fit only the releases whose
// layouts were confirmed equal to those of the release the build was made
// against (workers/CMakeLists.txt lists them, separated by spaces). The library
// is found at run time, where a host's LD_LIBRARY_PATH may put another release
// first; handing that one a record of another layout would be unsafe.
bool library_version_accepted(const char *version) {
  uint64_t found;
  if (version == nullptr || read_version_number(version, &found) == nullptr) return false;
  const char *listed = VOICE_SHERPA_ONNX_ACCEPTED;
  while (*listed != '\0') {
    uint64_t release;
    listed = read_version_number(listed, &release);
    if (listed == nullptr) return false;
    if (release == found) return true;
    while (*listed == ' ') ++listed;
  }
  return false;
}

}  // namespace

#endif  // VOICE_WORKERS_WORKER_SHARED_H
