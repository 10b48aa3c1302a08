#!/usr/bin/env bash
# Makes the release archives of every target (scripts/release.sh) into a temporary folder and
# checks them as a host gets them:
#
#   scripts/test-release.sh
#
# Of every archive:
# - SHA256SUMS verifies it (sha256sum -c);
# - it unpacks into an empty folder, holds one top folder and in it exactly the files that
#   release.sh declares (release.sh --list), in sorted order, owned by 0:0, every time stamp the
#   commit's; the debug archive holds one file per build ID of our ELF files;
# - every ELF file of ours is for the target's machine (and float ABI) and needs only the C
#   library, libm, the FFmpeg majors its name carries (libavcodec and libavutil of one release)
#   and sherpa-onnx from the archive (on ARM the dynamic loader too, which holds the stack
#   canary there); the bundled sherpa-onnx and onnxruntime need only each
#   other and the C and C++ runtimes;
# - hardening, read with readelf: position-independent executables, full RELRO with immediate
#   binding, a non-executable stack, no RUNPATH but $ORIGIN/..., no debug sections; stack
#   protection, checked C library functions and CET markers are recorded in a table, not asserted
#   (a file without stack arrays has no canary; Debian 12's start files carry no CET marker, so
#   the linker drops the executables' and libraries' one; ARM has none);
# - no file of ours contains the checkout's path, the build trees' or the cache folder's.
# Then, from the unpacked files:
# - x86_64 with its test data: the three C examples build through pkg-config (against Debian
#   12's FFmpeg) and run on the test data's tiny models: matcha_worker speaks digits, asr_worker
#   hears them, started with an empty environment, and Nanosic packets decoded by
#   the library that decode_packets picks (packets made by build/'s remote_packets) are heard
#   again;
# - armhf: decode_packets, cross-built through the archive's pkg-config files against the pinned
#   FFmpeg 8, decodes packets of every family under qemu-arm with the archive's libraries byte for
#   byte as with build-armhf/'s (the tree the arm stage tests), and asr_worker hears the digits in
#   the Nanosic output;
# - aarch64: matcha_worker speaks the tiny model under qemu-aarch64, started by speak_text with an
#   empty environment, and asr_worker hears the digits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=test-release.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

voice_regular_build remote_packets
# The armhf libraries of the test tree, to hold the archive's to.
"$root/scripts/setup-arm.sh" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/scripts/release.sh" --output "$work/out"

failures=0
checks=0
targets=(x86_64 x86_64-test-data armhf aarch64)
version=$(voice_describe)
epoch=$(git -C "$root" log -1 --format=%ct HEAD)
# The test data unpack into the x86_64 archive's folder name.
unpacked_of() { echo "$work/unpacked/$1/voice-native-$version-${1%-test-data}"; }

check "SHA256SUMS verifies every archive" bash -c "cd '$work/out' && sha256sum -c SHA256SUMS"

# --- the archives as archives ---
unpacks_to_declared_files() { # unpacks_to_declared_files TARGET
  local folder="$work/unpacked/$1"
  mkdir -p "$folder"
  tar -xzf "$work/out/voice-native-$version-$1.tar.gz" -C "$folder"
  [ "$(ls "$folder")" = "voice-native-$version-${1%-test-data}" ]
  diff <("$root/scripts/release.sh" --list "$1") \
    <(cd "$(unpacked_of "$1")" && find . -type f -printf '%P\n' | LC_ALL=C sort)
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
ours_of() { # ours_of TARGET: our ELF files in the unpacked archive
  local unpacked file
  unpacked=$(unpacked_of "$1")
  for file in "$unpacked"/bin/* "$unpacked"/lib/libremote_*.so; do
    [ -e "$file" ] && printf '%s\n' "$file"
  done
}
debug_files_for_build_ids() { # debug_files_for_build_ids TARGET
  local file build_id listing folder="voice-native-$version-${1%-test-data}" count=0
  listing=$(tar -tzf "$work/out/voice-native-$version-$1-debug.tar.gz" | grep -v '/$')
  while read -r file; do
    build_id=$(readelf -n "$file" | sed -n 's/^ *Build ID: //p')
    grep -qx "$folder/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" <<<"$listing" ||
      { echo "no debug file for ${file##*/} ($build_id)"; return 1; }
    count=$((count + 1))
  done < <(ours_of "$1")
  [ "$(wc -l <<<"$listing")" = "$count" ]
}

# --- ELF files ---
needed_of() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
needs_only_what_its_name_allows() { # needs_only_what_its_name_allows TARGET
  local file base allowed entry status=0 machine loader majors runtimes
  case "$1" in
    x86_64*) machine='Machine: *Advanced Micro Devices X86-64' loader=ld-linux-x86-64.so.2 ;;
    armhf) machine='Machine: *ARM$' loader=ld-linux-armhf.so.3 ;;
    aarch64) machine='Machine: *AArch64' loader=ld-linux-aarch64.so.1 ;;
  esac
  while read -r file; do
    base=${file##*/}
    readelf -h "$file" | grep -q "$machine" || { echo "$base: not for $1"; status=1; }
    if [ "$1" = armhf ] && ! readelf -h "$file" | grep -q 'Flags:.*hard-float ABI'; then
      echo "$base: not for the hard-float ABI"
      status=1
    fi
    majors=$(sed -n 's/.*-av[a-z]*\([0-9][0-9]\)\.so$/\1/p' <<<"$base")
    case "$majors" in
      57 | 59) allowed="libavutil.so.57 libavcodec.so.59" ;;
      60 | 62) allowed="libavutil.so.60 libavcodec.so.62" ;;
      61 | 63) allowed="libavutil.so.61 libavcodec.so.63" ;;
      *) allowed="libsherpa-onnx-c-api.so" ;;
    esac
    # On ARM the stack canary lives in the dynamic loader.
    allowed+=" libc.so.6 libm.so.6 $([[ $1 != x86_64* ]] && echo "$loader")"
    for entry in $(needed_of "$file"); do
      [[ " $allowed " == *" $entry "* ]] || { echo "$base needs $entry"; status=1; }
    done
  done < <(ours_of "$1")
  runtimes=" libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 libstdc++.so.6 libgcc_s.so.1"
  runtimes+=" $loader libonnxruntime.so "
  for file in "$(unpacked_of "$1")"/lib/voice-native/*.so; do
    [ -e "$file" ] || continue
    for entry in $(needed_of "$file"); do
      [[ $runtimes == *" $entry "* ]] || { echo "${file##*/} needs $entry" && status=1; }
    done
  done
  return "$status"
}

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
  if ! readelf -h "$file" | grep -q 'X86-64'; then cet="none on ARM"; fi
  if readelf -SW "$file" | grep -q '\.debug_'; then debug=yes status=1; fi
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$base" "$pie" \
    "$relro" "$now" "$nx" "${runpath:-none}" "$canary" "${fortify:-none}" "$cet" "$debug"
  return "$status"
}
hardening_table() { # hardening_table TARGET
  local file status=0
  echo "$1:"
  echo '| file | PIE | RELRO | BIND_NOW | NX stack | RUNPATH | stack protector | fortified calls | CET marker | debug sections |'
  echo '|---|---|---|---|---|---|---|---|---|---|'
  while read -r file; do hardening_row "$file" || status=1; done < <(ours_of "$1")
  # The bundled libraries: recorded, not asserted.
  for file in "$(unpacked_of "$1")"/lib/voice-native/*.so; do
    [ -e "$file" ] && { hardening_row "$file" || true; }
  done
  return "$status"
}

# The bundled third-party libraries are left out: their own build's paths are not ours to judge,
# and a short checkout path could occur in them by chance.
no_build_paths() { # no_build_paths TARGET
  local path found=0 unpacked
  unpacked=$(unpacked_of "$1")
  for path in "$root" "$root/build-release-${1%-test-data}" "$(voice_cache_dir)"; do
    if find "$unpacked" -path "$unpacked/lib/voice-native" -prune -o -type f -print0 |
      xargs -0 grep -lF "$path"; then found=1; fi
  done
  [ "$found" = 0 ]
}

for target in "${targets[@]}"; do
  archive="$work/out/voice-native-$version-$target.tar.gz"
  check "$target: the archive unpacks to one folder with exactly the declared files" \
    unpacks_to_declared_files "$target"
  check "$target: the archive's names are sorted, owned by 0:0 and dated at the commit" \
    entries_sorted_owned_and_dated "$archive"
  if [ "$target" != x86_64-test-data ]; then
    check "$target: the debug archive's names are sorted, owned by 0:0 and dated at the commit" \
      entries_sorted_owned_and_dated "${archive%.tar.gz}-debug.tar.gz"
    check "$target: the debug archive holds one file per build ID of ours" \
      debug_files_for_build_ids "$target"
  fi
  check "$target: every ELF file is for the target and needs only the C library, libm, its FFmpeg majors and the bundled sherpa-onnx" \
    needs_only_what_its_name_allows "$target"
  check "$target: our ELF files: PIE, full RELRO, BIND_NOW, NX stack, RUNPATH \$ORIGIN only, stripped" \
    hardening_table "$target"
  sed 's/^/    /' "$work/check.log" >&2
  check "$target: no file of ours holds the checkout's, the build trees' or the cache folder's path" \
    no_build_paths "$target"
done

# --- x86_64: the examples, built from the unpacked tree ---
x86_64=$(unpacked_of x86_64)
examples="$x86_64/share/doc/voice-native/examples"
# The tiny models of the test-data archive; packets from the regular tree's tool.
models="$(unpacked_of x86_64-test-data)/share/voice-native/tiny-models"
packets_tool="$root/build/tools/demo/remote_packets"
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
speak() { # speak MATCHA_WORKER OUT.wav: the digits, spoken through speak_text
  env -i "$work/speak_text" "$1" "$models/matcha/acoustic.onnx" "$models/matcha/vocoder.onnx" \
    "$models/matcha/lexicon.txt" "$models/matcha/tokens.txt" "$models/matcha/digits.fst" \
    "$spoken" "$2"
}
hears_the_digits() { # hears_the_digits IN.wav: the unpacked asr_worker hears the spoken digits
  local text
  text=$(env -i "$work/recognise_wav" "$x86_64/bin/asr_worker" sensevoice \
    "$models/sense-voice/model.onnx" '' '' "$models/sense-voice/tokens.txt" "$1")
  echo "heard: $text"
  [ "${text// /}" = "${spoken// /}" ]
}
speaks_hears_and_decodes() {
  speak "$x86_64/bin/matcha_worker" "$work/spoken.wav"
  "$packets_tool" nanosic "$work/spoken.wav" "$work/nanosic.packets"
  "$work/decode_packets" nanosic "$work/nanosic.packets" "$work/nanosic.wav"
  hears_the_digits "$work/nanosic.wav"
}
export PKG_CONFIG_PATH="$x86_64/lib/pkgconfig"
check "x86_64: the C examples build from the unpacked tree through pkg-config" build_examples
check "x86_64: unpacked workers, started with an empty environment, speak and hear \"$spoken\" through Nanosic" \
  speaks_hears_and_decodes

# --- armhf: the unpacked libraries against the test tree's, under qemu-arm ---
armhf=$(unpacked_of armhf)
ffmpeg8=$("$root/scripts/fetch-ffmpeg.sh" --pinned 8 armhf)
run_armhf() { qemu-arm -L / -E LD_LIBRARY_PATH="$ffmpeg8/lib" "$@"; }
decodes_as_the_test_tree() {
  local family library
  # The example looks for the libraries in lib/ of its working folder: the archive's, or a
  # folder of links to the test tree's.
  # shellcheck disable=SC2046 # pkg-config prints one option a word
  arm-linux-gnueabihf-gcc -std=c99 -pedantic -Wall -Wextra -Werror "$examples/decode_packets.c" \
    -o "$work/decode_packets-armhf" -DVOICE_LIBDIR='"lib"' \
    $(PKG_CONFIG_PATH="" PKG_CONFIG_LIBDIR="$armhf/lib/pkgconfig:$ffmpeg8/lib/pkgconfig" \
      pkg-config --cflags --libs remote_nanosic remote_r22 remote_cmcc libavcodec libavutil) -ldl
  mkdir -p "$work/test-tree/lib"
  for library in remote_nanosic remote_r22 remote_cmcc; do
    library=$(voice_built_library "$root/build-armhf" "$library")
    ln -sf "$library" "$work/test-tree/lib/${library##*/}"
  done
  speak "$x86_64/bin/matcha_worker" "$work/armhf-spoken.wav"
  for family in nanosic r22 cmcc; do
    "$packets_tool" "$family" "$work/armhf-spoken.wav" "$work/$family-armhf.packets"
    (cd "$armhf" && run_armhf "$work/decode_packets-armhf" "$family" \
      "$work/$family-armhf.packets" "$work/$family-archive.wav")
    (cd "$work/test-tree" && run_armhf "$work/decode_packets-armhf" "$family" \
      "$work/$family-armhf.packets" "$work/$family-test-tree.wav")
    cmp "$work/$family-archive.wav" "$work/$family-test-tree.wav"
  done
  hears_the_digits "$work/nanosic-archive.wav"
}
check "armhf: the unpacked libraries decode every family under qemu-arm byte for byte as build-armhf/'s, and the digits are heard" \
  decodes_as_the_test_tree

# --- aarch64: the unpacked synthesis worker under qemu-aarch64 ---
speaks_under_qemu() {
  local wrapper="$work/matcha_worker-aarch64"
  # No binfmt_misc here: speak_text starts the worker through a script that starts the emulator.
  printf '#!/bin/sh\nexec %s -L / %s "$@"\n' "$(command -v qemu-aarch64)" \
    "$(unpacked_of aarch64)/bin/matcha_worker" >"$wrapper"
  chmod +x "$wrapper"
  speak "$wrapper" "$work/aarch64-spoken.wav"
  hears_the_digits "$work/aarch64-spoken.wav"
}
check "aarch64: the unpacked matcha_worker, started with an empty environment, speaks \"$spoken\" under qemu-aarch64" \
  speaks_under_qemu

if [ "$failures" = 0 ]; then
  echo "test-release: all $checks checks passed"
  (cd "$work/out" && stat -c '  %n: %s bytes' ./*.tar.gz)
else
  echo "test-release: $failures of $checks checks FAILED"
  exit 1
fi
