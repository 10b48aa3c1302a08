/* What the three host examples share: 16-bit mono WAV files, and a worker started the way
 * PROTOCOL.md lays down (section 3), with full writes and bounded reads on its pipes and a word on
 * how it ended. Every function is static inline, so that an example compiles only what it uses.
 *
 * Define _POSIX_C_SOURCE as 200809L before including it. */
#ifndef VOICE_EXAMPLES_HOST_EXAMPLE_H
#define VOICE_EXAMPLES_HOST_EXAMPLE_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

/* ---- WAV files: 16-bit mono PCM ---- */

static inline void put_u32(uint8_t *at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
  at[2] = (uint8_t)(value >> 16);
  at[3] = (uint8_t)(value >> 24);
}

static inline uint32_t get_u32(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* 0 when the file cannot be written. */
static inline int write_wav(const char *path, const void *pcm, uint32_t bytes, uint32_t rate) {
  uint8_t header[44];
  FILE *file = fopen(path, "wb");
  int written;
  if (file == NULL) return 0;
  memcpy(header, "RIFF", 4);
  put_u32(header + 4, 36 + bytes);
  memcpy(header + 8, "WAVEfmt ", 8);
  put_u32(header + 16, 16);
  put_u32(header + 20, 1 | 1 << 16); /* PCM, one channel */
  put_u32(header + 24, rate);
  put_u32(header + 28, rate * 2);
  put_u32(header + 32, 2 | 16 << 16); /* 2 bytes a frame, 16 bits a sample */
  memcpy(header + 36, "data", 4);
  put_u32(header + 40, bytes);
  written = fwrite(header, 1, 44, file) == 44 && fwrite(pcm, 1, bytes, file) == bytes;
  return fclose(file) == 0 && written;
}

/* The whole file in a malloc'ed buffer; NULL when it cannot be read. */
static inline uint8_t *read_file(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  uint8_t *bytes = NULL;
  long length;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 &&
      fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)length + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)length;
  }
  fclose(file);
  return bytes;
}

/* Finds the PCM of a 16 kHz mono 16-bit WAV file inside its bytes; 0 when it is not one. */
static inline int wav_pcm_16k_mono(const uint8_t *bytes, size_t size, const uint8_t **pcm,
                                   uint32_t *pcm_bytes) {
  size_t at = 12;
  int format_ok = 0;
  if (size < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0) return 0;
  while (at + 8 <= size) {
    uint32_t chunk = get_u32(bytes + at + 4);
    if (chunk > size - at - 8) chunk = (uint32_t)(size - at - 8);
    if (memcmp(bytes + at, "fmt ", 4) == 0 && chunk >= 16) {
      const uint8_t *f = bytes + at + 8;
      format_ok =
          get_u32(f) == (1 | 1 << 16) && get_u32(f + 4) == 16000 && (get_u32(f + 12) >> 16) == 16;
    } else if (memcmp(bytes + at, "data", 4) == 0) {
      *pcm = bytes + at + 8;
      *pcm_bytes = chunk & ~1u;
      return format_ok;
    }
    at += 8 + chunk + (chunk & 1);
  }
  return 0;
}

/* ---- workers ---- */

/* Loading a model may take seconds; an answer, less. */
enum { ready_timeout_ms = 120000, reply_timeout_ms = 60000 };

/* Starts a worker as a child of the calling thread, which must live as long as the worker.
 * argv[0] is the worker's path; argv and envp (without LD_LIBRARY_PATH) are built before the
 * call. log_fd becomes the worker's standard error. Returns the worker's process id and the
 * host's ends of its pipes, or -1. */
static inline pid_t start_worker(char *const argv[], char *const envp[], int log_fd, int *to_worker,
                                 int *from_worker) {
  pid_t host = getpid(), pid;
  int input[2], output[2];
  if (pipe(input) != 0) return -1;
  if (pipe(output) != 0) {
    close(input[0]);
    close(input[1]);
    return -1;
  }
  /* The host's ends: no other child may hold them open. */
  fcntl(input[1], F_SETFD, FD_CLOEXEC);
  fcntl(output[0], F_SETFD, FD_CLOEXEC);
  pid = fork();
  if (pid == 0) {
    /* Only async-signal-safe calls from here to execve. */
    sigset_t none;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != host) _exit(126); /* the host is gone already */
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    if (dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 || dup2(log_fd, 2) < 0) _exit(127);
    if (input[0] > 2) close(input[0]);
    if (output[1] > 2) close(output[1]);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  if (pid < 0) {
    close(input[1]);
    close(output[0]);
    return -1;
  }
  *to_worker = input[1];
  *from_worker = output[0];
  return pid;
}

struct worker {
  pid_t pid;
  int input;  /* we write its standard input */
  int output; /* we read its standard output */
  FILE *log;  /* its standard error: sherpa-onnx writes its diagnostics there */
};

/* Starts the worker argv[0] with start_worker: our environment without LD_LIBRARY_PATH (a worker
 * finds its own sherpa-onnx through its run path, and a library folder of ours would come first),
 * its standard error into a temporary file. 0 when it cannot be started. */
static inline int worker_start(struct worker *worker, char *const argv[]) {
  char **envp;
  size_t count = 0, kept = 0;
  while (environ[count] != NULL) ++count;
  envp = malloc((count + 1) * sizeof *envp);
  worker->log = tmpfile();
  if (envp == NULL || worker->log == NULL) {
    free(envp);
    return 0;
  }
  for (count = 0; environ[count] != NULL; ++count) {
    if (strncmp(environ[count], "LD_LIBRARY_PATH=", 16) != 0) envp[kept++] = environ[count];
  }
  envp[kept] = NULL;
  /* Only the worker's own descriptors 0, 1 and 2 reach it; nothing of ours leaks into others. */
  fcntl(fileno(worker->log), F_SETFD, FD_CLOEXEC);
  worker->pid = start_worker(argv, envp, fileno(worker->log), &worker->input, &worker->output);
  free(envp);
  if (worker->pid < 0) fclose(worker->log);
  return worker->pid > 0;
}

static inline int write_all(int fd, const void *data, size_t size) {
  const uint8_t *at = data;
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0; /* EPIPE: the worker is gone; its exit status says why */
    at += n;
    size -= (size_t)n;
  }
  return 1;
}

/* Reads exactly size bytes; 0 on the end of the worker's output or after timeout_ms of silence. */
static inline int read_exact(int fd, void *data, size_t size, int timeout_ms) {
  uint8_t *at = data;
  while (size > 0) {
    struct pollfd wait_for = {0, POLLIN, 0};
    ssize_t n;
    int ready;
    wait_for.fd = fd;
    ready = poll(&wait_for, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      fprintf(stderr, "no answer within %d s\n", timeout_ms / 1000);
      return 0;
    }
    n = read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    at += n;
    size -= (size_t)n;
  }
  return 1;
}

/* Closes the worker's input (its orderly end), waits for it and returns its exit status, or -1
 * when a signal ended it. Any other end than status 0 is told on stderr, with what the status
 * means (statuses[status], from PROTOCOL.md's status table) and the worker's own stderr. */
static inline int worker_end(struct worker *worker, const char *name, const char *const statuses[],
                             int status_count) {
  int status = 0, code = -1;
  char line[512];
  close(worker->input);
  while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(worker->output);
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    if (code != 0) {
      fprintf(stderr, "%s ended with status %d: %s\n", name, code,
              code == 127 ? "the program could not be started, or its sherpa-onnx lacks a symbol"
              : code < status_count && statuses[code] != NULL ? statuses[code]
                                                              : "sherpa-onnx ended the process");
    }
  } else if (WIFSIGNALED(status)) {
    fprintf(stderr, "%s was ended by signal %d%s\n", name, WTERMSIG(status),
            WTERMSIG(status) == SIGABRT || WTERMSIG(status) == SIGSEGV
                ? " inside sherpa-onnx: a model it cannot use"
                : "");
  }
  if (code != 0) {
    rewind(worker->log);
    while (fgets(line, sizeof line, worker->log) != NULL) fprintf(stderr, "  | %s", line);
  }
  fclose(worker->log);
  return code;
}

#endif
