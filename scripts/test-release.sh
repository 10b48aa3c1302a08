#!/usr/bin/env bash
# Makes the release archives (scripts/release.sh) into a temporary folder and checks them as a
# host gets them:
#
#   scripts/test-release.sh
#
# - SHA256SUMS verifies the archives (sha256sum -c);
# - each archive unpacks into an empty folder, holds one top folder and in it exactly the files
#   that release.sh declares (release.sh --list), in sorted order, owned by 0:0, every time stamp
#   the commit's; the debug archive holds one file per build ID of our ELF files;
# - every ELF file of ours is for x86-64 and needs only the C library, libm, the FFmpeg majors
#   its name carries (libavcodec and libavutil of one release) and sherpa-onnx from the archive;
#   the bundled sherpa-onnx and onnxruntime need only each other and the C and C++ runtimes;
# - hardening, read with readelf: position-independent executables, full RELRO with immediate
#   binding, a non-executable stack, no RUNPATH but $ORIGIN/..., no debug sections; stack
#   protection, checked C library functions and CET markers are recorded in a table, not asserted
#   (a file without stack arrays has no canary; Debian 12's start files carry no CET marker, so
#   the linker drops the executables' and libraries' one);
# - no file of ours contains the checkout's path, the build trees' or the cache folder's;
# - the three C examples build from the unpacked tree through pkg-config (Debian 12's FFmpeg:
#   lib/pkgconfig-ffmpeg5.1) and run on the tiny models of build/: matcha_worker speaks digits,
#   asr_worker hears them, started with an empty environment, and Nanosic packets decoded by
#   the library that decode_packets picks are heard again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=test-release.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

voice_regular_build remote_packets tiny_models
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/scripts/release.sh" --output "$work/out"

failures=0
checks=0

version=$(voice_describe)
epoch=$(git -C "$root" log -1 --format=%ct HEAD)
name="voice-native-$version-x86_64"
archive="$work/out/$name.tar.gz"
debug_archive="$work/out/$name-debug.tar.gz"
unpacked="$work/unpacked/$name"

check "SHA256SUMS verifies both archives" bash -c "cd '$work/out' && sha256sum -c SHA256SUMS"

# --- the archives as archives ---
unpacks_to_declared_files() {
  mkdir -p "$work/unpacked"
  tar -xzf "$archive" -C "$work/unpacked"
  [ "$(ls "$work/unpacked")" = "$name" ]
  diff <("$root/scripts/release.sh" --list x86_64) \
    <(cd "$unpacked" && find . -type f -printf '%P\n' | LC_ALL=C sort)
}
entries_sorted_owned_and_dated() { # entries_sorted_owned_and_dated ARCHIVE
  local names
  names=$(tar -tzf "$1")
  diff <(printf '%s\n' "$names") <(printf '%s\n' "$names" | LC_ALL=C sort)
  # Owner/group, then the time stamp, of every entry.
  TZ=UTC tar --numeric-owner --full-time -tvzf "$1" | awk -v time="$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" '
    $2 != "0/0" { print "owner " $2 ": " $NF; bad = 1 }
    $4 " " $5 != time { print "time " $4 " " $5 ": " $NF; bad = 1 }
    END { exit bad }'
}
check "the archive unpacks to one folder with exactly the declared files" unpacks_to_declared_files
check "the archive's names are sorted, owned by 0:0 and dated at the commit" \
  entries_sorted_owned_and_dated "$archive"
check "the debug archive's names are sorted, owned by 0:0 and dated at the commit" \
  entries_sorted_owned_and_dated "$debug_archive"

ours=("$unpacked"/bin/* "$unpacked"/lib/libremote_*.so)
debug_files_for_build_ids() {
  local file build_id listing
  listing=$(tar -tzf "$debug_archive" | grep -v '/$')
  for file in "${ours[@]}"; do
    build_id=$(readelf -n "$file" | sed -n 's/^ *Build ID: //p')
    grep -qx "$name/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" <<<"$listing" ||
      { echo "no debug file for ${file#"$unpacked"/} ($build_id)"; return 1; }
  done
  [ "$(wc -l <<<"$listing")" = "${#ours[@]}" ]
}
check "the debug archive holds one file per build ID of ours" debug_files_for_build_ids

# --- ELF files ---
needed_of() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
needs_only_what_its_name_allows() {
  local file base allowed entry status=0 avutil avcodec
  for file in "${ours[@]}"; do
    base=${file##*/}
    readelf -h "$file" | grep -q 'Machine: *Advanced Micro Devices X86-64' ||
      { echo "$base: not for x86-64"; status=1; }
    case "$base" in
      *avutil57.so | *avcodec59.so) avutil=57 avcodec=59 ;;
      *avutil61.so | *avcodec63.so) avutil=61 avcodec=63 ;;
      *) avutil="" avcodec="" ;;
    esac
    if [ -n "$avutil" ]; then
      allowed="libc.so.6 libm.so.6 libavutil.so.$avutil libavcodec.so.$avcodec"
    else
      allowed="libc.so.6 libm.so.6 libsherpa-onnx-c-api.so"
    fi
    for entry in $(needed_of "$file"); do
      [[ " $allowed " == *" $entry "* ]] || { echo "$base needs $entry"; status=1; }
    done
  done
  for file in "$unpacked"/lib/voice-native/*.so; do
    for entry in $(needed_of "$file"); do
      case "$entry" in
        libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | librt.so.1 | libstdc++.so.6 | \
          libgcc_s.so.1 | ld-linux-x86-64.so.2 | libonnxruntime.so) ;;
        *) echo "${file##*/} needs $entry" && status=1 ;;
      esac
    done
  done
  return "$status"
}
check "every ELF file needs only the C library, libm, its FFmpeg majors and the bundled sherpa-onnx" \
  needs_only_what_its_name_allows

hardening_row() { # hardening_row FILE: one row of the table; fails when an asserted property lacks
  local file=$1 base=${1##*/} headers dynamic notes symbols status=0
  local pie relro now nx runpath canary fortify cet debug
  headers=$(readelf -lW "$file")
  dynamic=$(readelf -dW "$file")
  notes=$(readelf -nW "$file")
  symbols=$(nm -D --undefined-only "$file" | awk '{print $2}' | sed 's/@.*//')
  if readelf -h "$file" | grep -q 'Type: *DYN' && { [[ $file == */lib/* ]] || grep -q 'Flags: .*PIE' <<<"$dynamic"; }; then
    pie=yes
  else
    pie=no status=1
  fi
  relro=no now=no nx=no
  if grep -q GNU_RELRO <<<"$headers"; then relro=yes; else status=1; fi
  if grep -Eq 'BIND_NOW|Flags: .*NOW' <<<"$dynamic"; then now=yes; else status=1; fi
  if grep -E 'GNU_STACK' <<<"$headers" | grep -q ' RW '; then nx=yes; else status=1; fi
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  # shellcheck disable=SC2016 # $ORIGIN is the loader's
  if [ -n "$runpath" ] && [[ $runpath != '$ORIGIN'* ]]; then status=1; fi
  canary="no arrays" cet="dropped (start files unmarked)" debug=no
  if grep -qx __stack_chk_fail <<<"$symbols"; then canary=yes; fi
  fortify=$(grep -E '^__[a-z_]+_chk$' <<<"$symbols" | grep -vx __stack_chk_fail | tr '\n' ' ')
  if grep -q 'x86 feature: .*IBT' <<<"$notes"; then cet=yes; fi
  if readelf -SW "$file" | grep -q '\.debug_'; then debug=yes status=1; fi
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "${file#"$unpacked"/}" "$pie" \
    "$relro" "$now" "$nx" "${runpath:-none}" "$canary" "${fortify:-none}" "$cet" "$debug"
  return "$status"
}
hardening_table() {
  local file status=0
  echo '| file | PIE | RELRO | BIND_NOW | NX stack | RUNPATH | stack protector | fortified calls | CET marker | debug sections |'
  echo '|---|---|---|---|---|---|---|---|---|---|'
  for file in "${ours[@]}"; do hardening_row "$file" || status=1; done
  # The bundled libraries: recorded, not asserted.
  for file in "$unpacked"/lib/voice-native/*.so; do hardening_row "$file" || true; done
  return "$status"
}
check "our ELF files: PIE, full RELRO, BIND_NOW, NX stack, RUNPATH \$ORIGIN only, stripped" \
  hardening_table
sed 's/^/    /' "$work/check.log" >&2

# The bundled third-party libraries are left out: their own build's paths are not ours to judge,
# and a short checkout path could occur in them by chance.
no_build_paths() {
  local path found=0
  for path in "$root" "$root/build-release-x86_64" "$(voice_cache_dir)"; do
    if find "$unpacked" -path "$unpacked/lib/voice-native" -prune -o -type f -print0 |
      xargs -0 grep -lF "$path"; then found=1; fi
  done
  [ "$found" = 0 ]
}
check "no file of ours holds the checkout's, the build trees' or the cache folder's path" \
  no_build_paths

# --- the examples, built from the unpacked tree ---
export PKG_CONFIG_PATH="$unpacked/lib/pkgconfig-ffmpeg5.1"
examples="$unpacked/share/doc/voice-native/examples"
models="$root/build/tiny_models"
spoken="3 1 4 1 5 9 2 6"
build_examples() {
  # shellcheck disable=SC2046 # pkg-config prints one option a word
  cc -std=c99 -pedantic -Wall -Wextra -Werror "$examples/decode_packets.c" -o "$work/decode_packets" \
    $(pkg-config --cflags remote_nanosic remote_r22 remote_cmcc) \
    -DVOICE_LIBDIR="\"$(pkg-config --variable=libdir remote_nanosic)\"" \
    $(pkg-config --libs libavcodec libavutil) -ldl
  cc -std=c99 -pedantic -Wall -Wextra -Werror "$examples/recognise_wav.c" -o "$work/recognise_wav"
  cc -std=c99 -pedantic -Wall -Wextra -Werror "$examples/speak_text.c" -o "$work/speak_text"
}
speaks_hears_and_decodes() {
  local text
  env -i "$work/speak_text" "$unpacked/bin/matcha_worker" "$models/matcha/acoustic.onnx" \
    "$models/matcha/vocoder.onnx" "$models/matcha/lexicon.txt" "$models/matcha/tokens.txt" \
    "$models/matcha/digits.fst" "$spoken" "$work/spoken.wav"
  "$root/build/tools/demo/remote_packets" nanosic "$work/spoken.wav" "$work/nanosic.packets"
  "$work/decode_packets" nanosic "$work/nanosic.packets" "$work/nanosic.wav"
  text=$(env -i "$work/recognise_wav" "$unpacked/bin/asr_worker" sensevoice \
    "$models/sense-voice/model.onnx" '' '' "$models/sense-voice/tokens.txt" "$work/nanosic.wav")
  echo "heard: $text"
  [ "${text// /}" = "${spoken// /}" ]
}
check "the C examples build from the unpacked tree through pkg-config" build_examples
check "unpacked workers, started with an empty environment, speak and hear \"$spoken\" through Nanosic" \
  speaks_hears_and_decodes

if [ "$failures" = 0 ]; then
  echo "test-release: all $checks checks passed ($name.tar.gz: $(stat -c %s "$archive") bytes)"
else
  echo "test-release: $failures of $checks checks FAILED"
  exit 1
fi
