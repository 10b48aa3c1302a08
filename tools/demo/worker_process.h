// A worker program run as a child process, the way the host runs it: its standard input and
// output on pipes, every read bounded by a timeout so that a silent worker fails a caller instead
// of hanging it.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct worker_process {
  pid_t pid = -1;
  int to_worker = -1;    // the worker's standard input
  int from_worker = -1;  // the worker's standard output
  std::string unread;    // bytes received but not yet handed out
};

struct worker_launch {
  std::vector<std::string> arguments;                            // arguments[0] is the program path
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of ours
  std::vector<std::string> unset_environment;                    // removed from ours
  // Where the worker's standard error goes; empty means /dev/null (sherpa-onnx writes its own
  // diagnostics there, which are of no use to a caller).
  std::string error_path;
};

// Starts the worker. Returns false when the pipes or the process could not be made; a program
// that cannot be executed shows as exit status 127.
bool worker_start(worker_process *worker, const worker_launch &launch);

// Writes all of data. False when the worker no longer reads (its end of the pipe is closed).
bool worker_write(worker_process *worker, const void *data, size_t size);

// Reads exactly size bytes. False on end of output or when timeout_ms passes first.
bool worker_read(worker_process *worker, void *data, size_t size, int timeout_ms);

// Reads one line without its newline. False on end of output before a newline, or on timeout.
bool worker_read_line(worker_process *worker, std::string *line, int timeout_ms);

// True when the worker's output has ended with nothing left unread (it closed standard output
// or exited) within timeout_ms.
bool worker_output_ended(worker_process *worker, int timeout_ms);

// Closes the worker's standard input: the end of input that ends a worker normally.
void worker_close_input(worker_process *worker);

// Waits for the worker to end and returns its exit status, or 128 + the signal that ended it.
// After timeout_ms the worker is killed and -1 is returned. Closes both pipes.
int worker_wait(worker_process *worker, int timeout_ms);
