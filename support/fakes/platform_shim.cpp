// A preloaded stand-in for getppid, prctl and setrlimit (LD_PRELOAD), for the
// tests of the workers' start-up guard and limits, and a watcher of the reads,
// writes and polls on standard input and output, for the tests of the pipes.
//
// Environment of the process it is preloaded into:
//   PLATFORM_SHIM_LOG          file to which every call is appended as a line:
//                                getppid -> PID
//                                prctl option=N arg2=N -> RESULT
//                                setrlimit resource=N soft=N hard=N -> RESULT
//                              (limits of RLIM_INFINITY print as infinity)
//   PLATFORM_SHIM_PARENT_GONE  when set, every getppid after the first returns 1,
//                              as though the parent had ended in between and the
//                              process had been handed to init
//   PLATFORM_SHIM_SIGNAL       a signal number: before main, a handler that does
//                              nothing is installed for it without SA_RESTART, as a
//                              library loaded into the process might, so that it interrupts
//                              whatever call the process waits in; the pipe log
//                              below then starts with "signal N interrupts"
//   PLATFORM_SHIM_PIPE_LOG     file to which, for read on standard input and writev
//                              on standard output, every failure with EINTR or
//                              EAGAIN is appended as "read EINTR", "writev EAGAIN"
//                              and so on, and every poll() that fails with EINTR as
//                              "poll EINTR"; a second EAGAIN on the same descriptor
//                              with no poll() of it in between, a process that spins
//                              instead of waiting, adds "read spins" or "writev
//                              spins" (once)
//   PLATFORM_SHIM_POLL_ERRNO   an errno value: every poll() of standard input or
//                              output fails with it, as when the kernel has no
//                              memory for the wait (ENOMEM)
// The calls themselves still reach the kernel, so their effects are real.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const char call_log[] = "PLATFORM_SHIM_LOG";
const char pipe_log[] = "PLATFORM_SHIM_PIPE_LOG";

void append_line(const char *variable, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void append_line(const char *variable, const char *format, ...) {
  const char *path = getenv(variable);
  if (path == nullptr) return;
  int saved_errno = errno;
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (static_cast<size_t>(length) > sizeof line - 2) length = sizeof line - 2;
  line[length] = '\n';
  int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  ssize_t written = write(file, line, static_cast<size_t>(length) + 1);
  (void)written;
  close(file);
  errno = saved_errno;
}

void ignore_signal(int) {}

__attribute__((constructor)) void install_interrupting_handler() {
  const char *number = getenv("PLATFORM_SHIM_SIGNAL");
  if (number == nullptr) return;
  struct sigaction action = {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  int signal_number = atoi(number);
  if (sigaction(signal_number, &action, nullptr) == 0) {
    append_line(pipe_log, "signal %d interrupts", signal_number);
  }
}

// The state of one watched descriptor: whether its last call failed with EAGAIN
// and nothing polled it since, and whether spinning was already logged.
struct watched_pipe {
  const char *call;
  bool would_block;
  bool spun;
};

watched_pipe watched_input = {"read", false, false};
watched_pipe watched_output = {"writev", false, false};

// Notes the outcome of a read or write on a watched pipe; keeps errno.
ssize_t note_transfer(watched_pipe *pipe, ssize_t result) {
  if (result >= 0) {
    pipe->would_block = false;
    return result;
  }
  if (errno == EINTR) append_line(pipe_log, "%s EINTR", pipe->call);
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    append_line(pipe_log, "%s EAGAIN", pipe->call);
    if (pipe->would_block && !pipe->spun) {
      append_line(pipe_log, "%s spins", pipe->call);
      pipe->spun = true;
    }
    pipe->would_block = true;
  }
  return result;
}

template <typename Function>
Function next_definition(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void format_limit(char *out, size_t size, rlim_t limit) {
  if (limit == RLIM_INFINITY) {
    snprintf(out, size, "infinity");
  } else {
    snprintf(out, size, "%llu", static_cast<unsigned long long>(limit));
  }
}

}  // namespace

extern "C" {

pid_t getppid(void) __THROW {
  static int calls = 0;
  pid_t parent = static_cast<pid_t>(syscall(SYS_getppid));
  if (++calls > 1 && getenv("PLATFORM_SHIM_PARENT_GONE") != nullptr) parent = 1;
  append_line(call_log, "getppid -> %d", static_cast<int>(parent));
  return parent;
}

int prctl(int option, ...) __THROW {
  va_list arguments;
  va_start(arguments, option);
  unsigned long arg2 = va_arg(arguments, unsigned long);
  unsigned long arg3 = va_arg(arguments, unsigned long);
  unsigned long arg4 = va_arg(arguments, unsigned long);
  unsigned long arg5 = va_arg(arguments, unsigned long);
  va_end(arguments);
  int result = static_cast<int>(syscall(SYS_prctl, option, arg2, arg3, arg4, arg5));
  // Options that take fewer arguments leave the rest undefined; only arg2 is
  // worth recording.
  append_line(call_log, "prctl option=%d arg2=%lu -> %d", option, arg2, result);
  return result;
}

int setrlimit(__rlimit_resource_t resource, const struct rlimit *limit) __THROW {
  int result = prlimit(0, static_cast<__rlimit_resource>(resource), limit, nullptr);
  char soft[32];
  char hard[32];
  format_limit(soft, sizeof soft, limit->rlim_cur);
  format_limit(hard, sizeof hard, limit->rlim_max);
  append_line(call_log, "setrlimit resource=%d soft=%s hard=%s -> %d", static_cast<int>(resource),
              soft, hard, result);
  return result;
}

ssize_t read(int descriptor, void *data, size_t size) {
  static ssize_t (*real_read)(int, void *, size_t) =
      next_definition<ssize_t (*)(int, void *, size_t)>("read");
  ssize_t result = real_read(descriptor, data, size);
  return descriptor == STDIN_FILENO ? note_transfer(&watched_input, result) : result;
}

ssize_t writev(int descriptor, const struct iovec *pieces, int count) {
  static ssize_t (*real_writev)(int, const struct iovec *, int) =
      next_definition<ssize_t (*)(int, const struct iovec *, int)>("writev");
  ssize_t result = real_writev(descriptor, pieces, count);
  return descriptor == STDOUT_FILENO ? note_transfer(&watched_output, result) : result;
}

int poll(struct pollfd *descriptors, nfds_t count, int timeout) {
  static int (*real_poll)(struct pollfd *, nfds_t, int) =
      next_definition<int (*)(struct pollfd *, nfds_t, int)>("poll");
  const char *failure = getenv("PLATFORM_SHIM_POLL_ERRNO");
  for (nfds_t i = 0; i < count; ++i) {
    if (descriptors[i].fd != STDIN_FILENO && descriptors[i].fd != STDOUT_FILENO) continue;
    if (failure != nullptr) {
      errno = atoi(failure);
      return -1;
    }
    if (descriptors[i].fd == STDIN_FILENO) watched_input.would_block = false;
    if (descriptors[i].fd == STDOUT_FILENO) watched_output.would_block = false;
  }
  int result = real_poll(descriptors, count, timeout);
  if (result < 0 && errno == EINTR) append_line(pipe_log, "poll EINTR");
  return result;
}

}  // extern "C"
