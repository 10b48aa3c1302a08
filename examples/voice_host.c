/* voice_host: what every host of voice-native does, in one plain C file to copy from.
 *
 *   voice_host decode nanosic|r22|cmcc PACKETS OUT.wav
 *   voice_host asr ASR_WORKER KIND MODEL DECODER JOINER TOKENS IN.wav
 *   voice_host tts MATCHA_WORKER ACOUSTIC VOCODER LEXICON TOKENS RULE_FSTS TEXT OUT.wav
 *
 * decode reads the majors of the FFmpeg this process runs with, dlopens the decoder library whose
 * file name carries them and decodes a file of back-to-back packets into a 16 kHz WAV.
 * asr starts asr_worker, waits for its ready line, sends the WAV (16 kHz mono 16-bit) as one
 * utterance (reset, chunks, end) and prints the recognised text.
 * tts starts matcha_worker, waits for its sample rate, sends TEXT and writes the reply as WAV.
 *
 * Every byte sent and expected is laid out in docs/PROTOCOL.md. Build it against an installed kit:
 *
 *   cc -std=c99 voice_host.c -o voice_host \
 *     $(pkg-config --cflags remote_nanosic remote_r22 remote_cmcc) \
 *     -DVOICE_LIBDIR="\"$(pkg-config --variable=libdir remote_nanosic)\"" \
 *     $(pkg-config --libs libavcodec libavutil) -ldl
 *
 * Exit status: 0 done, 1 failed (the message says why), 2 bad command line. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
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

#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>

#include <remote_cmcc.h>
#include <remote_nanosic.h>
#include <remote_r22.h>

#ifndef VOICE_LIBDIR
#define VOICE_LIBDIR "."
#endif

extern char **environ;

enum { ready_timeout_ms = 120000, reply_timeout_ms = 60000 };

static int fail(const char *message) {
  fprintf(stderr, "voice_host: %s\n", message);
  return 1;
}

/* ---- WAV files: 16-bit mono PCM ---- */

static void put_u32(uint8_t *at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
  at[2] = (uint8_t)(value >> 16);
  at[3] = (uint8_t)(value >> 24);
}

static uint32_t get_u32(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static int write_wav(const char *path, const uint8_t *pcm, uint32_t bytes, uint32_t rate) {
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
static uint8_t *read_file(const char *path, size_t *size) {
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

/* Finds the PCM of a 16 kHz mono 16-bit WAV inside bytes. */
static int wav_pcm_16k_mono(const uint8_t *bytes, size_t size, const uint8_t **pcm,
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

/* ---- decoder libraries ---- */

struct family {
  const char *name;
  const char *library; /* library base name */
  const char *ffmpeg;  /* the FFmpeg library whose major the file name carries */
  int packet_bytes;    /* one packet in */
  int pcm_bytes;       /* one block of PCM out */
  const char *create;  /* exported symbols */
  const char *decode;
  const char *destroy;
};

static const struct family families[] = {
    {"nanosic", "remote_nanosic", "avutil", NANOSIC_FRAME_BYTES, NANOSIC_PCM_BYTES,
     "nanosic_decoder_create", "nanosic_decoder_decode", "nanosic_decoder_destroy"},
    {"r22", "remote_r22", "avcodec", R22_FRAME_BYTES, R22_PCM_BYTES, "r22_decoder_create",
     "r22_decoder_decode", "r22_decoder_destroy"},
    {"cmcc", "remote_cmcc", "avcodec", CMCC_PACKET_BYTES, CMCC_PCM_BYTES, "cmcc_decoder_create",
     "cmcc_decoder_decode", "cmcc_decoder_destroy"},
};

/* The three libraries' create, decode and destroy have one shape each, up to the object type. */
typedef void *(*create_fn)(void);
typedef int (*decode_fn)(void *, const uint8_t *, int, uint8_t *, int);
typedef void (*destroy_fn)(void *);

static int decode_packets(const char *family_name, const char *packets_path, const char *wav_path) {
  const struct family *family = NULL;
  char path[4096], message[4600];
  unsigned major;
  void *library, *decoder;
  create_fn create;
  decode_fn decode;
  destroy_fn destroy;
  uint8_t *packets, *pcm;
  size_t size, count, p;
  uint32_t pcm_bytes = 0;
  unsigned long skipped = 0;
  int ok;

  for (p = 0; p < sizeof families / sizeof families[0]; ++p) {
    if (strcmp(families[p].name, family_name) == 0) family = &families[p];
  }
  if (family == NULL) return fail("the family is nanosic, r22 or cmcc");

  /* The file-choice rule: the build whose name carries the major of the FFmpeg loaded here. */
  major = strcmp(family->ffmpeg, "avutil") == 0 ? avutil_version() >> 16 : avcodec_version() >> 16;
  snprintf(path, sizeof path, "%s/lib%s-%s%u.so", VOICE_LIBDIR, family->library, family->ffmpeg,
           major);
  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    snprintf(message, sizeof message, "no build of %s for lib%s %u: %s", family->library,
             family->ffmpeg, major, dlerror());
    return fail(message);
  }
  /* dlsym returns an object pointer; POSIX guarantees it converts to a function pointer. */
  *(void **)&create = dlsym(library, family->create);
  *(void **)&decode = dlsym(library, family->decode);
  *(void **)&destroy = dlsym(library, family->destroy);
  if (create == NULL || decode == NULL || destroy == NULL) {
    dlclose(library);
    return fail("the library lacks one of its exports");
  }
  decoder = create();
  if (decoder == NULL) {
    dlclose(library);
    snprintf(message, sizeof message,
             "%s refused to start: it was built for another FFmpeg major, FFmpeg lacks its "
             "decoder, or memory ran out",
             path);
    return fail(message);
  }

  packets = read_file(packets_path, &size);
  if (packets == NULL) {
    destroy(decoder);
    dlclose(library);
    return fail("cannot read the packet file");
  }
  count = size / (size_t)family->packet_bytes;
  pcm = malloc(count * (size_t)family->pcm_bytes + 1);
  if (pcm == NULL) {
    free(packets);
    destroy(decoder);
    dlclose(library);
    return fail("no memory");
  }
  for (p = 0; p < count; ++p) {
    int result = decode(decoder, packets + p * (size_t)family->packet_bytes, family->packet_bytes,
                        pcm + pcm_bytes, family->pcm_bytes);
    if (result > 0) {
      pcm_bytes += (uint32_t)result;
    } else if (result != NANOSIC_ERROR_INVALID_ARGUMENT) { /* the same value in all three headers */
      /* The library's own verdict or FFmpeg's error (R22's "sbc" reports a damaged header with -2
       * or -3): this packet gives no audio, and the same decoder goes on with the next. */
      ++skipped;
    } else {
      /* Only a wrong call gives -22: a bug in this host, so nothing that follows can be trusted. */
      snprintf(message, sizeof message, "packet %lu: invalid argument (%d)", (unsigned long)p,
               result);
      free(pcm);
      free(packets);
      destroy(decoder);
      dlclose(library);
      return fail(message);
    }
  }
  destroy(decoder);
  dlclose(library);
  free(packets);
  ok = write_wav(wav_path, pcm, pcm_bytes, 16000);
  free(pcm);
  if (!ok) return fail("cannot write the WAV file");
  printf("%s: %lu packets, %lu skipped, %lu samples\n", path + strlen(VOICE_LIBDIR) + 1,
         (unsigned long)count, skipped, (unsigned long)(pcm_bytes / 2));
  return 0;
}

/* ---- workers ---- */

struct worker {
  pid_t pid;
  int input;  /* we write its standard input */
  int output; /* we read its standard output */
  FILE *log;  /* its standard error: sherpa-onnx writes its diagnostics there */
  const char *name;
  const char *const *statuses; /* what each exit status means */
  int status_count;
};

/* What each exit status means (docs/PROTOCOL.md, section 6); a status a worker never gives has no
 * entry. 1 and 255 are never the workers' own: sherpa-onnx ends the process with them on a model it
 * cannot use. */
static const char *const asr_statuses[] = {
    "its input ended (orderly end)",
    "sherpa-onnx ended the process",
    "bad command line or tuning variable",
    "its parent ended during start-up",
    "no recognizer: the library could not load the model",
    "no stream for a reset",
    "bad length word, or audio with no utterance open",
    "input ended inside a chunk",
    "no result",
    "offline utterance over 40 s",
    "no memory for the offline utterance",
    "a reply could not be written to its output",
    "its input could not be read",
    "the sherpa-onnx library it found is a version it does not accept"};

static const char *const matcha_statuses[] = {
    "its input ended, or a request was out of range",
    "sherpa-onnx ended the process",
    "bad command line",
    "its parent ended during start-up",
    "no synthesizer: the library could not load the model",
    "generation failed, or gave no samples or over 60 s",
    "a write to its output failed",
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    "its input could not be read",
    "the sherpa-onnx library it found is a version it does not accept"};

/* What a child ends with when this host was already gone before it could ask for the parent-death
 * signal: only a subreaper that adopted it sees this status. */
#define CHILD_PARENT_GONE 126

/* Starts the worker with pipes both ways. Everything the child needs (argv, environment) is built
 * before fork. The parent-death signal follows the thread that forks: start workers from a thread
 * that lives as long as they do (here the main thread). */
static int worker_start(struct worker *worker, char *const argv[]) {
  int to_worker[2], from_worker[2], log_fd;
  char **envp;
  size_t count = 0, kept = 0;
  pid_t host = getpid();
  /* Our environment without LD_LIBRARY_PATH: a worker finds its own sherpa-onnx through its run
   * path, and a library folder of ours would come first and could give it another build of
   * sherpa-onnx, which it refuses (status 13) or cannot even start with (127). */
  while (environ[count] != NULL) ++count;
  envp = malloc((count + 1) * sizeof *envp);
  if (envp == NULL) return 0;
  for (count = 0; environ[count] != NULL; ++count) {
    if (strncmp(environ[count], "LD_LIBRARY_PATH=", 16) != 0) envp[kept++] = environ[count];
  }
  envp[kept] = NULL;
  worker->log = tmpfile();
  if (worker->log == NULL || pipe(to_worker) != 0) {
    free(envp);
    return 0;
  }
  if (pipe(from_worker) != 0) {
    free(envp);
    return 0;
  }
  log_fd = fileno(worker->log);
  /* Only the worker's own descriptors 0, 1 and 2 reach it; nothing of ours leaks into others. */
  fcntl(to_worker[1], F_SETFD, FD_CLOEXEC);
  fcntl(from_worker[0], F_SETFD, FD_CLOEXEC);
  fcntl(log_fd, F_SETFD, FD_CLOEXEC);
  worker->pid = fork();
  if (worker->pid < 0) {
    free(envp);
    return 0;
  }
  if (worker->pid == 0) {
    /* Only async-signal-safe calls from here to execve. SIGPIPE (and SIGTERM, the parent-death
     * signal) go back to their default actions: an ignored signal stays ignored across execve,
     * and the workers rely on the defaults. A blocked signal stays blocked, so the mask is
     * emptied too. */
    sigset_t none;
    /* The worker arms the parent-death signal itself, but only once its libraries are loaded, and
     * by then a host that died has already handed it to another parent, which it cannot tell from
     * us. Arming it here, before execve, leaves no such window: the setting survives execve, and
     * a host that ended before it took effect shows as a changed parent. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != host) _exit(CHILD_PARENT_GONE);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    dup2(to_worker[0], 0);
    dup2(from_worker[1], 1);
    dup2(log_fd, 2);
    close(to_worker[0]);
    close(from_worker[1]);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  free(envp);
  close(to_worker[0]);
  close(from_worker[1]);
  worker->input = to_worker[1];
  worker->output = from_worker[0];
  return 1;
}

/* Waits for the worker and says how it ended; returns its exit status, or -1 after a signal. */
static int worker_end(struct worker *worker, int show_log) {
  int status = 0, code = -1;
  char line[512];
  if (worker->input >= 0) close(worker->input);
  worker->input = -1;
  while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(worker->output);
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    if (show_log) {
      const char *why = code == 127
                            ? "the program could not be started, or its sherpa-onnx lacks a symbol"
                        : code < worker->status_count && worker->statuses[code] != NULL
                            ? worker->statuses[code]
                            : "sherpa-onnx ended the process";
      fprintf(stderr, "voice_host: %s ended with status %d: %s\n", worker->name, code, why);
    }
  } else if (WIFSIGNALED(status) && show_log) {
    int signal_number = WTERMSIG(status);
    fprintf(stderr, "voice_host: %s was ended by signal %d%s\n", worker->name, signal_number,
            signal_number == SIGABRT || signal_number == SIGSEGV
                ? " inside sherpa-onnx: a model it cannot use"
                : "");
  }
  if (show_log) {
    rewind(worker->log);
    while (fgets(line, sizeof line, worker->log) != NULL) fprintf(stderr, "  | %s", line);
  }
  fclose(worker->log);
  return code;
}

static int write_all(int fd, const void *data, size_t size) {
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
static int read_exact(int fd, void *data, size_t size, int timeout_ms) {
  uint8_t *at = data;
  while (size > 0) {
    struct pollfd wait_for = {0, POLLIN, 0};
    ssize_t n;
    int ready;
    wait_for.fd = fd;
    ready = poll(&wait_for, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      fprintf(stderr, "voice_host: no answer within %d s\n", timeout_ms / 1000);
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

/* A reply line of asr_worker. A streaming result repeats the whole utterance so far, so a line has
 * no fixed bound: the buffer grows as the line does. */
struct line_buffer {
  char *text;
  size_t capacity;
};

/* One reply line, without its newline, into line->text. */
static int read_line(int fd, struct line_buffer *line, int timeout_ms) {
  size_t length = 0;
  for (;;) {
    if (length + 1 >= line->capacity) {
      size_t grown = line->capacity < 256 ? 256 : 2 * line->capacity;
      char *bigger = realloc(line->text, grown);
      if (bigger == NULL) {
        fprintf(stderr, "voice_host: no memory for a reply line of %lu bytes\n",
                (unsigned long)length);
        return 0;
      }
      line->text = bigger;
      line->capacity = grown;
    }
    if (!read_exact(fd, line->text + length, 1, timeout_ms)) return 0;
    if (line->text[length] == '\n') {
      line->text[length] = '\0';
      return 1;
    }
    ++length;
  }
}

static int send_word(struct worker *worker, uint32_t word) {
  return write_all(worker->input, &word, 4); /* native order: little-endian on every target */
}

/* The "text" member of the result object, JSON escapes other than \" and \\ left as they are. The
 * object is sherpa-onnx's own; its members may have blanks around the colon. */
static void print_text(const char *line) {
  const char *at = strstr(line, "\"text\"");
  if (at == NULL) return;
  for (at += 6; *at == ' ' || *at == ':'; ++at) {
  }
  if (*at != '"') return;
  for (++at; *at != '\0' && *at != '"'; ++at) {
    if (*at == '\\' && at[1] != '\0') ++at;
    putchar(*at);
  }
  putchar('\n');
}

static int recognise(char *const argv[], const char *wav_path) {
  struct worker worker = {
      -1, -1, -1, NULL, "asr_worker", asr_statuses, sizeof asr_statuses / sizeof asr_statuses[0]};
  struct line_buffer line = {NULL, 0};
  uint8_t *wav;
  const uint8_t *pcm = NULL;
  uint32_t pcm_bytes = 0, sent = 0;
  size_t size;

  wav = read_file(wav_path, &size);
  if (wav == NULL || !wav_pcm_16k_mono(wav, size, &pcm, &pcm_bytes)) {
    free(wav);
    return fail("the input must be a 16 kHz mono 16-bit WAV file");
  }
  if (!worker_start(&worker, argv)) {
    free(wav);
    return fail("cannot start asr_worker");
  }
  /* Nothing is sent before the ready line: the model may take seconds to load. */
  if (!read_line(worker.output, &line, ready_timeout_ms) ||
      strncmp(line.text, "{\"ready\":true,", 14) != 0) {
    goto failed;
  }
  /* One utterance: reset, chunks of at most 32000 bytes, end. One reply line per message. */
  if (!send_word(&worker, 0xFFFFFFFFu) || !read_line(worker.output, &line, reply_timeout_ms) ||
      strncmp(line.text, "{\"reset\":true,", 14) != 0) {
    goto failed;
  }
  while (sent < pcm_bytes) {
    uint32_t chunk = pcm_bytes - sent < 32000 ? pcm_bytes - sent : 32000;
    if (!send_word(&worker, chunk) || !write_all(worker.input, pcm + sent, chunk) ||
        !read_line(worker.output, &line, reply_timeout_ms) ||
        strncmp(line.text, "{\"result\":", 10) != 0) {
      goto failed;
    }
    sent += chunk;
  }
  if (!send_word(&worker, 0) || !read_line(worker.output, &line, reply_timeout_ms) ||
      strncmp(line.text, "{\"result\":", 10) != 0) {
    goto failed;
  }
  free(wav);
  print_text(line.text);
  free(line.text);
  /* Closing its input is the orderly end: status 0. */
  return worker_end(&worker, 0) == 0 ? 0 : fail("asr_worker did not end with status 0");

failed:
  free(wav);
  free(line.text);
  kill(worker.pid, SIGTERM); /* a worker that still runs but answered wrongly or not at all */
  worker_end(&worker, 1);
  return 1;
}

static int synthesise(char *const argv[], const char *text, const char *wav_path) {
  struct worker worker = {-1,
                          -1,
                          -1,
                          NULL,
                          "matcha_worker",
                          matcha_statuses,
                          sizeof matcha_statuses / sizeof matcha_statuses[0]};
  int32_t rate, pcm_bytes;
  uint32_t request[2];
  uint8_t *pcm;
  size_t length = strlen(text);

  /* Out-of-range requests would just end the worker (status 0), so check them here. */
  if (length < 1 || length > 8192) return fail("the text must be 1 to 8192 bytes");
  if (!worker_start(&worker, argv)) return fail("cannot start matcha_worker");
  if (!read_exact(worker.output, &rate, 4, ready_timeout_ms) || rate <= 0) goto failed;

  request[0] = (uint32_t)length;
  request[1] = 100; /* pause scale in percent: 0 to 200, acting as at most 100 */
  if (!write_all(worker.input, request, sizeof request) || !write_all(worker.input, text, length) ||
      !read_exact(worker.output, &pcm_bytes, 4, reply_timeout_ms) || pcm_bytes <= 0 ||
      pcm_bytes % 2 != 0) {
    goto failed;
  }
  pcm = malloc((size_t)pcm_bytes);
  if (pcm == NULL || !read_exact(worker.output, pcm, (size_t)pcm_bytes, reply_timeout_ms)) {
    free(pcm);
    goto failed;
  }
  if (worker_end(&worker, 0) != 0) {
    free(pcm);
    return fail("matcha_worker did not end with status 0");
  }
  if (!write_wav(wav_path, pcm, (uint32_t)pcm_bytes, (uint32_t)rate)) {
    free(pcm);
    return fail("cannot write the WAV file");
  }
  free(pcm);
  printf("%ld samples at %ld Hz\n", (long)pcm_bytes / 2, (long)rate);
  return 0;

failed:
  kill(worker.pid, SIGTERM);
  worker_end(&worker, 1);
  return 1;
}

int main(int argc, char **argv) {
  /* A worker that ends while we write to it must show as a failed write (EPIPE), not kill us. */
  signal(SIGPIPE, SIG_IGN);
  if (argc == 5 && strcmp(argv[1], "decode") == 0) {
    return decode_packets(argv[2], argv[3], argv[4]);
  }
  if (argc == 9 && strcmp(argv[1], "asr") == 0) {
    /* asr_worker KIND MODEL DECODER JOINER TOKENS THREADS DECODING_METHOD HOTWORDS */
    char *worker_argv[10];
    worker_argv[0] = argv[2];
    memcpy(worker_argv + 1, argv + 3, 5 * sizeof argv[0]);
    worker_argv[6] = "1";
    worker_argv[7] = "greedy_search";
    worker_argv[8] = "";
    worker_argv[9] = NULL;
    return recognise(worker_argv, argv[8]);
  }
  if (argc == 10 && strcmp(argv[1], "tts") == 0) {
    /* matcha_worker ACOUSTIC VOCODER LEXICON TOKENS RULE_FSTS THREADS DATA_DIR */
    char *worker_argv[9];
    worker_argv[0] = argv[2];
    memcpy(worker_argv + 1, argv + 3, 5 * sizeof argv[0]);
    worker_argv[6] = "1";
    worker_argv[7] = "";
    worker_argv[8] = NULL;
    return synthesise(worker_argv, argv[8], argv[9]);
  }
  fprintf(stderr,
          "usage: voice_host decode nanosic|r22|cmcc PACKETS OUT.wav\n"
          "       voice_host asr ASR_WORKER KIND MODEL DECODER JOINER TOKENS IN.wav\n"
          "       voice_host tts MATCHA_WORKER ACOUSTIC VOCODER LEXICON TOKENS RULE_FSTS TEXT "
          "OUT.wav\n");
  return 2;
}
