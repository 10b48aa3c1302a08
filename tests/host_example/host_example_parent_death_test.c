/* A host that ends right after starting a worker the example's way takes the worker with it: the
 * worker dies by SIGTERM, or, when the host was gone before the child could ask for the signal,
 * the child ends with the example's CHILD_PARENT_GONE before execve. It never runs on as an
 * orphan. The host ends at delays that fall before, inside and after the worker's own loading.
 *
 *   host_example_parent_death_test MATCHA_WORKER TINY_MATCHA_MODELS_DIR
 *
 * Exit status: 0 passed, 1 failed, 77 skipped (no subreaper to be had). */
#define main voice_host_main
#include "voice_host.c"
#undef main

#include <time.h>

static void sleep_ms(long ms) {
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

/* The host: starts the worker with the example's worker_start, tells the test its pid and ends
 * after delay_ms, without a word to the worker. */
static void run_host(char *const argv[], long delay_ms, int pid_pipe) {
  struct worker worker;
  memset(&worker, 0, sizeof worker);
  if (!worker_start(&worker, argv)) _exit(3);
  if (write(pid_pipe, &worker.pid, sizeof worker.pid) != (ssize_t)sizeof worker.pid) _exit(3);
  if (delay_ms > 0) sleep_ms(delay_ms);
  _exit(0);
}

/* Reaps the host, then the worker this process adopted; returns the worker's wait status, or -1
 * when no adopted worker ended within 30 s. */
static int adopted_worker_status(pid_t host) {
  int status = 0, waited_ms = 0;
  pid_t ended;
  if (waitpid(host, &status, 0) != host || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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

int main(int argc, char **argv) {
  static const long delays_ms[] = {0, 0, 0, 1, 2, 5, 10, 10, 20, 20, 50, 200};
  char paths[5][4096];
  char *worker_argv[9];
  const char *files[] = {"acoustic.onnx", "vocoder.onnx", "lexicon.txt", "tokens.txt"};
  size_t i;
  int failures = 0;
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
    int status, pid_pipe[2];
    pid_t host, worker = 0;
    if (pipe(pid_pipe) != 0) return 1;
    host = fork();
    if (host < 0) return 1;
    if (host == 0) run_host(worker_argv, delays_ms[i], pid_pipe[1]);
    close(pid_pipe[1]);
    if (read(pid_pipe[0], &worker, sizeof worker) != (ssize_t)sizeof worker) worker = 0;
    close(pid_pipe[0]);
    status = adopted_worker_status(host);
    if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) continue;
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == CHILD_PARENT_GONE) continue;
    ++failures;
    if (status == -1) {
      fprintf(stderr, "host ended after %ld ms: its worker still runs 30 s later\n", delays_ms[i]);
      if (worker > 0) kill(worker, SIGKILL);
    } else if (status == -2) {
      fprintf(stderr, "host ended after %ld ms: it could not start the worker\n", delays_ms[i]);
    } else if (WIFEXITED(status)) {
      fprintf(stderr, "host ended after %ld ms: its worker ended with status %d\n", delays_ms[i],
              WEXITSTATUS(status));
    } else {
      fprintf(stderr, "host ended after %ld ms: its worker ended by signal %d\n", delays_ms[i],
              WTERMSIG(status));
    }
  }
  return failures == 0 ? 0 : 1;
}
