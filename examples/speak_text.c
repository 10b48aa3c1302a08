/* speak_text: a text spoken by matcha_worker into a WAV file. Starts the worker on a Matcha voice,
 * waits for its sample rate, sends one request and writes the audio of the reply.
 *
 *   speak_text MATCHA_WORKER ACOUSTIC VOCODER LEXICON TOKENS RULE_FSTS TEXT OUT.wav
 *
 * RULE_FSTS may be "". The bytes on the pipes are in PROTOCOL.md, section 5. Build it from the
 * kit: cc -std=c99 speak_text.c -o speak_text
 *
 * Exit status: 0 done, 1 failed (the message says why), 2 bad command line. */
#define _POSIX_C_SOURCE 200809L

#include "host_example.h"

/* What each exit status of matcha_worker means; a status it never gives has no entry. 1 and 255
 * are never its own: sherpa-onnx ends the process with them on a model it cannot use. */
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

int main(int argc, char **argv) {
  struct worker worker;
  char *worker_argv[9];
  const char *text = argc == 9 ? argv[7] : "";
  size_t length = strlen(text);
  uint32_t request[2];
  int32_t rate = 0, pcm_bytes = 0;
  uint8_t *pcm = NULL;
  int ok;

  /* A request out of range would just end the worker (status 0), so it is checked here. */
  if (argc != 9 || length < 1 || length > 8192) {
    fprintf(stderr,
            "usage: speak_text MATCHA_WORKER ACOUSTIC VOCODER LEXICON TOKENS RULE_FSTS TEXT "
            "OUT.wav\n(TEXT: 1 to 8192 bytes)\n");
    return 2;
  }

  /* matcha_worker ACOUSTIC VOCODER LEXICON TOKENS RULE_FSTS THREADS DATA_DIR */
  worker_argv[0] = argv[1];
  memcpy(worker_argv + 1, argv + 2, 5 * sizeof argv[0]);
  worker_argv[6] = "1";
  worker_argv[7] = "";
  worker_argv[8] = NULL;
  /* A worker that ends while we write to it must show as a failed write (EPIPE), not kill us. */
  signal(SIGPIPE, SIG_IGN);
  if (!worker_start(&worker, worker_argv)) {
    fprintf(stderr, "speak_text: cannot start %s\n", argv[1]);
    return 1;
  }

  /* Nothing is sent before the sample rate: the model may take seconds to load. */
  ok = read_exact(worker.output, &rate, 4, ready_timeout_ms) && rate > 0;
  /* One request: the text's length, the pause scale in percent (0 to 200, acting as at most
   * 100), the text. The reply: a byte count, then that much 16-bit PCM at the sample rate. */
  request[0] = (uint32_t)length;
  request[1] = 100;
  ok = ok && write_all(worker.input, request, sizeof request) &&
       write_all(worker.input, text, length) &&
       read_exact(worker.output, &pcm_bytes, 4, reply_timeout_ms) && pcm_bytes > 0 &&
       pcm_bytes % 2 == 0;
  if (ok) {
    pcm = malloc((size_t)pcm_bytes);
    ok = pcm != NULL && read_exact(worker.output, pcm, (size_t)pcm_bytes, reply_timeout_ms);
  }

  /* A worker that answered wrongly or not at all may still run. */
  if (!ok) kill(worker.pid, SIGTERM);
  /* Closing its input is the orderly end: status 0. */
  if (worker_end(&worker, "matcha_worker", matcha_statuses,
                 (int)(sizeof matcha_statuses / sizeof matcha_statuses[0])) != 0 ||
      !ok) {
    free(pcm);
    return 1;
  }
  if (!write_wav(argv[8], pcm, (uint32_t)pcm_bytes, (uint32_t)rate)) {
    fprintf(stderr, "speak_text: cannot write %s\n", argv[8]);
    free(pcm);
    return 1;
  }
  free(pcm);
  printf("%ld samples at %ld Hz\n", (long)pcm_bytes / 2, (long)rate);
  return 0;
}
