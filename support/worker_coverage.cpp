// Linked into the workers of the coverage build alone (VOICE_COVERAGE): GCC's counters of a
// process are written when it returns from main or calls exit(), but a worker ends every failure
// with _exit() and dies by SIGTERM (its parent gone) or SIGPIPE (its reader gone) without either.
//
// The link wraps the worker's own calls (--wrap): _exit() writes the counters first; read(),
// writev() and poll() note that the worker waits on a pipe. SIGTERM and SIGPIPE, when they would
// end the process, write the counters if the worker was waiting on a pipe, and then end it by the
// same signal, so that how a worker ends is what a test sees in every build. Elsewhere (the
// library loading a model, say) the signal may have interrupted malloc(), which writing the
// counters calls again, so the counters of that moment are given up.
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>

extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__exit(int status);
[[noreturn]] void __wrap__exit(int status);
ssize_t __real_read(int descriptor, void *data, size_t size);
ssize_t __wrap_read(int descriptor, void *data, size_t size);
ssize_t __real_writev(int descriptor, const struct iovec *pieces, int count);
ssize_t __wrap_writev(int descriptor, const struct iovec *pieces, int count);
int __real_poll(struct pollfd *descriptors, nfds_t count, int timeout);
int __wrap_poll(struct pollfd *descriptors, nfds_t count, int timeout);
}

namespace {

volatile sig_atomic_t waiting_on_pipe = 0;

void end_by_signal(int signal_number) {
  if (waiting_on_pipe) __gcov_dump();
  // SA_RESETHAND has put the default action back; the signal, blocked while this handler runs,
  // ends the process as soon as the handler returns.
  raise(signal_number);
}

// Only a signal at its default action would end the worker; one that the host ignores (SIGPIPE,
// passed on to its children) stays ignored.
__attribute__((constructor)) void write_counters_at_deadly_signals() {
  const int deadly_signals[] = {SIGTERM, SIGPIPE};
  for (int signal_number : deadly_signals) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

extern "C" void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}

extern "C" ssize_t __wrap_read(int descriptor, void *data, size_t size) {
  waiting_on_pipe = 1;
  ssize_t result = __real_read(descriptor, data, size);
  waiting_on_pipe = 0;
  return result;
}

extern "C" ssize_t __wrap_writev(int descriptor, const struct iovec *pieces, int count) {
  waiting_on_pipe = 1;
  ssize_t result = __real_writev(descriptor, pieces, count);
  waiting_on_pipe = 0;
  return result;
}

extern "C" int __wrap_poll(struct pollfd *descriptors, nfds_t count, int timeout) {
  waiting_on_pipe = 1;
  int result = __real_poll(descriptors, count, timeout);
  waiting_on_pipe = 0;
  return result;
}
