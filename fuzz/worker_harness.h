// What the two worker targets share: a worker's source compiled into the target with its ways out
// of the process and of its limits replaced, and memory files as its standard input and output.
//
// A target includes this header, then the worker's source, which it thereby compiles with these
// replacements (every header that the worker or the target includes comes first, so that the
// names below change only the worker's own calls):
//   _exit        returns to the target through longjmp (run_worker_main below) with the status;
//   setrlimit    does nothing: the worker's address-space cap would starve the sanitizers;
//   prctl        does nothing: the parent-death signal belongs to the fuzzer process;
//   main         becomes worker_main, which run_worker_main calls.
// What the worker leaves behind when it ends by _exit (the library's objects it still holds,
// its utterance buffer) is the target's to release, since the process goes on.
#ifndef VOICE_FUZZ_WORKER_HARNESS_H
#define VOICE_FUZZ_WORKER_HARNESS_H

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sherpa_onnx_c_api.h"
#include "support.h"

struct worker_run {
  int status;             // the worker's exit status: main's result or _exit's argument
  std::string out;        // everything it wrote to standard output
  size_t input_read = 0;  // how far it read its standard input
};

namespace worker_harness {

inline jmp_buf *landing = nullptr;
inline int exit_status = 0;

// The worker's _exit(): back to run_worker_main.
[[noreturn]] inline void leave(int status) {
  exit_status = status;
  longjmp(*landing, 1);
}

inline int no_limit(int, const struct rlimit *) {
  return 0;
}

inline int no_prctl(int, ...) {
  return 0;
}

// Memory files that stand in for standard input and output, made once, and the descriptors the
// fuzzer had there.
struct standard_files {
  int input;
  int output;
  int saved_input;
  int saved_output;
};

inline standard_files *files() {
  static standard_files made = [] {
    standard_files f;
    f.input = memfd_create("worker_input", MFD_CLOEXEC);
    f.output = memfd_create("worker_output", MFD_CLOEXEC);
    f.saved_input = dup(STDIN_FILENO);
    f.saved_output = dup(STDOUT_FILENO);
    FUZZ_CHECK(f.input >= 0 && f.output >= 0 && f.saved_input >= 0 && f.saved_output >= 0);
    return f;
  }();
  return &made;
}

// What a target's runs checked, printed at its end for fuzz-common.sh's summary line.
inline unsigned long long runs = 0;
inline unsigned long long replies_checked = 0;
inline void print_counts() {
  fprintf(stderr, "worker runs: %llu, replies checked: %llu\n", runs, replies_checked);
}

}  // namespace worker_harness

// Runs `worker_main` (the renamed main of the worker's source) with `arguments` on `input` as its
// whole standard input, and returns how it ended, what it wrote and how much it read.
inline worker_run run_worker_main(int (*worker_main)(int, char **),
                                  std::vector<std::string> arguments, const uint8_t *input,
                                  size_t size) {
  worker_harness::standard_files *f = worker_harness::files();
  FUZZ_CHECK(ftruncate(f->input, 0) == 0 && ftruncate(f->output, 0) == 0);
  FUZZ_CHECK(size == 0 || pwrite(f->input, input, size, 0) == static_cast<ssize_t>(size));
  FUZZ_CHECK(lseek(f->input, 0, SEEK_SET) == 0 && lseek(f->output, 0, SEEK_SET) == 0);
  FUZZ_CHECK(dup2(f->input, STDIN_FILENO) == STDIN_FILENO);
  FUZZ_CHECK(dup2(f->output, STDOUT_FILENO) == STDOUT_FILENO);

  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);

  worker_run run;
  jmp_buf landing;
  worker_harness::landing = &landing;
  if (setjmp(landing) == 0) {
    run.status = worker_main(static_cast<int>(arguments.size()), argv.data());
  } else {
    run.status = worker_harness::exit_status;
  }
  worker_harness::landing = nullptr;

  run.input_read = static_cast<size_t>(lseek(STDIN_FILENO, 0, SEEK_CUR));
  off_t written = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  run.out.resize(static_cast<size_t>(written));
  FUZZ_CHECK(written == 0 || pread(f->output, &run.out[0], run.out.size(), 0) == written);
  FUZZ_CHECK(dup2(f->saved_input, STDIN_FILENO) == STDIN_FILENO);
  FUZZ_CHECK(dup2(f->saved_output, STDOUT_FILENO) == STDOUT_FILENO);
  return run;
}

#define _exit worker_harness::leave
#define setrlimit worker_harness::no_limit
#define prctl worker_harness::no_prctl
#define main worker_main

#endif  // VOICE_FUZZ_WORKER_HARNESS_H
