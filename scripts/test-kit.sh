#!/usr/bin/env bash
# Checks the kit a host developer gets from `cmake --install`, the way one would use it:
#
#   scripts/test-kit.sh [--build-dir DIR]
#
# Installs the regular build tree build/ (made by setup.sh when missing), or the tree DIR that
# is already built (scripts/confirm-sherpa-onnx.sh names one), into a temporary
# prefix with its test data, and the decoder libraries of the FFmpeg 9 tree (build-ffmpeg9/) into
# the same prefix, then: the layout (headers, pkg-config files, workers, sherpa-onnx in its private
# folder, the workers' run path); the three public headers compile as C89, C99 and C++, also
# for a compiler without GCC's attributes, and define the sizes and codes a host compares with;
# pkg-config finds each decoder library of either FFmpeg and names its file; the three host
# examples build with cc from the installed tree (decode_packets through pkg-config, against
# either FFmpeg); and they run on the test data's tiny models:
# speak_text has matcha_worker speak digits, recognise_wav has asr_worker (all three kinds) hear
# them, and the packets of every remote family, decoded by decode_packets through the library file
# it picks, are heard again. A worker given a model it cannot load must fail with the example's
# message for status 4; R22 packets with damaged headers are skipped and the digits still heard;
# the examples keep a library folder of the host's (LD_LIBRARY_PATH) from their workers. Last,
# every code block that PROTOCOL.md (as installed) or README.md marks for copying ("c copy",
# "python copy", "sh copy") runs against the kit, the examples start their workers with the very
# function PROTOCOL.md gives, and every link of the installed PROTOCOL.md leads to a file of the
# kit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=test-kit.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

build="$root/build"
if [ "${1:-}" = --build-dir ] && [ -n "${2:-}" ]; then
  build=$2
elif [ $# -gt 0 ]; then
  echo "usage: scripts/test-kit.sh [--build-dir DIR]" >&2
  exit 2
else
  voice_regular_build asr_worker matcha_worker remote_nanosic remote_r22 remote_cmcc remote_packets \
    tiny_models
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
# The test data (tiny models, remote_packets), which PROTOCOL.md's Python block starts a worker on.
cmake --install "$build" --prefix "$prefix" --component test_data >/dev/null

failures=0
checks=0

# --- layout ---
headers=(remote_nanosic remote_r22 remote_cmcc)
no_library_in_bin() { ! ls "$prefix"/bin/*.so* >/dev/null 2>&1; }
runpath_is_private() {
  local worker
  for worker in asr_worker matcha_worker; do
    # shellcheck disable=SC2016 # $ORIGIN is the loader's, written literally
    readelf -d "$prefix/bin/$worker" | grep -F 'RUNPATH' | grep -F '[$ORIGIN/../lib/voice-native]'
  done
}
check "headers in include/" test -f "$prefix/include/remote_nanosic.h" -a \
  -f "$prefix/include/remote_r22.h" -a -f "$prefix/include/remote_cmcc.h"
check "workers in bin/" test -x "$prefix/bin/asr_worker" -a -x "$prefix/bin/matcha_worker"
check "sherpa-onnx in lib/voice-native/" test -f "$prefix/lib/voice-native/libsherpa-onnx-c-api.so" \
  -a -f "$prefix/lib/voice-native/libonnxruntime.so"
check "no library in bin/" no_library_in_bin
check "workers' run path is \$ORIGIN/../lib/voice-native" runpath_is_private

# --- headers ---
cat >"$work/sizes.c" <<'C'
#include <remote_nanosic.h>
#include <remote_r22.h>
#include <remote_cmcc.h>
typedef char nanosic_sizes[NANOSIC_FRAME_BYTES == 60 && NANOSIC_FRAME_SAMPLES == 320 &&
                           NANOSIC_PCM_BYTES == 640 ? 1 : -1];
typedef char r22_sizes[R22_FRAME_BYTES == 57 && R22_FRAME_SAMPLES == 120 &&
                       R22_PCM_BYTES == 240 ? 1 : -1];
typedef char cmcc_sizes[CMCC_PACKET_BYTES == 40 && CMCC_FRAME_SAMPLES == 320 &&
                        CMCC_PCM_BYTES == 640 ? 1 : -1];
typedef char codes[NANOSIC_ERROR_INVALID_ARGUMENT == -22 && R22_ERROR_INVALID_ARGUMENT == -22 &&
                   CMCC_ERROR_INVALID_ARGUMENT == -22 &&
                   NANOSIC_ERROR_INVALID_DATA == -1094995529 &&
                   R22_ERROR_INVALID_DATA == -1094995529 &&
                   CMCC_ERROR_INVALID_DATA == -1094995529 ? 1 : -1];
/* Each export's pointer type takes the export itself: a type that drifted from its function
 * would not convert without a cast. */
int main(void) {
  nanosic_decoder_create_fn nanosic_create = nanosic_decoder_create;
  nanosic_decoder_decode_fn nanosic_decode = nanosic_decoder_decode;
  nanosic_decoder_concealed_count_fn nanosic_concealed = nanosic_decoder_concealed_count;
  nanosic_decoder_destroy_fn nanosic_destroy = nanosic_decoder_destroy;
  r22_decoder_create_fn r22_create = r22_decoder_create;
  r22_decoder_decode_fn r22_decode = r22_decoder_decode;
  r22_decoder_destroy_fn r22_destroy = r22_decoder_destroy;
  cmcc_decoder_create_fn cmcc_create = cmcc_decoder_create;
  cmcc_decoder_decode_fn cmcc_decode = cmcc_decoder_decode;
  cmcc_decoder_destroy_fn cmcc_destroy = cmcc_decoder_destroy;
  return nanosic_create == 0 || nanosic_decode == 0 || nanosic_concealed == 0 ||
         nanosic_destroy == 0 || r22_create == 0 || r22_decode == 0 || r22_destroy == 0 ||
         cmcc_create == 0 || cmcc_decode == 0 || cmcc_destroy == 0;
}
C
cp "$work/sizes.c" "$work/sizes.cpp"
compile_header() { # compile_header COMPILER FLAGS... -- SOURCE
  "$@" -pedantic -Wall -Wextra -Werror -I"$prefix/include" -fsyntax-only
}
for header in "${headers[@]}"; do
  printf '#include <%s.h>\n#include <%s.h>\nint main(void) { return 0; }\n' "$header" "$header" \
    >"$work/$header.c"
  for standard in c89 c99; do
    check "$header.h alone (twice) as $standard" compile_header cc -std=$standard "$work/$header.c"
  done
done
for standard in c89 c99 c11; do
  check "headers' sizes, codes and export types as $standard" compile_header cc -std=$standard "$work/sizes.c"
done
for standard in c++98 c++11 c++17; do
  check "headers' sizes, codes and export types as $standard" compile_header c++ -std=$standard "$work/sizes.cpp"
done
check "headers without GCC's attributes (C89)" compile_header cc -U__GNUC__ -std=c89 "$work/sizes.c"

# --- pkg-config, with the decoder libraries of two FFmpeg majors in one prefix ---
# The FFmpeg 9 tree (the ffmpeg9 stage's) installs its decoder libraries over the same prefix;
# each FFmpeg then finds its own files, and the header's file stays the same for both.
ffmpeg9=""
fetch_status=0
ffmpeg9_prefix=$("$root/scripts/fetch-ffmpeg.sh" 9 x86-64) || fetch_status=$?
if [ "$fetch_status" = 0 ]; then
  voice_configure "$root/build-ffmpeg9" "$ffmpeg9_prefix" -G Ninja "${voice_test_tree_type[@]}" \
    -DVOICE_DECODERS_ONLY=ON
  voice_build "$root/build-ffmpeg9" --target remote_nanosic --target remote_r22 --target remote_cmcc
  cmake --install "$root/build-ffmpeg9" --prefix "$prefix" --component decoders >/dev/null
  ffmpeg9=$ffmpeg9_prefix
elif [ "$fetch_status" = 3 ]; then
  voice_say "no FFmpeg 9 can be had: the two-majors checks are skipped"
else
  exit "$fetch_status"
fi

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# pkg_config_names LIBRARY FFMPEG_LIBRARY [PKG_CONFIG_PATH]: the module named after the library
# file of the FFmpeg that pkg-config finds names that file, which is in the prefix
pkg_config_names() {
  local path=${3:-$PKG_CONFIG_PATH} major module file libdir
  major=$(PKG_CONFIG_PATH=$path pkg-config --modversion "lib$2" | cut -d. -f1)
  module="$1-$2$major"
  PKG_CONFIG_PATH=$path pkg-config --exists --print-errors "$module"
  file=$(PKG_CONFIG_PATH=$path pkg-config --variable=library "$module")
  libdir=$(PKG_CONFIG_PATH=$path pkg-config --variable=libdir "$module")
  echo "$module: library=$file libdir=$libdir"
  [ "$file" = "lib$module.so" ] && [ -f "$libdir/$file" ]
  PKG_CONFIG_PATH=$path pkg-config --cflags "$module" | grep -F -- "-I$prefix/lib/pkgconfig/../../include"
  PKG_CONFIG_PATH=$path pkg-config --cflags "$1" | grep -F -- "-I$prefix/lib/pkgconfig/../../include"
}
# A module pinned to one FFmpeg major does not resolve against another.
other_major_refused() { # other_major_refused MODULE
  ! pkg-config --exists --print-errors "$1"
}
avutil_major=$(pkg-config --modversion libavutil | cut -d. -f1)
avcodec_major=$(pkg-config --modversion libavcodec | cut -d. -f1)
check "pkg-config remote_nanosic-avutil$avutil_major" pkg_config_names remote_nanosic avutil
check "pkg-config remote_r22-avcodec$avcodec_major" pkg_config_names remote_r22 avcodec
check "pkg-config remote_cmcc-avcodec$avcodec_major" pkg_config_names remote_cmcc avcodec
if [ -n "$ffmpeg9" ]; then
  ffmpeg9_path="$prefix/lib/pkgconfig:$ffmpeg9/lib/pkgconfig"
  for library in remote_nanosic:avutil remote_r22:avcodec remote_cmcc:avcodec; do
    check "pkg-config ${library%:*} for FFmpeg 9 in the same prefix" \
      pkg_config_names "${library%:*}" "${library#*:}" "$ffmpeg9_path"
  done
  check "FFmpeg 9's remote_r22-avcodec63 does not resolve against Debian 12's FFmpeg" \
    other_major_refused remote_r22-avcodec63
fi

# --- the host examples, from the installed tree ---
examples="$prefix/share/doc/voice-native/examples"
decode_packets="$work/decode_packets"
recognise_wav="$work/recognise_wav"
speak_text="$work/speak_text"
build_decode_packets() { # build_decode_packets LIBRARY_FOLDER PROGRAM
  # shellcheck disable=SC2046 # pkg-config prints one option a word
  cc -std=c99 -pedantic -Wall -Wextra -Werror "$examples/decode_packets.c" -o "$2" \
    $(pkg-config --cflags remote_nanosic remote_r22 remote_cmcc) -DVOICE_LIBDIR="\"$1\"" \
    $(pkg-config --libs libavcodec libavutil) -ldl
}
build_worker_example() { # build_worker_example NAME: an example that needs only the C library
  cc -std=c99 -pedantic -Wall -Wextra -Werror "$examples/$1.c" -o "$work/$1"
}
check "decode_packets builds from the installed kit" \
  build_decode_packets "$(pkg-config --variable=libdir remote_nanosic)" "$decode_packets"
check "recognise_wav builds from the installed kit" build_worker_example recognise_wav
check "speak_text builds from the installed kit" build_worker_example speak_text
examples_built=yes
for program in "$decode_packets" "$recognise_wav" "$speak_text"; do
  [ -x "$program" ] || examples_built=no
done
[ "$examples_built" = yes ] ||
  { voice_say "not every host example built, no runs"; failures=$((failures + 1)); }

models="$prefix/share/voice-native/tiny-models"
spoken="3 1 4 1 5 9 2 6"
expected_digits=${spoken// /}
asr_arguments() { # asr_arguments KIND: recognise_wav's model arguments for the tiny model
  case "$1" in
    zipformer) echo "$models/zipformer/encoder.onnx $models/zipformer/decoder.onnx" \
      "$models/zipformer/joiner.onnx $models/zipformer/tokens.txt" ;;
    sensevoice) echo "$models/sense-voice/model.onnx '' '' $models/sense-voice/tokens.txt" ;;
    fire_red_ctc) echo "$models/fire-red-asr-ctc/model.onnx '' ''" \
      "$models/fire-red-asr-ctc/tokens.txt" ;;
  esac
}
hears_digits() { # hears_digits KIND WAV
  local text
  text=$(eval "env -u LD_LIBRARY_PATH \"$recognise_wav\" \"$prefix/bin/asr_worker\" $1 $(asr_arguments "$1") \"$2\"")
  echo "heard: $text"
  [ "${text// /}" = "$expected_digits" ]
}
speaks() {
  env -u LD_LIBRARY_PATH "$speak_text" "$prefix/bin/matcha_worker" "$models/matcha/acoustic.onnx" \
    "$models/matcha/vocoder.onnx" "$models/matcha/lexicon.txt" "$models/matcha/tokens.txt" \
    "$models/matcha/digits.fst" "$spoken" "$work/spoken.wav"
}
decodes() { # decodes FAMILY
  "$prefix/bin/remote_packets" "$1" "$work/spoken.wav" "$work/$1.packets"
  "$decode_packets" "$1" "$work/$1.packets" "$work/$1.wav"
}
# The same prefix, the same example's source, built and run against FFmpeg 9: it must pick the
# FFmpeg 9 builds and give audio in which the digits are heard.
decodes_with_ffmpeg9() {
  local family program="$work/decode_packets-ffmpeg9"
  PKG_CONFIG_PATH="$ffmpeg9_path" build_decode_packets "$prefix/lib" "$program"
  for family in nanosic r22 cmcc; do
    LD_LIBRARY_PATH="$ffmpeg9/lib" "$program" "$family" "$work/$family.packets" \
      "$work/$family-ffmpeg9.wav" | tee "$work/ffmpeg9.txt"
    grep -Eq "^libremote_$family-(avutil61|avcodec63)\.so: " "$work/ffmpeg9.txt"
    hears_digits zipformer "$work/$family-ffmpeg9.wav"
  done
}
fails_with_status_4() {
  local status=0
  "$recognise_wav" "$prefix/bin/asr_worker" sensevoice "$work/missing.onnx" '' '' \
    "$models/sense-voice/tokens.txt" "$work/spoken.wav" 2>"$work/failure.txt" || status=$?
  cat "$work/failure.txt"
  [ "$status" = 1 ] && grep -q 'asr_worker ended with status 4: no recognizer' "$work/failure.txt" &&
    grep -q '  | ' "$work/failure.txt"
}
# The hex examples of docs/PROTOCOL.md, sent to the installed workers as they stand there.
documented_asr_example() {
  printf '\xff\xff\xff\xff\x06\x00\x00\x00\xe8\x03\x18\xfc\xff\x7f\x00\x00\x00\x00' |
    env -u LD_LIBRARY_PATH "$prefix/bin/asr_worker" sensevoice "$models/sense-voice/model.onnx" \
      '' '' "$models/sense-voice/tokens.txt" 1 greedy_search '' >"$work/asr.out" 2>/dev/null
  cat "$work/asr.out"
  [ "$(wc -l <"$work/asr.out")" = 4 ] &&
    sed -n 1p "$work/asr.out" | grep -Eq '^\{"ready":true,"streaming":false,"load_seconds":[0-9]+\.[0-9]{6},"version":"[^"]*"\}$' &&
    sed -n 2p "$work/asr.out" | grep -Eq '^\{"reset":true,"create_stream_seconds":[0-9]+\.[0-9]{6}\}$' &&
    [ "$(sed -n 3p "$work/asr.out")" = '{"result":{"text":""},"endpoint":0}' ] &&
    [ "$(tail -c 16 "$work/asr.out" | od -An -tx1 | tr -s ' \n' ' ')" = \
      " 7d 2c 22 65 6e 64 70 6f 69 6e 74 22 3a 30 7d 0a " ]
}
documented_matcha_example() {
  printf '\x03\x00\x00\x00\x64\x00\x00\x00\x31\x20\x32' |
    env -u LD_LIBRARY_PATH "$prefix/bin/matcha_worker" "$models/matcha/acoustic.onnx" \
      "$models/matcha/vocoder.onnx" "$models/matcha/lexicon.txt" "$models/matcha/tokens.txt" \
      "$models/matcha/digits.fst" 1 '' >"$work/matcha.out" 2>/dev/null
  local head size
  head=$(head -c 8 "$work/matcha.out" | od -An -tx1 | tr -s ' \n' ' ')
  size=$(stat -c %s "$work/matcha.out")
  echo "first bytes:$head total $size"
  [ "$head" = " 80 3e 00 00 40 7e 00 00 " ] && [ "$size" = 32328 ]
}
# The 10th, 20th, ... packet with byte 1 (the header) flipped: R22's "sbc" decoder gives -2 for
# each, and decode_packets must skip them and go on.
damaged_r22_packets_skipped() {
  python3 - "$work/r22.packets" "$work/r22-damaged.packets" <<'PY'
import sys
packets = bytearray(open(sys.argv[1], "rb").read())
for start in range(9 * 57, len(packets) - 56, 10 * 57):
    packets[start + 1] ^= 0xFF
open(sys.argv[2], "wb").write(packets)
PY
  local count damaged
  count=$(($(stat -c %s "$work/r22.packets") / 57))
  damaged=$((count / 10))
  "$decode_packets" r22 "$work/r22-damaged.packets" "$work/r22-damaged.wav" | tee "$work/damaged.txt"
  grep -q ": $count packets, $damaged skipped," "$work/damaged.txt" &&
    hears_digits zipformer "$work/r22-damaged.wav"
}
# A folder on LD_LIBRARY_PATH with a libsherpa-onnx-c-api.so that has none of the functions: a
# worker that met it would end with status 127; the examples' workers never see it.
host_library_path_kept_from_workers() {
  mkdir -p "$work/host-libraries"
  echo 'int host_function(void) { return 0; }' >"$work/host-libraries/other.c"
  cc -shared -fPIC "$work/host-libraries/other.c" -o "$work/host-libraries/libsherpa-onnx-c-api.so"
  local text
  text=$(LD_LIBRARY_PATH="$work/host-libraries" "$recognise_wav" "$prefix/bin/asr_worker" \
    sensevoice "$models/sense-voice/model.onnx" '' '' "$models/sense-voice/tokens.txt" \
    "$work/spoken.wav")
  echo "heard: $text"
  [ "${text// /}" = "$expected_digits" ]
}
no_build_for_this_ffmpeg() {
  local status=0
  mkdir -p "$work/empty"
  build_decode_packets "$work/empty" "$work/decode_packets_empty"
  "$work/decode_packets_empty" r22 "$work/r22.packets" "$work/none.wav" 2>"$work/failure.txt" ||
    status=$?
  cat "$work/failure.txt"
  [ "$status" = 1 ] &&
    grep -q "no build of remote_r22 for libavcodec $avcodec_major" "$work/failure.txt"
}

if [ "$examples_built" = yes ]; then
  check "asr_worker answers PROTOCOL.md's example as documented" documented_asr_example
  check "matcha_worker answers PROTOCOL.md's example as documented" documented_matcha_example
  check "matcha_worker speaks \"$spoken\" (installed, through speak_text)" speaks
  for kind in zipformer sensevoice fire_red_ctc; do
    check "asr_worker $kind hears $expected_digits" hears_digits "$kind" "$work/spoken.wav"
  done
  for family in nanosic r22 cmcc; do
    check "$family packets decode through the library decode_packets picks" decodes "$family"
    check "asr_worker zipformer hears $expected_digits through $family" \
      hears_digits zipformer "$work/$family.wav"
  done
  if [ -n "$ffmpeg9" ]; then
    check "decode_packets built against FFmpeg 9 decodes every family through its own libraries" \
      decodes_with_ffmpeg9
  fi
  check "a model that cannot load gives status 4 with the worker's stderr" fails_with_status_4
  check "no library build for this FFmpeg gives a clear message" no_build_for_this_ffmpeg
  check "R22 packets with damaged headers are skipped, the digits still heard" \
    damaged_r22_packets_skipped
  check "the examples start workers without the host's LD_LIBRARY_PATH" \
    host_library_path_kept_from_workers
fi

# --- the code the documents tell a host to copy ---
# Each fenced block whose info string is "LANGUAGE copy" is written to a file named after its
# document and line, with the documents' stand-in prefix replaced by this kit's, and run in an
# empty folder: shell with bash, Python with python3, C built with cc and run. A C block without
# main is a function for a host to call, run through the driver written for it below.
copy_blocks="$work/copy-blocks"
mkdir -p "$copy_blocks"
extract_copy_blocks() { # extract_copy_blocks DOCUMENT NAME
  awk -v directory="$copy_blocks" -v name="$2" '
    file == "" && /^ *```[a-z]+ copy$/ {
      indent = index($0, "`") - 1
      language = substr($0, indent + 4)
      sub(/ copy$/, "", language)
      file = directory "/" name "-line" NR "." language
      next
    }
    file != "" && /^ *```$/ { close(file); file = ""; next }
    file != "" { print substr($0, indent + 1) > file }
  ' "$1"
}
extract_copy_blocks "$prefix/share/doc/voice-native/PROTOCOL.md" PROTOCOL.md
extract_copy_blocks "$root/README.md" README.md
blocks=("$copy_blocks"/*)
[ -e "${blocks[0]}" ] && sed -i "s|/opt/voice-native|$prefix|g" "${blocks[@]}"

# The driver of start_worker: a host that ignores SIGPIPE and SIGTERM and blocks SIGTERM, as
# hosts may, starts matcha_worker with it; the worker must answer with its sample rate, run with
# both signals at their defaults and unblocked, and end with status 0 when its input closes.
cat >"$work/start_worker_host.c" <<'C'
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
pid_t start_worker(char *const argv[], char *const envp[], int log_fd, int *to_worker,
                   int *from_worker);
/* The worker's mask of blocked or ignored signals, from /proc. */
static unsigned long long signal_mask(pid_t pid, const char *field) {
  char path[64], line[256];
  unsigned long long mask = ~0ull;
  FILE *status;
  snprintf(path, sizeof path, "/proc/%ld/status", (long)pid);
  status = fopen(path, "r");
  if (status == NULL) return mask;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, field, strlen(field)) == 0) sscanf(line + strlen(field), "%llx", &mask);
  }
  fclose(status);
  return mask;
}
static int fail(const char *why) {
  fprintf(stderr, "start_worker: %s\n", why);
  return 1;
}
int main(int argc, char **argv) {
  char *empty_environment[] = {NULL};
  unsigned long long pipe_and_term = 1ull << (SIGPIPE - 1) | 1ull << (SIGTERM - 1);
  sigset_t term;
  int to_worker, from_worker, status;
  int32_t rate = 0;
  pid_t pid;
  if (argc != 9) return fail("usage: MATCHA_WORKER and its seven arguments");
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, NULL);
  pid = start_worker(argv + 1, empty_environment, 2, &to_worker, &from_worker);
  if (pid < 0) return fail("returned -1");
  if (read(from_worker, &rate, 4) != 4 || rate != 16000) return fail("no sample rate");
  if (signal_mask(pid, "SigIgn:") & pipe_and_term) return fail("SIGPIPE or SIGTERM ignored");
  if (signal_mask(pid, "SigBlk:") & pipe_and_term) return fail("SIGPIPE or SIGTERM blocked");
  close(to_worker);
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("the worker did not end with status 0 when its input closed");
  }
  return 0;
}
C
run_c_block() { # run_c_block BLOCK FOLDER
  if grep -q '^int main' "$1"; then
    cc -std=c99 -pedantic -Wall -Wextra -Werror "$1" -o "$2/block" && "$2/block"
  elif grep -q '^pid_t start_worker(' "$1"; then
    cc -std=c99 -pedantic -Wall -Wextra -Werror "$1" "$work/start_worker_host.c" -o "$2/block" &&
      "$2/block" "$prefix/bin/matcha_worker" "$models/matcha/acoustic.onnx" \
        "$models/matcha/vocoder.onnx" "$models/matcha/lexicon.txt" "$models/matcha/tokens.txt" \
        "$models/matcha/digits.fst" 1 ''
  else
    echo "no driver for this C block: it defines neither main nor start_worker"
    return 1
  fi
}
run_copy_block() { # run_copy_block BLOCK
  local folder="$work/copy-run"
  rm -rf "$folder"
  mkdir -p "$folder"
  # What a block needs it sets itself, as in a host's own shell.
  case "$1" in
    *.sh) (cd "$folder" && env -u PKG_CONFIG_PATH -u LD_LIBRARY_PATH bash -euo pipefail "$1") ;;
    *.python) (cd "$folder" && env -u LD_LIBRARY_PATH python3 "$1") ;;
    *.c) run_c_block "$1" "$folder" ;;
    *) echo "no way to run a block of this language" && return 1 ;;
  esac
}
check "PROTOCOL.md has blocks marked for copying" compgen -G "$copy_blocks/PROTOCOL.md-*"
for block in "${blocks[@]}"; do
  [ -e "$block" ] || continue
  check "copy block ${block##*/} runs against the kit" run_copy_block "$block"
done

# The examples' start_worker is the function of PROTOCOL.md's C block, token for token.
function_text() { # function_text FILE FIRST_LINE_PATTERN: from that line to the closing brace
  sed -n "/$2/,/^}/p" "$1" | sed '1s/^static inline //' | tr -s ' \n' '  '
}
examples_start_worker_as_documented() {
  local block
  block=$(grep -l '^pid_t start_worker(' "$copy_blocks"/PROTOCOL.md-*.c)
  [ -n "$block" ] &&
    diff <(function_text "$block" '^pid_t start_worker(') \
      <(function_text "$examples/host_example.h" '^static inline pid_t start_worker(')
}
check "the examples start workers with PROTOCOL.md's start_worker" \
  examples_start_worker_as_documented

# Links of the installed PROTOCOL.md to other files (not to its own sections or to the web).
protocol_links_resolve() {
  local doc="$prefix/share/doc/voice-native" target unresolved=0
  while read -r target; do
    echo "link: $target"
    [ -e "$doc/${target%%#*}" ] || { echo "  no such file in $doc"; unresolved=1; }
  done < <(grep -o '](\([^)#][^)]*\))' "$doc/PROTOCOL.md" | sed 's/^](//; s/)$//' |
    grep -v '^[a-z]*:')
  [ "$unresolved" = 0 ]
}
check "every link of the installed PROTOCOL.md leads to a file of the kit" protocol_links_resolve

if [ "$failures" = 0 ]; then
  echo "test-kit: all $checks checks passed (headers, pkg-config, examples, 3 families, both workers, documented code)"
else
  echo "test-kit: $failures of $checks checks FAILED"
  exit 1
fi
