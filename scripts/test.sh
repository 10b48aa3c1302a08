#!/usr/bin/env bash
# Builds everything and runs every test suite:
#   1. the regular build, all tests, the kit a host installs from it
#      (scripts/test-kit.sh), spoken digits heard through every remote family
#      by the committed recognizers (models/spoken-digits, and the streaming
#      one in models/streaming-digits, fed 0.1 s at a time), and a smoke run
#      of the recipes that train them (scripts/speech-model.sh);
#   2. a build with AddressSanitizer and UndefinedBehaviorSanitizer, every test
#      but those labelled no_sanitizer (the real sherpa-onnx, the workers'
#      address-space cap, shims preloaded into test programs, the built files);
#   3. every fuzz target for a fixed number of inputs (scripts/test-fuzz.sh);
#   4. ThreadSanitizer on two decoder objects per library fed on two threads
#      (a decoders-only tree, build-tsan/);
#   5. the decoder suites against the FFmpeg release that x86-64 targets carry
#      (FFmpeg 9, built once into the cache folder by fetch-ffmpeg.sh);
#   6. the ARM targets under qemu-user (32-bit ARM decoders against FFmpeg 8).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=test.sh
. "$root/scripts/common.sh"
jobs=$(nproc)

"$root/scripts/setup.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
"$root/scripts/test-kit.sh"
# Spoken digits through every remote family, on the committed recognizers and
# the held-out voices (made once into the cache folder); a warning when a
# committed model's recipe makes something else today; the speech tools' own
# tests (pytest, with the real asr_worker); then the recipes themselves,
# at a smoke scale, end to end into the real engine (the only step that needs
# PyTorch).
"$root/scripts/speech-model.sh" --check
speech_heldout=$("$root/scripts/speech-model.sh" --heldout)
VOICE_SPEECH_HELDOUT_DIR=$speech_heldout ctest --test-dir "$root/build" --output-on-failure \
  -L speech_model
"$root/scripts/speech-model.sh" --test
"$root/scripts/speech-model.sh" --smoke

"$root/scripts/setup.sh" --build-dir "$root/build-sanitize" --sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs" -LE no_sanitizer

voice_configure "$root/build-tsan" "" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOICE_DECODERS_ONLY=ON -DVOICE_THREAD_SANITIZER=ON
voice_build "$root/build-tsan" --target decoder_threads_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build-tsan/tests/threads" --output-on-failure

"$root/scripts/test-fuzz.sh"
"$root/scripts/test-ffmpeg.sh" 9
"$root/scripts/test-arm.sh"
