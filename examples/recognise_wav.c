/* recognise_wav: a WAV file of speech turned into text by asr_worker. Starts the worker on a
 * model, waits for its ready line, sends the audio as one utterance (reset, chunks of at most
 * 32000 bytes, end) and prints the text of the final result.
 *
 *   recognise_wav ASR_WORKER KIND MODEL DECODER JOINER TOKENS IN.wav
 *
 * KIND is zipformer (MODEL is then the encoder), sensevoice or fire_red_ctc (DECODER and JOINER
 * are then not read: pass ""). IN.wav is 16 kHz mono 16-bit. The bytes on the pipes are in
 * PROTOCOL.md, section 4. Build it from the kit: cc -std=c99 recognise_wav.c -o recognise_wav
 *
 * Exit status: 0 done, 1 failed (the message says why), 2 bad command line. */
#define _POSIX_C_SOURCE 200809L

#include "host_example.h"

/* What each exit status of asr_worker means; a status it never gives has no entry. 1 and 255 are
 * never its own: sherpa-onnx ends the process with them on a model it cannot use. */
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
        fprintf(stderr, "recognise_wav: no memory for a reply line of %lu bytes\n",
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

/* Sends one message (a length word, then the PCM it counts) and reads its reply line, which must
 * start with expected. */
static int exchange(struct worker *worker, uint32_t length_word, const uint8_t *pcm,
                    struct line_buffer *line, const char *expected) {
  uint32_t payload = length_word == 0xFFFFFFFFu ? 0 : length_word;
  return write_all(worker->input, &length_word, 4) && /* native order: little-endian */
         write_all(worker->input, pcm, payload) &&
         read_line(worker->output, line, reply_timeout_ms) &&
         strncmp(line->text, expected, strlen(expected)) == 0;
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

int main(int argc, char **argv) {
  struct worker worker;
  struct line_buffer line = {NULL, 0};
  char *worker_argv[10];
  uint8_t *wav;
  const uint8_t *pcm = NULL;
  uint32_t pcm_bytes = 0, sent = 0;
  size_t size = 0;
  int ok;

  if (argc != 8) {
    fprintf(stderr, "usage: recognise_wav ASR_WORKER KIND MODEL DECODER JOINER TOKENS IN.wav\n");
    return 2;
  }
  wav = read_file(argv[7], &size);
  if (wav == NULL || !wav_pcm_16k_mono(wav, size, &pcm, &pcm_bytes)) {
    fprintf(stderr, "recognise_wav: the input must be a 16 kHz mono 16-bit WAV file\n");
    free(wav);
    return 1;
  }

  /* asr_worker KIND MODEL DECODER JOINER TOKENS THREADS DECODING_METHOD HOTWORDS */
  worker_argv[0] = argv[1];
  memcpy(worker_argv + 1, argv + 2, 5 * sizeof argv[0]);
  worker_argv[6] = "1";
  worker_argv[7] = "greedy_search";
  worker_argv[8] = "";
  worker_argv[9] = NULL;
  /* A worker that ends while we write to it must show as a failed write (EPIPE), not kill us. */
  signal(SIGPIPE, SIG_IGN);
  if (!worker_start(&worker, worker_argv)) {
    fprintf(stderr, "recognise_wav: cannot start %s\n", argv[1]);
    free(wav);
    return 1;
  }

  /* Nothing is sent before the ready line: the model may take seconds to load. */
  ok = read_line(worker.output, &line, ready_timeout_ms) &&
       strncmp(line.text, "{\"ready\":true,", 14) == 0;
  /* One utterance: reset, chunks of at most 32000 bytes (one second), end. One reply line each. */
  ok = ok && exchange(&worker, 0xFFFFFFFFu, NULL, &line, "{\"reset\":true,");
  while (ok && sent < pcm_bytes) {
    uint32_t chunk = pcm_bytes - sent < 32000 ? pcm_bytes - sent : 32000;
    ok = exchange(&worker, chunk, pcm + sent, &line, "{\"result\":");
    sent += chunk;
  }
  ok = ok && exchange(&worker, 0, NULL, &line, "{\"result\":");
  if (ok) print_text(line.text);
  free(line.text);
  free(wav);

  /* A worker that answered wrongly or not at all may still run. */
  if (!ok) kill(worker.pid, SIGTERM);
  /* Closing its input is the orderly end: status 0. */
  if (worker_end(&worker, "asr_worker", asr_statuses,
                 (int)(sizeof asr_statuses / sizeof asr_statuses[0])) != 0 ||
      !ok) {
    return 1;
  }
  return 0;
}
