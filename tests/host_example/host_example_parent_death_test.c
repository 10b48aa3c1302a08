/* A host that ends right after starting a worker with the examples' worker_start takes the worker
 * with it: the worker dies by SIGTERM, or, when the host was gone before the child could ask for
 * the signal, the child ends with status 126 (start_worker's own) before execve. It never runs on
 * as an orphan. The host ends at delays that fall before, inside and after the worker's own
 * loading. A host killed later, by SIGKILL or SIGTERM, while its worker waits for a request or
 * writes a reply that the host does not read, takes the worker with it too: the worker ends by
 * SIGTERM, by SIGPIPE, or at the end of its input (status 0), whichever it meets first.
 *
 *   host_example_parent_death_test MATCHA_WORKER TINY_MATCHA_MODELS_DIR
 *
 * Exit status: 0 passed, 1 failed, 77 skipped (no subreaper to be had). */
#define _POSIX_C_SOURCE 200809L

#include "host_example.h"

#include <time.h>

/* What start_worker's child ends with when its host was gone before it could ask for the
 * parent-death signal: only a subreaper that adopted it sees this status. */
enum { child_found_host_gone = 126 };

static void sleep_ms(long ms) {
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

/* The host: starts the worker with the examples' worker_start, tells the test its pid and ends
 * after delay_ms, without a word to the worker. */
static void run_host(char *const argv[], long delay_ms, int pid_pipe) {
  struct worker worker;
  memset(&worker, 0, sizeof worker);
  if (!worker_start(&worker, argv)) _exit(3);
  if (write(pid_pipe, &worker.pid, sizeof worker.pid) != (ssize_t)sizeof worker.pid) _exit(3);
  if (delay_ms > 0) sleep_ms(delay_ms);
  _exit(0);
}

/* The host: starts the worker, waits for its sample rate and, with a reply in flight, asks for
 * about 17 s of speech (half a megabyte, more than the pipe holds) and reads none of it. Then it
 * tells the test the worker's pid and waits to be killed. */
static void run_host_until_killed(char *const argv[], int reply_in_flight, int pid_pipe) {
  static const char digits[] =
      "1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 "
      "4 5 6 7 8 9 0";
  struct worker worker;
  int32_t rate;
  memset(&worker, 0, sizeof worker);
  if (!worker_start(&worker, argv)) _exit(3);
  if (!read_exact(worker.output, &rate, 4, 60000)) _exit(3);
  if (reply_in_flight) {
    uint32_t request[2];
    request[0] = (uint32_t)strlen(digits);
    request[1] = 100;
    if (!write_all(worker.input, request, sizeof request) ||
        !write_all(worker.input, digits, strlen(digits))) {
      _exit(3);
    }
    sleep_ms(1000); /* the worker fills the pipe and waits to write the rest */
  }
  if (write(pid_pipe, &worker.pid, sizeof worker.pid) != (ssize_t)sizeof worker.pid) _exit(3);
  for (;;) pause();
}

/* Reaps the host, then the worker this process adopted; returns the worker's wait status, or -1
 * when no adopted worker ended within 30 s, or -2 when the host could not start it. */
static int adopted_worker_status(pid_t host) {
  int status = 0, waited_ms = 0;
  pid_t ended;
  if (waitpid(host, &status, 0) != host || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
    return -2;
  }
  for (;;) {
    ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0) return status;
    if (ended < 0 || waited_ms >= 30000) return -1;
    sleep_ms(10);
    waited_ms += 10;
  }
}

/* Counts a worker that did not end in one of the ways allowed, and says how it ended. */
static int judge(const char *host_end, int status, pid_t worker, int by_sigpipe_or_0_too) {
  if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) return 0;
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == child_found_host_gone) return 0;
  if (by_sigpipe_or_0_too && status >= 0 &&
      ((WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
       (WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
    return 0;
  }
  if (status == -1) {
    fprintf(stderr, "%s: its worker still runs 30 s later\n", host_end);
    if (worker > 0) kill(worker, SIGKILL);
  } else if (status == -2) {
    fprintf(stderr, "%s: it could not start the worker\n", host_end);
  } else if (WIFEXITED(status)) {
    fprintf(stderr, "%s: its worker ended with status %d\n", host_end, WEXITSTATUS(status));
  } else {
    fprintf(stderr, "%s: its worker ended by signal %d\n", host_end, WTERMSIG(status));
  }
  return 1;
}

/* Starts a host with run_host (killed_by 0) or run_host_until_killed, kills the latter, and
 * returns the wait status of the worker this process adopted (see adopted_worker_status). */
static int worker_status_after_host(char *const argv[], long delay_ms, int killed_by,
                                    int reply_in_flight, pid_t *worker) {
  int pid_pipe[2];
  pid_t host;
  *worker = 0;
  if (pipe(pid_pipe) != 0) return -2;
  host = fork();
  if (host < 0) return -2;
  if (host == 0 && killed_by == 0) run_host(argv, delay_ms, pid_pipe[1]);
  if (host == 0) run_host_until_killed(argv, reply_in_flight, pid_pipe[1]);
  close(pid_pipe[1]);
  if (read(pid_pipe[0], worker, sizeof *worker) != (ssize_t)sizeof *worker) *worker = 0;
  close(pid_pipe[0]);
  if (killed_by != 0) kill(host, killed_by);
  return adopted_worker_status(host);
}

int main(int argc, char **argv) {
  static const long delays_ms[] = {0, 0, 0, 1, 2, 5, 10, 10, 20, 20, 50, 200};
  static const struct {
    int signal_number;
    int reply_in_flight;
  } killed_cases[] = {{SIGKILL, 0}, {SIGKILL, 1}, {SIGTERM, 0}, {SIGTERM, 1}};
  char paths[5][4096], host_end[128];
  char *worker_argv[9];
  const char *files[] = {"acoustic.onnx", "vocoder.onnx", "lexicon.txt", "tokens.txt"};
  size_t i;
  int failures = 0, status;
  pid_t worker;
  if (argc != 3) return 2;
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 77;
  worker_argv[0] = argv[1];
  for (i = 0; i < 4; ++i) {
    snprintf(paths[i], sizeof paths[i], "%s/%s", argv[2], files[i]);
    worker_argv[i + 1] = paths[i];
  }
  worker_argv[5] = (char *)"";
  worker_argv[6] = (char *)"1";
  worker_argv[7] = (char *)"";
  worker_argv[8] = NULL;
  signal(SIGPIPE, SIG_IGN);

  for (i = 0; i < sizeof delays_ms / sizeof delays_ms[0]; ++i) {
    status = worker_status_after_host(worker_argv, delays_ms[i], 0, 0, &worker);
    snprintf(host_end, sizeof host_end, "host ended after %ld ms", delays_ms[i]);
    failures += judge(host_end, status, worker, 0);
  }
  for (i = 0; i < sizeof killed_cases / sizeof killed_cases[0]; ++i) {
    status = worker_status_after_host(worker_argv, 0, killed_cases[i].signal_number,
                                      killed_cases[i].reply_in_flight, &worker);
    snprintf(
        host_end, sizeof host_end, "host killed by signal %d %s", killed_cases[i].signal_number,
        killed_cases[i].reply_in_flight ? "with a reply in flight" : "while its worker waited");
    failures += judge(host_end, status, worker, 1);
  }
  return failures == 0 ? 0 : 1;
}
