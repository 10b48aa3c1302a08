/* Lists every byte offset that a sherpa-onnx C API function reads from the
 * configuration record it is given.
 *
 *   trace_reads <libsherpa-onnx-c-api.so> <function> [span]
 *
 * The function is called as `const void *function(const void *config)` with a
 * zero-filled record that starts at an inaccessible page (span bytes, default
 * 8192). Each access to it faults; the handler logs the offset and the faulting
 * instruction, opens the pages, and single-steps that one instruction with the
 * trap flag before closing them again. Zero pointers read as "no string", so a
 * Create function converts every member and then refuses the empty
 * configuration. Output, one line per access in program order:
 *
 *   <offset> <instruction address relative to the library's load address>
 *
 * x86-64 only (the trap flag); the AArch64 tables come from reading machine
 * code. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

enum { kMaxLog = 65536 };

static unsigned char *region;
static size_t region_len;
static uintptr_t lib_base;
static size_t log_n;
static uintptr_t log_off[kMaxLog];
static uintptr_t log_ip[kMaxLog];

static void on_segv(int sig, siginfo_t *si, void *ctx) {
  ucontext_t *uc = ctx;
  uintptr_t a = (uintptr_t)si->si_addr;
  (void)sig;
  if (a < (uintptr_t)region || a >= (uintptr_t)region + region_len) {
    signal(SIGSEGV, SIG_DFL);
    return; /* a genuine fault: let it happen again, unhandled */
  }
  if (log_n < kMaxLog) {
    log_off[log_n] = a - (uintptr_t)region;
    log_ip[log_n] = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP] - lib_base;
    log_n++;
  }
  mprotect(region, region_len, PROT_READ | PROT_WRITE);
  uc->uc_mcontext.gregs[REG_EFL] |= 0x100;
}

static void on_trap(int sig, siginfo_t *si, void *ctx) {
  ucontext_t *uc = ctx;
  (void)sig;
  (void)si;
  mprotect(region, region_len, PROT_NONE);
  uc->uc_mcontext.gregs[REG_EFL] &= ~(greg_t)0x100;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: trace_reads <lib.so> <function> [span]\n");
    return 2;
  }
  size_t span = argc > 3 ? (size_t)strtoul(argv[3], NULL, 0) : 8192;
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  void *fn = dlsym(lib, argv[2]);
  if (!fn) {
    fprintf(stderr, "no symbol %s\n", argv[2]);
    return 1;
  }
  struct link_map *lm = NULL;
  dlinfo(lib, RTLD_DI_LINKMAP, &lm);
  lib_base = (uintptr_t)lm->l_addr;

  long page = sysconf(_SC_PAGESIZE);
  region_len = (span + (size_t)page - 1) / (size_t)page * (size_t)page;
  region = mmap(NULL, region_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  memset(region, 0, region_len);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = on_segv;
  sigaction(SIGSEGV, &sa, NULL);
  sa.sa_sigaction = on_trap;
  sigaction(SIGTRAP, &sa, NULL);

  /* Keep the library's complaints about the empty configuration off our output. */
  fflush(stdout);
  int saved = dup(2);
  int devnull = open("/dev/null", 1);
  dup2(devnull, 2);

  mprotect(region, region_len, PROT_NONE);
  const void *(*create)(const void *) = (const void *(*)(const void *))fn;
  const void *r = create(region);
  mprotect(region, region_len, PROT_READ | PROT_WRITE);

  dup2(saved, 2);
  for (size_t i = 0; i < log_n; i++)
    printf("%lu %#lx\n", (unsigned long)log_off[i], (unsigned long)log_ip[i]);
  fprintf(stderr, "%s returned %s\n", argv[2], r ? "a handle" : "NULL");
  return 0;
}
