/*
 * Forks and execs a child with pipes on its standard input and output, then exchanges bytes with
 * it against monotonic deadlines. The reading functions all draw on the unread buffer, which
 * receive_some refills from the pipe, so bytes that arrive beyond one request wait there for the
 * next. worker_start must succeed first; worker_wait comes last, since it closes both pipes and
 * forgets the pid.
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

namespace {

double monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Reads what is available into worker->unread. Returns 1 when bytes came, 0 at end of output,
// -1 when the deadline passed.
int receive_some(worker_process *worker, double deadline_ms) {
  for (;;) {
    // The cast drops the fraction, so a timeout of 0 still polls once: -0.01 ms left becomes 0,
    // and output already waiting is picked up.
    const int left = static_cast<int>(deadline_ms - monotonic_ms());
    if (left < 0) {
      return -1;
    }
    pollfd ready = {worker->from_worker, POLLIN, 0};
    const int polled = poll(&ready, 1, left);
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      return -1;
    }
    char buffer[65536];
    const ssize_t got = read(worker->from_worker, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return 0;
    }
    worker->unread.append(buffer, static_cast<size_t>(got));
    return 1;
  }
}

// Storing -1 marks the descriptor closed, so worker_wait after worker_close_input does not close a
// number that may since have been reused.
void close_fd(int *fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

}  // namespace

bool worker_start(worker_process *worker, const worker_launch &launch) {
  // A worker that dies while we write to it must not take the caller with it.
  signal(SIGPIPE, SIG_IGN);
  int input[2];
  int output[2];
  if (launch.arguments.empty() || pipe2(input, O_CLOEXEC) != 0) {
    return false;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  std::vector<char *> argv;
  for (const std::string &argument : launch.arguments) {
    argv.push_back(const_cast<char *>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const char *error_path = launch.error_path.empty() ? "/dev/null" : launch.error_path.c_str();

  const pid_t pid = fork();
  if (pid < 0) {
    close(input[0]);
    close(input[1]);
    close(output[0]);
    close(output[1]);
    return false;
  }
  if (pid == 0) {
    // The copies made by dup2 lack O_CLOEXEC and survive execv, while the original pipe ends close
    // there.
    dup2(input[0], 0);
    dup2(output[1], 1);
    const int error_fd = open(error_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (error_fd >= 0) {
      dup2(error_fd, 2);
    }
    for (const std::string &name : launch.unset_environment) {
      unsetenv(name.c_str());
    }
    for (const auto &variable : launch.environment) {
      setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
    // An ignored signal stays ignored across execv, so the default has to be restored for the
    // worker.
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops its copies of the child's ends: while it held output[1], reading would never
  // reach end of output.
  close(input[0]);
  close(output[1]);
  worker->pid = pid;
  worker->to_worker = input[1];
  worker->from_worker = output[0];
  worker->unread.clear();
  return true;
}

bool worker_write(worker_process *worker, const void *data, size_t size) {
  const char *bytes = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t put = write(worker->to_worker, bytes, size);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// The deadline is set once, so a slow trickle of bytes cannot extend it. On failure, bytes already
// received stay in unread.
bool worker_read(worker_process *worker, void *data, size_t size, int timeout_ms) {
  const double deadline = monotonic_ms() + timeout_ms;
  while (worker->unread.size() < size) {
    if (receive_some(worker, deadline) <= 0) {
      return false;
    }
  }
  memcpy(data, worker->unread.data(), size);
  worker->unread.erase(0, size);
  return true;
}

bool worker_read_line(worker_process *worker, std::string *line, int timeout_ms) {
  const double deadline = monotonic_ms() + timeout_ms;
  size_t newline;
  while ((newline = worker->unread.find('\n')) == std::string::npos) {
    if (receive_some(worker, deadline) <= 0) {
      return false;
    }
  }
  // With "ok\nab" in unread, line becomes "ok" and "ab" remains for the next read.
  line->assign(worker->unread, 0, newline);
  worker->unread.erase(0, newline + 1);
  return true;
}

bool worker_output_ended(worker_process *worker, int timeout_ms) {
  const double deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    if (!worker->unread.empty()) {
      return false;
    }
    // A result of 1 loops back to the check above, which returns false and leaves the new bytes in
    // unread.
    const int received = receive_some(worker, deadline);
    if (received == 0) {
      return true;
    }
    if (received < 0) {
      return false;
    }
  }
}

void worker_close_input(worker_process *worker) {
  close_fd(&worker->to_worker);
}

int worker_wait(worker_process *worker, int timeout_ms) {
  close_fd(&worker->to_worker);
  int status = 0;
  int result = -1;
  if (worker->pid > 0) {
    const double deadline = monotonic_ms() + timeout_ms;
    for (;;) {
      const pid_t done = waitpid(worker->pid, &status, WNOHANG);
      if (done == worker->pid) {
        // A worker ended by SIGTERM (15) gives 143.
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (done < 0 || monotonic_ms() > deadline) {
        kill(worker->pid, SIGKILL);
        // This blocking wait reaps the killed child so that no zombie remains; result stays -1.
        waitpid(worker->pid, &status, 0);
        break;
      }
      usleep(2000);
    }
  }
  worker->pid = -1;
  close_fd(&worker->from_worker);
  return result;
}
