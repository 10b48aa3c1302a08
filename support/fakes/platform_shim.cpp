// A preloaded stand-in for getppid, prctl and setrlimit (LD_PRELOAD), for the
// tests of the workers' start-up guard and limits.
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
// The calls themselves still reach the kernel, so their effects are real.

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

void log_line(const char *format, ...) {
  const char *path = getenv("PLATFORM_SHIM_LOG");
  if (path == nullptr) return;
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
  log_line("getppid -> %d", static_cast<int>(parent));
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
  log_line("prctl option=%d arg2=%lu -> %d", option, arg2, result);
  return result;
}

int setrlimit(__rlimit_resource_t resource, const struct rlimit *limit) __THROW {
  int result = prlimit(0, static_cast<__rlimit_resource>(resource), limit, nullptr);
  char soft[32];
  char hard[32];
  format_limit(soft, sizeof soft, limit->rlim_cur);
  format_limit(hard, sizeof hard, limit->rlim_max);
  log_line("setrlimit resource=%d soft=%s hard=%s -> %d", static_cast<int>(resource), soft, hard,
           result);
  return result;
}

}  // extern "C"
