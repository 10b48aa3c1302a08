/*
 * Starts a child process with pipes or files as its standard streams, exchanges bytes with it
 * under deadlines, and collects its output and exit status. worker_start sets up the
 * worker_process whose descriptors and unread buffer the other calls share. The reading calls fill
 * unread through receive_some, which may take in more than one reply; the surplus waits there for
 * the next call. worker_finish ends a run by closing the input, draining both outputs and reaping
 * the child; worker_wait and run_worker both go through it. Timeouts are turned into monotonic
 * deadlines, so partial progress does not extend them.
 */
#include "worker_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <sstream>

extern char **environ;

#ifndef WORKER_EMULATOR
#define WORKER_EMULATOR ""
#endif
#ifndef WORKER_SANITIZER_RUNTIME
#define WORKER_SANITIZER_RUNTIME ""
#define ADDRESS_SPACE_KEEPER_PATH ""
#endif

namespace {

double monotonic_ms() {
  timespec now;
  // The monotonic clock keeps deadlines unaffected by changes to the system time.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

int remaining_ms(double deadline_ms) {
  const double left = deadline_ms - monotonic_ms();
  // Rounding up keeps poll() from spinning with a zero timeout while a fraction of a millisecond
  // is left: 0.4 ms becomes 1. After the deadline the result is 0, so poll() still reports what is
  // ready.
  return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

void close_if_open(int *descriptor) {
  if (*descriptor >= 0) close(*descriptor);
  *descriptor = -1;
}

// write() with SIGPIPE kept from the caller: the signal is blocked in this thread for the call,
// and one that the call raised is taken back before the old mask returns. EPIPE, or a short
// count followed by EPIPE, tells the rest.
ssize_t write_without_sigpipe(int descriptor, const void *data, size_t size) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is not this call's to remove, so it is left for
  // its owner.
  const bool already_pending = sigismember(&pending, SIGPIPE);
  const ssize_t written = write(descriptor, data, size);
  // The signal calls below may change errno, while callers decide on retrying by the write's own
  // value.
  const int write_errno = errno;
  // Linux raises SIGPIPE also for a write that the reader's end cut short after some bytes went
  // through; that write returns the count, not EPIPE.
  sigpending(&pending);
  if (!already_pending && sigismember(&pending, SIGPIPE)) {
    const timespec no_wait = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  errno = write_errno;
  return written;
}

// Reads what is available into worker->unread. 1 when bytes came, 0 at end of output, -1 when
// the deadline passed.
int receive_some(worker_process *worker, double deadline_ms) {
  for (;;) {
    // When the output goes to a file, worker->output is -1. poll() ignores negative descriptors,
    // so the call then waits out the deadline and returns -1.
    pollfd ready = {worker->output, POLLIN, 0};
    const int polled = poll(&ready, 1, remaining_ms(deadline_ms));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return -1;
    char buffer[65536];
    const ssize_t got = read(worker->output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read error counts as the end of the output.
    if (got <= 0) return 0;
    worker->unread.append(buffer, static_cast<size_t>(got));
    return 1;
  }
}

// Reads one of the worker's output streams into text; closes it at its end.
void take_available(int *descriptor, std::string *text) {
  char buffer[65536];
  // Reads once only, so the caller polls first to avoid blocking. An interrupted read leaves the
  // descriptor open for the next round.
  const ssize_t got = read(*descriptor, buffer, sizeof buffer);
  if (got > 0) {
    text->append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    close_if_open(descriptor);
  }
}

void describe_status(int status, const rusage &usage, worker_outcome *outcome) {
  if (WIFEXITED(status)) {
    outcome->exited = true;
    outcome->status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome->signal = WTERMSIG(status);
  }
  outcome->cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                         usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void wait_for(pid_t pid, double deadline_ms, worker_outcome *outcome) {
  for (;;) {
    int status;
    rusage usage;
    // wait4() has no timeout of its own, so the child is checked without blocking about once a
    // millisecond.
    const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) {
      describe_status(status, usage, outcome);
      return;
    }
    // With no child to wait for, the outcome keeps its initial values.
    if (ended < 0 && errno != EINTR) return;
    if (monotonic_ms() > deadline_ms) {
      // The blocking wait after SIGKILL reaps the child, so no zombie is left. timed_out is set
      // even if the child ended by itself just before the kill.
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      describe_status(status, usage, outcome);
      outcome->timed_out = true;
      return;
    }
    usleep(1000);
  }
}

// One standard stream of the child: a pipe, or the file at path. child_end is what the child
// gets; parent_end is the caller's end of the pipe (-1 for a file).
bool open_stream(const std::string &path, bool child_writes, int *child_end, int *parent_end) {
  if (!path.empty()) {
    *child_end = child_writes ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                              : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return *child_end >= 0;
  }
  int ends[2];
  // Close-on-exec keeps the parent's ends out of the started program. A worker that inherited the
  // write end of its own input pipe would never see the end of its input.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  *child_end = child_writes ? ends[1] : ends[0];
  *parent_end = child_writes ? ends[0] : ends[1];
  return true;
}

// The worker's standard input: a duplicate of the caller's descriptor, a file or a pipe.
bool open_input(const worker_launch &launch, int *child_end, int *parent_end) {
  // A duplicate is handed over because worker_start closes child_end after the fork; the caller's
  // descriptor stays open. parent_end stays -1, as there is no pipe to write to.
  if (launch.input_descriptor < 0)
    return open_stream(launch.input_path, false, child_end, parent_end);
  *child_end = fcntl(launch.input_descriptor, F_DUPFD_CLOEXEC, 0);
  return *child_end >= 0;
}

}  // namespace

// Inherited entries named in either list are dropped, then set is appended whole. With A=1 and B=3
// inherited and A=2 in set, the result is B=3, A=2. A name in both lists therefore ends up set.
std::vector<std::string> environment_with(const std::vector<std::string> &set,
                                          const std::vector<std::string> &unset) {
  std::vector<std::string> environment;
  auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
  auto replaced = [&](const std::string &name) {
    for (const std::string &entry : set) {
      if (name_of(entry) == name) return true;
    }
    for (const std::string &removed : unset) {
      if (removed == name) return true;
    }
    return false;
  };
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(name_of(*entry))) environment.push_back(*entry);
  }
  environment.insert(environment.end(), set.begin(), set.end());
  return environment;
}

bool workers_emulated() {
  return WORKER_EMULATOR[0] != '\0';
}

namespace {

worker_launch through_emulator(const worker_launch &launch) {
  if (!workers_emulated()) return launch;
  // The words are split at whitespace without any quoting, so no single word can contain a space.
  std::istringstream emulator_words(WORKER_EMULATOR);
  worker_launch emulated = launch;
  emulated.arguments.clear();
  emulated.environment.clear();
  emulator_words >> emulated.program;
  for (std::string word; emulator_words >> word;) emulated.arguments.push_back(word);
  for (const std::string &entry : launch.environment) {
    // Left in the environment, LD_ variables would act on the dynamic loader of the emulator
    // itself. As -E arguments they are handed to the emulator, ahead of the worker's program name.
    if (entry.compare(0, 3, "LD_") == 0) {
      emulated.arguments.push_back("-E");
      emulated.arguments.push_back(entry);
    } else {
      emulated.environment.push_back(entry);
    }
  }
  emulated.arguments.push_back(launch.program);
  emulated.arguments.insert(emulated.arguments.end(), launch.arguments.begin(),
                            launch.arguments.end());
  return emulated;
}

// A build with the sanitizers starts its workers with the sanitizer runtime preloaded first (it
// must come first in the list of libraries), then whatever the caller preloads, then the shim that
// keeps the workers' address-space cap from starving the runtime's shadow memory. The keeper comes
// last so that a caller's shim that records setrlimit still sees the cap asked for.
worker_launch with_sanitizer_preload(const worker_launch &launch) {
  if (WORKER_SANITIZER_RUNTIME[0] == '\0') return launch;
  worker_launch preloaded = launch;
  const std::string name = "LD_PRELOAD=";
  for (std::string &entry : preloaded.environment) {
    // An existing entry is extended in place: LD_PRELOAD=shim becomes runtime:shim:keeper. Only
    // the first such entry is changed.
    if (entry.compare(0, name.size(), name) == 0) {
      entry = name + WORKER_SANITIZER_RUNTIME + ":" + entry.substr(name.size()) + ":" +
              ADDRESS_SPACE_KEEPER_PATH;
      return preloaded;
    }
  }
  preloaded.environment.push_back(name + WORKER_SANITIZER_RUNTIME + ":" +
                                  ADDRESS_SPACE_KEEPER_PATH);
  return preloaded;
}

}  // namespace

worker_launch launch_as_started(const worker_launch &launch) {
  // The preload must be added first, so that the emulator step finds it among the LD_ entries and
  // moves it to the arguments.
  return through_emulator(with_sanitizer_preload(launch));
}

// The vectors hold pointers into the strings of launch, so launch must outlive them and stay
// unchanged until execve().
exec_vectors exec_vectors_of(const worker_launch &launch) {
  exec_vectors vectors;
  vectors.argv.push_back(const_cast<char *>(launch.program.c_str()));
  for (const std::string &argument : launch.arguments) {
    vectors.argv.push_back(const_cast<char *>(argument.c_str()));
  }
  vectors.argv.push_back(nullptr);
  for (const std::string &entry : launch.environment) {
    vectors.envp.push_back(const_cast<char *>(entry.c_str()));
  }
  vectors.envp.push_back(nullptr);
  return vectors;
}

bool worker_start(worker_process *worker, const worker_launch &requested_launch) {
  *worker = worker_process();
  const worker_launch launch = launch_as_started(requested_launch);
  // Built before the fork because the child of a multithreaded process must not allocate: another
  // thread may have held the heap lock at that moment.
  const exec_vectors vectors = exec_vectors_of(launch);
  struct sigaction default_action;
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigset_t no_signals;
  sigemptyset(&no_signals);

  int child_ends[3] = {-1, -1, -1};
  int parent_ends[3] = {-1, -1, -1};
  // The first failure stops the chain. Ends not yet opened remain -1, so the cleanup below can run
  // over all three streams.
  const bool opened = open_input(launch, &child_ends[0], &parent_ends[0]) &&
                      open_stream(launch.output_path, true, &child_ends[1], &parent_ends[1]) &&
                      open_stream(launch.error_path, true, &child_ends[2], &parent_ends[2]);
  const pid_t pid = opened ? fork() : -1;
  if (pid == 0) {
    // dup2() clears close-on-exec on the copies, so these survive execve() while the originals are
    // closed by it.
    for (int stream = 0; stream < 3; ++stream) dup2(child_ends[stream], stream);
    // O_NONBLOCK belongs to the open file description, which duplicates share. With
    // input_descriptor set, the caller's own descriptor becomes nonblocking as well; the two ends
    // of a pipe are separate.
    if (launch.nonblocking_input) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    if (launch.nonblocking_output) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    if (launch.sigpipe_ignored) default_action.sa_handler = SIG_IGN;
    // Ignored signals and the signal mask both survive execve(), so they are set explicitly here
    // instead of leaking in from the caller.
    sigaction(SIGPIPE, &default_action, nullptr);
    sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    execve(vectors.argv[0], vectors.argv.data(), vectors.envp.data());
    // Reached only when execve() failed. worker_start still returns true; the failure shows later
    // as exit status 127. _exit() skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // The parent must give up the child's ends: while it held the write end of an output pipe,
  // reading would never reach the end.
  for (int stream = 0; stream < 3; ++stream) close_if_open(&child_ends[stream]);
  if (pid < 0) {
    for (int stream = 0; stream < 3; ++stream) close_if_open(&parent_ends[stream]);
    return false;
  }
  worker->pid = pid;
  worker->input = parent_ends[0];
  worker->output = parent_ends[1];
  worker->error = parent_ends[2];
  return true;
}

// Loops because a pipe may accept only part of the data. There is no timeout: with a blocking
// pipe, the call waits as long as the worker does not read. After false, part of the data may
// already have been sent.
bool worker_write(worker_process *worker, const void *data, size_t size) {
  const char *bytes = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t put = write_without_sigpipe(worker->input, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool worker_read(worker_process *worker, void *data, size_t size, int timeout_ms) {
  const double deadline = monotonic_ms() + timeout_ms;
  while (worker->unread.size() < size) {
    // On a timeout or an early end, the bytes received so far stay in unread.
    if (receive_some(worker, deadline) <= 0) return false;
  }
  memcpy(data, worker->unread.data(), size);
  worker->unread.erase(0, size);
  return true;
}

bool worker_read_line(worker_process *worker, std::string *line, int timeout_ms) {
  const double deadline = monotonic_ms() + timeout_ms;
  size_t newline;
  // The buffer is searched before any waiting, so a line already received is returned even with a
  // timeout of 0. A last line without a newline gives false and stays in unread.
  while ((newline = worker->unread.find('\n')) == std::string::npos) {
    if (receive_some(worker, deadline) <= 0) return false;
  }
  line->assign(worker->unread, 0, newline);
  worker->unread.erase(0, newline + 1);
  return true;
}

bool worker_output_ended(worker_process *worker, int timeout_ms) {
  const double deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    // Any surplus byte means the output has not ended cleanly here; it is kept for a later read.
    if (!worker->unread.empty()) return false;
    const int received = receive_some(worker, deadline);
    if (received == 0) return true;
    if (received < 0) return false;
  }
}

void worker_close_input(worker_process *worker) {
  close_if_open(&worker->input);
}

worker_outcome worker_finish(worker_process *worker, int timeout_ms) {
  worker_outcome outcome;
  // Closing the input first lets a worker that reads until the end of its input finish by itself.
  close_if_open(&worker->input);
  const double deadline = monotonic_ms() + timeout_ms;
  // Bytes received but never consumed come first in the collected output.
  outcome.out.swap(worker->unread);
  int *streams[2] = {&worker->output, &worker->error};
  std::string *texts[2] = {&outcome.out, &outcome.err};
  // Both streams are drained together. Reading one to its end first could deadlock once the worker
  // fills the other pipe and blocks.
  while (worker->output >= 0 || worker->error >= 0) {
    pollfd ready[2] = {{worker->output, POLLIN, 0}, {worker->error, POLLIN, 0}};
    const int events = poll(ready, 2, remaining_ms(deadline));
    if (events < 0 && errno == EINTR) continue;
    if (events <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (*streams[i] >= 0 && ready[i].revents != 0) take_available(streams[i], texts[i]);
    }
  }
  close_if_open(&worker->output);
  close_if_open(&worker->error);
  // The same deadline covers draining and waiting, so if draining used it up, a worker still
  // running is killed almost at once.
  if (worker->pid > 0) wait_for(worker->pid, deadline, &outcome);
  worker->pid = -1;
  return outcome;
}

int worker_wait(worker_process *worker, int timeout_ms) {
  const worker_outcome outcome = worker_finish(worker, timeout_ms);
  if (outcome.timed_out) return -1;
  if (outcome.exited) return outcome.status;
  // Signals follow the shell convention: SIGTERM, 15, gives 143. The value -1 stands for a timeout
  // or for no status at all.
  return outcome.signal != 0 ? 128 + outcome.signal : -1;
}

worker_outcome run_worker(const worker_launch &launch, const std::string &input,
                          const worker_feed &feed, int timeout_ms) {
  worker_outcome outcome;
  worker_process worker;
  if (!worker_start(&worker, launch)) return outcome;
  // poll() promises room for some bytes, not for a whole piece. A blocking write could stall here
  // while the worker is itself blocked on output that nobody reads.
  if (worker.input >= 0) fcntl(worker.input, F_SETFL, O_NONBLOCK);
  const double deadline = monotonic_ms() + timeout_ms;
  std::mt19937 pieces(feed.random_seed);
  size_t sent = 0;
  size_t piece_left = 0;
  double next_piece_at = 0;
  int *streams[2] = {&worker.output, &worker.error};
  std::string *texts[2] = {&outcome.out, &outcome.err};

  if (input.empty()) close_if_open(&worker.input);
  while (worker.output >= 0 || worker.error >= 0) {
    const double now = monotonic_ms();
    if (now > deadline) break;
    int waiting_ms = remaining_ms(deadline);
    const bool may_write = worker.input >= 0 && now >= next_piece_at;
    // During a pause, poll() wakes in time for the next piece instead of sleeping until the
    // deadline.
    if (worker.input >= 0 && !may_write) {
      const int pause_ms = static_cast<int>(next_piece_at - now) + 1;
      if (pause_ms < waiting_ms) waiting_ms = pause_ms;
    }
    // The input is masked with -1 during a pause; otherwise a writable pipe would wake poll()
    // immediately and the loop would spin.
    pollfd ready[3] = {{may_write ? worker.input : -1, POLLOUT, 0},
                       {worker.output, POLLIN, 0},
                       {worker.error, POLLIN, 0}};
    const int events = poll(ready, 3, waiting_ms);
    if (events < 0 && errno != EINTR) break;
    if (events <= 0) continue;

    if (ready[0].fd >= 0 && ready[0].revents != 0) {
      // A new piece is chosen only when the previous one has gone out completely, even over
      // several writes. Ten bytes with piece_bytes 4 and seed 0 go out as 4, 4 and 2; a nonzero
      // seed draws repeatable sizes from 1 to piece_bytes.
      if (piece_left == 0) {
        piece_left = input.size() - sent;
        if (feed.piece_bytes != 0) {
          size_t piece = feed.piece_bytes;
          if (feed.random_seed != 0) {
            piece = std::uniform_int_distribution<size_t>(1, feed.piece_bytes)(pieces);
          }
          if (piece < piece_left) piece_left = piece;
        }
      }
      const ssize_t written = write_without_sigpipe(worker.input, input.data() + sent, piece_left);
      if (written > 0) {
        sent += static_cast<size_t>(written);
        piece_left -= static_cast<size_t>(written);
        if (piece_left == 0 && feed.pause_microseconds > 0) {
          next_piece_at = monotonic_ms() + feed.pause_microseconds / 1e3;
        }
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        // The worker no longer reads: it has ended or is ending.
        close_if_open(&worker.input);
      }
      // Once everything is sent, closing the pipe gives the worker its end of input.
      if (sent == input.size()) close_if_open(&worker.input);
    }
    for (int i = 0; i < 2; ++i) {
      if (*streams[i] >= 0 && ready[i + 1].revents != 0) take_available(streams[i], texts[i]);
    }
  }
  // Leaving the loop at the deadline passes 0 here, so worker_finish takes only what is ready. Its
  // output is later than what was gathered above, which is therefore inserted in front.
  worker_outcome ended = worker_finish(&worker, remaining_ms(deadline));
  ended.out.insert(0, outcome.out);
  ended.err.insert(0, outcome.err);
  return ended;
}
