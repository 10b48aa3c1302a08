// Runs a worker program as a child process with its standard input, output
// and error on pipes, for the worker tests.
#ifndef VOICE_TESTS_FAKES_WORKER_PROCESS_H
#define VOICE_TESTS_FAKES_WORKER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

struct worker_launch {
  std::string program;
  std::vector<std::string> arguments;    // after the program name
  std::vector<std::string> environment;  // NAME=value; nothing else is inherited
};

struct worker_feed {
  // 0: each write() carries as much as the pipe takes; otherwise at most this many bytes.
  size_t piece_bytes = 0;
  // Pause after every piece, so that the worker sees the pieces one by one.
  int pause_microseconds = 0;
  // Piece sizes drawn from 1 to piece_bytes with this seed, when not 0.
  unsigned random_seed = 0;
};

struct worker_outcome {
  std::string out;
  std::string err;
  bool exited = false;  // ended by exit; then status is its exit status
  int status = -1;
  int signal = 0;  // the signal that ended it, when not exited
  bool timed_out = false;
};

// Starts the worker, writes all of `input` (fewer bytes when the worker stops
// reading first), closes its input and collects everything it writes until it
// ends. A worker still running after `timeout_seconds` is killed.
worker_outcome run_worker(const worker_launch &launch, const std::string &input,
                          const worker_feed &feed = worker_feed(), int timeout_seconds = 60);

// A running worker for tests that talk to it step by step.
struct worker_child {
  pid_t pid = -1;
  int input = -1;   // write end of its standard input
  int output = -1;  // read end of its standard output
  int error = -1;   // read end of its standard error
};

worker_child start_worker(const worker_launch &launch);

// The launch that starts `launch` in this build. A cross build runs its
// workers under the emulator its tests run under: the emulator comes first,
// the dynamic loader's variables (LD_*) reach the worker through the
// emulator's -E instead of the emulator's own loader, then the worker program
// and its arguments. A native build starts `launch` as it is. run_worker and
// start_worker apply this themselves.
worker_launch through_emulator(const worker_launch &launch);

// The argument and environment vectors of execve() for `launch`, each ending
// in a null pointer; they point into `launch`, which must outlive them.
struct exec_vectors {
  std::vector<char *> argv;
  std::vector<char *> envp;
};
exec_vectors exec_vectors_of(const worker_launch &launch);

// Whether workers run under an emulator. qemu-user does not enforce
// RLIMIT_AS, so a worker's address-space limit cannot be observed there.
bool workers_emulated();

// Reads one line (without its newline) from the worker's output; false at the
// end of output or after `timeout_seconds`.
bool read_worker_line(const worker_child &child, std::string *line, int timeout_seconds = 60);

// Closes the pipes, waits for the worker and reports how it ended.
worker_outcome finish_worker(worker_child *child, int timeout_seconds = 60);

#endif  // VOICE_TESTS_FAKES_WORKER_PROCESS_H
