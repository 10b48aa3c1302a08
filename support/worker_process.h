// Worker programs run as child processes the way the host runs them: standard input and output on
// pipes (or files), every read bounded by a timeout so that a silent worker fails its caller
// instead of hanging it. The caller's signal dispositions are left alone: a worker that stops
// reading shows as a failed write, never as SIGPIPE in the caller.
#ifndef VOICE_SUPPORT_WORKER_PROCESS_H
#define VOICE_SUPPORT_WORKER_PROCESS_H

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct worker_launch {
  std::string program;
  std::vector<std::string> arguments;    // after the program name
  std::vector<std::string> environment;  // NAME=value: the worker's whole environment
  // Files in place of the pipes; empty means a pipe to the caller.
  std::string input_path;
  std::string output_path;
  std::string error_path;
  // An open descriptor (a socket, say) that a duplicate of becomes the worker's standard input in
  // place of a pipe or file; the caller keeps its own.
  int input_descriptor = -1;
  // The worker's ends of its standard input and output pipes in non-blocking mode, as some process
  // libraries hand them over.
  bool nonblocking_input = false;
  bool nonblocking_output = false;
  // SIGPIPE ignored in the worker, as a host that ignores it passes on to its children.
  bool sigpipe_ignored = false;
};

// This process's environment with `set` (NAME=value) put in and the names in `unset` taken out,
// for a worker that inherits the caller's environment.
std::vector<std::string> environment_with(const std::vector<std::string> &set,
                                          const std::vector<std::string> &unset);

// A running worker. The descriptors are -1 where a file took the place of the pipe.
struct worker_process {
  pid_t pid = -1;
  int input = -1;      // write end of its standard input
  int output = -1;     // read end of its standard output
  int error = -1;      // read end of its standard error
  std::string unread;  // output received but not yet handed out
};

struct worker_outcome {
  std::string out;  // the output not read before the worker ended
  std::string err;
  bool exited = false;  // ended by exit; then status is its exit status
  int status = -1;
  int signal = 0;  // the signal that ended it, when not exited
  bool timed_out = false;
  double cpu_seconds = 0;  // user and system time the worker used
};

// Starts the worker; argv and the environment are built before fork. In the child SIGPIPE is set
// back to its default action (or ignored, when the launch asks) and the signal mask emptied before
// execve, so that the worker meets what it would meet under the host. False when pipes, files or
// the process cannot be made; a program that cannot be executed ends with status 127.
bool worker_start(worker_process *worker, const worker_launch &launch);

// Writes all of data. False when the worker no longer reads.
bool worker_write(worker_process *worker, const void *data, size_t size);

// Reads exactly size bytes. False on end of output or when timeout_ms passes first.
bool worker_read(worker_process *worker, void *data, size_t size, int timeout_ms);

// Reads one line without its newline. False on end of output before a newline, or on timeout.
bool worker_read_line(worker_process *worker, std::string *line, int timeout_ms);

// True when the worker's output ends with nothing left unread within timeout_ms.
bool worker_output_ended(worker_process *worker, int timeout_ms);

// Closes the worker's standard input: the end of input that ends a worker normally.
void worker_close_input(worker_process *worker);

// Closes the worker's input, collects what it still writes until it ends and reports how it
// ended. A worker still running after timeout_ms is killed.
worker_outcome worker_finish(worker_process *worker, int timeout_ms = 60000);

// worker_finish as one number: the exit status, 128 + the signal that ended the worker, or -1
// when it had to be killed after timeout_ms.
int worker_wait(worker_process *worker, int timeout_ms);

struct worker_feed {
  // 0: each write() carries as much as the pipe takes; otherwise at most this many bytes.
  size_t piece_bytes = 0;
  // Pause after every piece, so that the worker sees the pieces one by one.
  int pause_microseconds = 0;
  // Piece sizes drawn from 1 to piece_bytes with this seed, when not 0.
  unsigned random_seed = 0;
};

// Starts the worker, writes all of `input` (fewer bytes when the worker stops reading first),
// closes its input and collects everything it writes until it ends, reading and writing at the
// same time. A worker still running after timeout_ms is killed.
worker_outcome run_worker(const worker_launch &launch, const std::string &input,
                          const worker_feed &feed = worker_feed(), int timeout_ms = 60000);

// The launch that starts `launch` in this build. A cross build runs its workers under the
// emulator its tests run under: the emulator comes first, the dynamic loader's variables (LD_*)
// reach the worker through the emulator's -E instead of the emulator's own loader, then the
// worker program and its arguments. A sanitizer build preloads the sanitizer runtime first and,
// after the launch's own LD_PRELOAD entries, the shim that leaves the workers' address-space cap
// unapplied (its shadow memory needs far more). Elsewhere `launch` starts as it is. worker_start
// and run_worker apply this themselves.
worker_launch launch_as_started(const worker_launch &launch);

// Whether workers run under an emulator. qemu-user does not enforce RLIMIT_AS, so a worker's
// address-space limit cannot be observed there.
bool workers_emulated();

// The argument and environment vectors of execve() for `launch`, each ending in a null pointer;
// they point into `launch`, which must outlive them.
struct exec_vectors {
  std::vector<char *> argv;
  std::vector<char *> envp;
};
exec_vectors exec_vectors_of(const worker_launch &launch);

#endif  // VOICE_SUPPORT_WORKER_PROCESS_H
