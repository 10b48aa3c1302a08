/*
 * Runs a worker program with its three standard streams on pipes, feeds it input and collects what
 * it writes, with each wait held to a deadline on the monotonic clock. run_worker does the whole
 * exchange in one call, while start_worker, read_worker_line and finish_worker split it into steps
 * and hand the process id and the parent's pipe ends along in worker_child. Launches pass through
 * through_emulator and exec_vectors_of before the fork. A descriptor of -1 means closed; poll()
 * ignores such entries, so the loops can run until both output streams have ended.
 */
#include "worker_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <sstream>

#ifndef WORKER_EMULATOR
#define WORKER_EMULATOR ""
#endif

namespace {

double monotonic_seconds() {
  struct timespec clock;
  clock_gettime(CLOCK_MONOTONIC, &clock);
  return clock.tv_sec + clock.tv_nsec / 1e9;
}

// Rounds up, so that a fraction of a millisecond does not become 0 and make poll() spin: 0.25 s
// left gives 251. A passed deadline gives 0, never a negative number, which poll() would take as
// waiting forever.
int remaining_milliseconds(double deadline) {
  double left = deadline - monotonic_seconds();
  return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

// Setting -1 makes a second call harmless; closing the same number twice could hit a descriptor
// opened in between.
void close_if_open(int *descriptor) {
  if (*descriptor >= 0) close(*descriptor);
  *descriptor = -1;
}

// After a signal, exited stays false and status stays -1; only signal is set.
void describe_status(int status, worker_outcome *outcome) {
  if (WIFEXITED(status)) {
    outcome->exited = true;
    outcome->status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome->signal = WTERMSIG(status);
  }
}

// Checks once a millisecond without blocking. Past the deadline it kills the worker, and the
// blocking waitpid() then reaps it, so no zombie is left and the outcome holds how it really
// ended.
bool wait_for(pid_t pid, double deadline, worker_outcome *outcome) {
  for (;;) {
    int status;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      describe_status(status, outcome);
      return true;
    }
    if (ended < 0 && errno != EINTR) return false;
    if (monotonic_seconds() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      describe_status(status, outcome);
      outcome->timed_out = true;
      return false;
    }
    usleep(1000);
  }
}

}  // namespace

bool workers_emulated() {
  return WORKER_EMULATOR[0] != '\0';
}

worker_launch through_emulator(const worker_launch &launch) {
  if (!workers_emulated()) return launch;
  // Splits on whitespace with no quoting: "emu -a b" gives the program emu and the arguments -a
  // and b.
  std::istringstream emulator_words(WORKER_EMULATOR);
  worker_launch emulated;
  emulator_words >> emulated.program;
  for (std::string word; emulator_words >> word;) emulated.arguments.push_back(word);
  for (const std::string &entry : launch.environment) {
    // These pairs must precede the worker's program, because the words after it are the worker's
    // own arguments.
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

worker_child start_worker(const worker_launch &requested_launch) {
  const worker_launch launch = through_emulator(requested_launch);
  // A worker that ends early must not take the test down with it.
  signal(SIGPIPE, SIG_IGN);
  int input[2], output[2], error[2];
  worker_child child;
  // Close-on-exec drops all six pipe ends when the worker starts, while the copies dup2() makes at
  // 0, 1 and 2 lack the flag and survive. Without it the worker would hold the write end of its
  // own input and never see that input end.
  if (pipe2(input, O_CLOEXEC) != 0) return child;
  if (pipe2(output, O_CLOEXEC) != 0) return child;
  if (pipe2(error, O_CLOEXEC) != 0) return child;

  // Built before the fork, since allocating memory in the child could deadlock if another thread
  // held the allocator's lock.
  exec_vectors vectors = exec_vectors_of(launch);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(error[1], 2);
    execve(launch.program.c_str(), vectors.argv.data(), vectors.envp.data());
    // Reached only when execve() fails, which the parent then sees as exit status 127. _exit()
    // keeps the child from flushing the parent's copied stdio buffers or running its exit
    // handlers.
    _exit(127);
  }
  // While the parent held the write ends of output and error, reading them would never reach the
  // end of the stream.
  close(input[0]);
  close(output[1]);
  close(error[1]);
  child.pid = pid;
  child.input = input[1];
  child.output = output[0];
  child.error = error[0];
  return child;
}

bool read_worker_line(const worker_child &child, std::string *line, int timeout_seconds) {
  line->clear();
  double deadline = monotonic_seconds() + timeout_seconds;
  for (;;) {
    struct pollfd ready = {child.output, POLLIN, 0};
    if (poll(&ready, 1, remaining_milliseconds(deadline)) <= 0) return false;
    char byte;
    // Reading single bytes leaves everything after the newline in the pipe for the next call or
    // for finish_worker.
    ssize_t got = read(child.output, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (byte == '\n') return true;
    line->push_back(byte);
  }
}

worker_outcome finish_worker(worker_child *child, int timeout_seconds) {
  worker_outcome outcome;
  // Closed first, so that a worker reading until the end of its input can finish.
  close_if_open(&child->input);
  double deadline = monotonic_seconds() + timeout_seconds;
  struct pollfd streams[2] = {{child->output, POLLIN, 0}, {child->error, POLLIN, 0}};
  std::string *texts[2] = {&outcome.out, &outcome.err};
  // Both streams are drained together; reading one to its end first could leave the worker blocked
  // on the other's full pipe. The texts hold only what read_worker_line has not already taken.
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    int events = poll(streams, 2, remaining_milliseconds(deadline));
    if (events < 0 && errno == EINTR) continue;
    if (events <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN: a hang-up without data may set only POLLHUP, and
      // read() must then return 0 to close the stream.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(streams[i].fd);
        streams[i].fd = -1;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (streams[i].fd >= 0) close(streams[i].fd);
  }
  child->output = -1;
  child->error = -1;
  wait_for(child->pid, deadline, &outcome);
  child->pid = -1;
  return outcome;
}

worker_outcome run_worker(const worker_launch &launch, const std::string &input,
                          const worker_feed &feed, int timeout_seconds) {
  worker_outcome outcome;
  worker_child child = start_worker(launch);
  if (child.pid < 0) return outcome;
  // A blocking write() larger than the pipe's free space could stall here while the worker stalls
  // on its own full output. Non-blocking, it sends what fits and the loop goes on reading.
  fcntl(child.input, F_SETFL, O_NONBLOCK);
  double deadline = monotonic_seconds() + timeout_seconds;
  std::mt19937 pieces(feed.random_seed);
  size_t sent = 0;
  size_t piece_left = 0;
  double next_piece_at = 0;
  std::string *texts[2] = {&outcome.out, &outcome.err};

  // The loop tests for the end of the input only after a write, so empty input is closed here.
  if (input.empty()) close_if_open(&child.input);
  struct pollfd streams[3];
  while (child.output >= 0 || child.error >= 0) {
    double now = monotonic_seconds();
    if (now > deadline) break;
    int waiting_ms = remaining_milliseconds(deadline);
    bool may_write = child.input >= 0 && now >= next_piece_at;
    if (child.input >= 0 && !may_write) {
      int pause_ms = static_cast<int>((next_piece_at - now) * 1000) + 1;
      if (pause_ms < waiting_ms) waiting_ms = pause_ms;
    }
    // During a pause the input is left out of the poll; a writable pipe would otherwise wake it at
    // once, over and over.
    streams[0] = {may_write ? child.input : -1, POLLOUT, 0};
    streams[1] = {child.output, POLLIN, 0};
    streams[2] = {child.error, POLLIN, 0};
    int events = poll(streams, 3, waiting_ms);
    if (events < 0 && errno != EINTR) break;
    if (events <= 0) continue;

    if (streams[0].fd >= 0 && streams[0].revents != 0) {
      // A new piece is chosen only once the last one is fully sent, so a partial write continues
      // the same piece. Ten bytes with piece_bytes 4 and no seed go out as 4, 4 and 2.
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
      ssize_t written = write(child.input, input.data() + sent, piece_left);
      if (written > 0) {
        sent += static_cast<size_t>(written);
        piece_left -= static_cast<size_t>(written);
        if (piece_left == 0 && feed.pause_microseconds > 0) {
          next_piece_at = monotonic_seconds() + feed.pause_microseconds / 1e6;
        }
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        // The worker no longer reads: it has ended or is ending.
        close_if_open(&child.input);
      }
      if (sent == input.size()) close_if_open(&child.input);
    }
    for (int i = 0; i < 2; ++i) {
      struct pollfd &stream = streams[i + 1];
      if (stream.fd < 0 || stream.revents == 0) continue;
      char buffer[65536];
      ssize_t got = read(stream.fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(stream.fd);
        (i == 0 ? child.output : child.error) = -1;
      }
    }
  }
  close_if_open(&child.input);
  close_if_open(&child.output);
  close_if_open(&child.error);
  wait_for(child.pid, deadline, &outcome);
  return outcome;
}
